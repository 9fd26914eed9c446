import { expect, test } from '@playwright/test';
import { randomBytes } from 'node:crypto';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { loggedRequests, startDevDaemon, type DevDaemonProcess } from '../lib/devDaemon';
import { controlRequest } from '../lib/fleetMachines';
import { rebootPage, shellAvailable, startShell, waitForTestId, type ShellSession } from '../lib/shellDriver';
import { openSettingsMachines } from '../lib/settingsMachines';
import { shellShots } from '../lib/shellShots';
import { REAL_SHELL } from '../lib/tags';
import { startTlsFront, type TlsFront } from '../lib/tlsFront';
import { makePki, storeMachines } from '../lib/tlsPeer';
import { until, waitFor } from '../lib/waits';

// Three development daemons in one fleet in the real shell: the local one and B and C, each
// paired over mutual TLS. The fleet's Pane limit default is changed on the Fleet defaults tab and
// reaches every member; B keeps its own value until its page sends it back to the default.
test.describe('fleet defaults in the shell', { tag: REAL_SHELL }, () => {
  test.skip(!shellAvailable(), 'needs build/shell/tarvo, WebKitWebDriver and a display');

  const VERSION = '0.729.0';
  const shot = shellShots('TARVO_FLEET_DEFAULTS_SHOTS');
  const closers: (() => Promise<void>)[] = [];
  test.afterEach(async () => {
    for (const close of closers.splice(0).reverse()) await close();
  });

  type Stamp = { value: unknown; updated_at: number; machine_id: string };
  const text = (shell: ShellSession, selector: string) =>
    shell.execute<string | null>('return document.querySelector(arguments[0])?.textContent ?? null;', [selector]);
  const press = (shell: ShellSession, selector: string) =>
    until(
      () =>
        shell.execute<boolean>(
          `const el = document.querySelector(arguments[0]);
           if (!el || el.disabled || el.getAttribute('aria-disabled') === 'true') return false;
           el.click(); return true;`,
          [selector],
        ),
      undefined,
      `pressing ${selector}`,
    );
  const fleetDefault = async (daemon: DevDaemonProcess) =>
    ((await daemon.get('fleet')) as { fields?: Record<string, Stamp> } | null)?.fields?.['default.max_panes']?.value;

  async function member(name: string, settings: Record<string, unknown>) {
    const machineId = `m_${randomBytes(16).toString('hex')}`;
    const daemon = await startDevDaemon(0, { machineId, buildVersion: VERSION });
    closers.push(() => daemon.stop());
    const tree = (await daemon.get('tree')) as { machine?: Record<string, unknown>; settings?: Record<string, unknown> };
    await daemon.post('state', {
      ...tree,
      machine: { ...tree.machine, name, panes: { used: 1, max: 64 } },
      settings: { ...tree.settings, ...settings },
    });
    return { name, machineId, daemon };
  }

  test('a changed default reaches every member; B goes back to it from its own page', async () => {
    test.setTimeout(240_000);
    const a = await member('A', {});
    const b = await member('B', { max_panes: 128 });
    const c = await member('C', {});
    const fronts: TlsFront[] = [];
    const pkis = [makePki(), makePki()];
    for (const [i, m] of [b, c].entries()) {
      const front = await startTlsFront(pkis[i]!, m.daemon.port);
      closers.push(() => front.close());
      fronts.push(front);
    }
    const home = mkdtempSync(join(tmpdir(), 'tarvo-fleet-defaults-'));
    const ids = storeMachines(home, [
      { pki: pkis[0]!, port: fronts[0]!.port, name: 'B' },
      { pki: pkis[1]!, port: fronts[1]!.port, name: 'C' },
    ]);
    const bId = ids[0]!;

    // One fleet of the three, whose record holds a pane limit default of 32; B keeps its own 128.
    const fleetId = `f_${randomBytes(16).toString('hex')}`;
    const at = Date.now() - 60_000;
    const fields: Record<string, Stamp> = {
      'default.max_panes': { value: 32, updated_at: at, machine_id: a.machineId },
    };
    for (const m of [a, b, c])
      fields[`member.${m.machineId}`] = { value: { name: m.name }, updated_at: at, machine_id: m.machineId };
    for (const m of [a, b, c]) await m.daemon.post('fleet', { id: fleetId, fields });
    await controlRequest(b.daemon.base, 'settings.update', { max_panes: 128 });
    expect(((await b.daemon.get('tree')) as { settings_source?: unknown }).settings_source).toEqual({
      max_panes: 'machine',
    });

    const shell = await startShell({ home });
    closers.push(() => shell.close());
    await rebootPage(shell, a.daemon.base);
    await waitForTestId(shell, 'local-conn', { state: 'connected' });
    for (const id of ids) await waitForTestId(shell, `${id}-conn`, { state: 'connected' }, 60_000);
    await openSettingsMachines(shell);

    // The Fleet defaults tab: the pane limit default with the member that keeps its own.
    await until(
      () =>
        shell.execute<boolean>(
          `const tab = [...document.querySelectorAll('.fleet-tabs [role=radio]')].find((t) => t.textContent === 'Fleet defaults');
           tab?.click(); return !!document.querySelector('[data-testid="fleet-defaults"]');`,
        ),
      undefined,
      'the Fleet defaults tab',
    );
    const field = 'input[aria-label="Fleet default: Pane limit"]';
    await waitFor(
      'the pane limit default and B keeping its own',
      () => text(shell, '[data-testid="fleet-defaults"] [data-row="Pane limit"]'),
      (row) => row !== null && row.includes('B uses its own: 128'),
      60_000,
    );
    expect(await shell.execute<string>('return document.querySelector(arguments[0]).value;', [field])).toBe('32');
    await shell.execute('document.querySelector(arguments[0]).scrollIntoView({ block: "center" });', [field]);
    await shot(shell, 'fleet-defaults-tab.png');

    // Editing it writes the default on every member.
    await shell.execute(
      `const input = document.querySelector(arguments[0]);
       const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
       input.focus(); set.call(input, '64'); input.dispatchEvent(new Event('input', { bubbles: true }));
       input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));`,
      [field],
    );
    for (const m of [a, b, c])
      await waitFor(`${m.name} holding the new default`, () => fleetDefault(m.daemon), (v) => v === 64, 60_000);
    const writes = await loggedRequests<{ fleet?: { fields?: Record<string, unknown> } }>(a.daemon, 'fleet.set');
    expect(writes.some((w) => w.params.fleet?.fields?.['default.max_panes'] !== undefined)).toBe(true);
    expect(((await c.daemon.get('tree')) as { settings?: { max_panes?: number } }).settings?.max_panes).toBe(64);
    expect(((await b.daemon.get('tree')) as { settings?: { max_panes?: number } }).settings?.max_panes).toBe(128);

    // The sheet of every default against every machine.
    await press(shell, '.fleet-defaults-summary .fleet-link');
    await until(
      () => shell.execute<boolean>('return !!document.querySelector(\'[role=dialog][aria-label="All fleet defaults"] .fleet-matrix\');'),
      undefined,
      'the all fleet defaults sheet',
    );
    // Once the record came home: the default, A and C following it, B keeping its own.
    await waitFor(
      "the sheet's pane limit row",
      () =>
        shell.execute<string[]>(
          `const row = document.querySelector('[role=dialog] .fleet-matrix tbody tr:last-child');
           return row ? [row.querySelector('input')?.value ?? '', ...[...row.querySelectorAll('td')].slice(1).map((td) => td.textContent)] : [];`,
        ),
      (cells) => JSON.stringify(cells) === JSON.stringify(['64', '64', '128its ownUse fleet default', '64']),
      60_000,
    );
    await shot(shell, 'fleet-defaults-sheet.png');
    await shell.execute(`document.querySelector('[role=dialog] .dialog-close, [role=dialog] [aria-label="Close"]')?.click();`);

    // B's own page: its own value, the fleet's, and the way back.
    await press(shell, '[aria-label="Settings for B"]');
    const source = `.machine-page[data-machine="${bId}"] [data-row="Pane limit"] .fleet-source`;
    await waitFor(
      "B's pane limit source line",
      () => text(shell, source),
      (line) => line === 'This machine · fleet default is 64 · Use fleet default',
      60_000,
    );
    await shell.execute('document.querySelector(arguments[0]).scrollIntoView({ block: "center" });', [source]);
    await shot(shell, 'machine-page-own-value.png');
    await press(shell, `.machine-page[data-machine="${bId}"] [aria-label="Use fleet default for Pane limit"]`);
    await waitFor(
      'B going back to the fleet default',
      async () => (await loggedRequests<{ keys?: string[] }>(b.daemon, 'settings.use_fleet_default')).map((r) => r.params.keys),
      (sent) => sent.length === 1 && JSON.stringify(sent[0]) === '["max_panes"]',
    );
    await waitFor("B's source line", () => text(shell, source), (line) => line === 'Fleet default');
    expect(((await b.daemon.get('tree')) as { settings?: { max_panes?: number } }).settings?.max_panes).toBe(64);
    await shot(shell, 'machine-page-fleet-default.png');
  });
});
