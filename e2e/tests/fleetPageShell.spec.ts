import { expect, test } from '@playwright/test';
import type { DevDaemonProcess } from '../lib/devDaemon';
import { namedPair, openMachinesList } from '../lib/fleetToolsRig';
import { shellAvailable, waitFor, type ShellSession } from '../lib/shellDriver';
import { useShellRig } from '../lib/shellRig';
import { shellShots } from '../lib/shellShots';
import { REAL_SHELL } from '../lib/tags';
import { until } from '../lib/waits';

// Settings > Machines of the real shell while A (the local development daemon) and B (paired
// behind a mutual-TLS front) are one fleet and C (paired too) is outside it: the head line and
// status strip, the fleet's group and C outside it; a Devices edit writes the device's `except`
// on the members; Remove from fleet on B makes B's daemon leave (its record and mark gone) and
// moves its card outside.
test.describe('the fleet page in the shell', { tag: REAL_SHELL }, () => {
  test.skip(!shellAvailable(), 'needs build/shell/tarvo, WebKitWebDriver and a display');
  const rig = useShellRig();
  const shot = shellShots('TARVO_FLEET_PAGE_SHOTS');

  const A = `m_${'a'.repeat(32)}`;
  const B = `m_${'b'.repeat(32)}`;
  const C = `m_${'c'.repeat(32)}`;
  const FLEET = `f_${'9'.repeat(32)}`;
  const TABLET = `d_${'7'.repeat(32)}`;
  const TABLET_KEY = `sha256:${'7'.repeat(64)}`;
  const VERSION = '0.729.0';

  type Record = { id: string; fields: { [field: string]: { value: unknown } } } | null;
  const recordOf = async (daemon: DevDaemonProcess) => (await daemon.get('fleet')) as Record;

  const text = (shell: ShellSession, selector: string) =>
    shell.execute<string | null>('return document.querySelector(arguments[0])?.textContent ?? null;', [selector]);
  // The names of the machine cards in the group with that heading.
  const groupNames = (shell: ShellSession, heading: string) =>
    shell.execute<string[]>(
      `const group = [...document.querySelectorAll('section.settings-group')].find((s) => s.querySelector('h3')?.textContent === arguments[0]);
       return group ? [...group.querySelectorAll('.machine-row-name')].map((n) => n.textContent) : [];`,
      [heading],
    );
  const press = (shell: ShellSession, label: string) =>
    until(
      () =>
        shell.execute<boolean>(
          `const button = [...document.querySelectorAll('button, [role="menuitem"]')].find((b) => b.getAttribute('aria-label') === arguments[0] || b.textContent.trim().startsWith(arguments[0]));
           if (!button || button.disabled || button.getAttribute('aria-disabled') === 'true') return false;
           button.scrollIntoView({ block: 'center' });
           button.click(); return true;`,
          [label],
        ),
      undefined,
      `pressing ${label}`,
    );

  test('head line, strip and groups; a Devices edit writes except; Remove from fleet makes B leave', async () => {
    test.setTimeout(240_000);
    const {
      local,
      a: b,
      fronts: [pairedB, pairedC],
    } = await namedPair(rig, { a: B, b: C }, VERSION, { localId: A, names: ['B', 'C'] });
    const at = Date.now() - 60_000;
    const stamp = (value: unknown, by = A) => ({ value, updated_at: at, machine_id: by });
    const fields = {
      name: stamp('Home'),
      [`member.${A}`]: stamp({ name: 'devdaemon' }),
      [`member.${B}`]: stamp({ name: 'B' }, B),
      [`device.${TABLET}`]: stamp({ name: 'tablet', key: TABLET_KEY, scopes: ['view', 'terminal', 'agent'] }),
    };
    for (const d of [local, b]) await d.post('fleet', { id: FLEET, fields });

    const { shell } = await rig.shell(local, [pairedB, pairedC], { homePrefix: 'tarvo-fleet-page-' });
    await openMachinesList(shell);
    await waitFor(
      'the fleet head line',
      () => text(shell, '.machines-panel .settings-panel-description'),
      (line) => line === 'Home · 2 fleet machines · 1 machine outside the fleet',
    );
    await waitFor(
      'the status strip',
      () => text(shell, '.fleet-strip'),
      (line) => line === 'devdaemon and B are in sync.',
    );
    expect(await groupNames(shell, 'In the fleet · Home')).toEqual(['devdaemon', 'B']);
    expect(await groupNames(shell, 'Not in the fleet')).toEqual(['C']);
    await shot(shell, 'fleet-layout.png');

    // Devices: the tablet's scopes, Agent taken away on B.
    await waitFor(
      "the tablet's row",
      () => text(shell, '.fleet-device-row'),
      (row) => row?.includes('On every machine: View, Terminal, Agent') === true,
    );
    await press(shell, 'Scopes of tablet…');
    await until(
      () => shell.execute<boolean>('return !!document.querySelector(\'[aria-label="Agent on B"]\');'),
      undefined,
      'the scopes editor',
    );
    await shell.execute('document.querySelector(\'[aria-label="Agent on B"]\').click();');
    await shell.execute('document.querySelector(".fleet-scopes").scrollIntoView({ block: "center" });');
    await shot(shell, 'fleet-devices-scopes.png');
    await press(shell, 'Save');
    for (const d of [local, b])
      await waitFor(
        'the except written on each member',
        async () => (await recordOf(d))?.fields[`device.${TABLET}`]?.value,
        (value) => JSON.stringify((value as { except?: unknown } | undefined)?.except) === JSON.stringify({ [B]: ['agent'] }),
      );
    await waitFor(
      "the tablet's exception",
      () => text(shell, '.fleet-device-row'),
      (row) => row?.includes('Exception: no Agent on B') === true,
    );

    // Remove from fleet on B: the More menu leads with it; its inline confirm; B leaves.
    await press(shell, 'More for B');
    await press(shell, 'Remove from fleet…');
    await until(
      () => shell.execute<boolean>('return !!document.querySelector(\'[role="group"][aria-label="Remove B from fleet"]\');'),
      undefined,
      'the Remove confirm',
    );
    expect(await text(shell, '[role="group"][aria-label="Remove B from fleet"]')).toContain(
      'B leaves Home and stops following its defaults. Its sessions stay.',
    );
    await shell.execute('document.querySelector(\'[role="group"][aria-label="Remove B from fleet"]\').scrollIntoView({ block: "center" });');
    await shot(shell, 'fleet-remove-confirm.png');
    const sessionsBefore = JSON.stringify(((await b.get('tree')) as { workspaces?: unknown }).workspaces);
    await shell.execute(
      'document.querySelector(\'[role="group"][aria-label="Remove B from fleet"] button[aria-label="Remove B from fleet"]\').click();',
    );
    await waitFor('B out of the fleet', () => recordOf(b), (record) => record === null);
    const tree = (await b.get('tree')) as { machine?: { fleet?: unknown }; workspaces?: unknown };
    expect(tree.machine?.fleet).toBeUndefined();
    expect(JSON.stringify(tree.workspaces)).toBe(sessionsBefore);
    await waitFor(
      "B's tombstone on A",
      async () => (await recordOf(local))?.fields[`member.${B}`]?.value,
      (value) => value === 'none',
    );
    await waitFor(
      "B's card outside the fleet",
      () => groupNames(shell, 'Not in the fleet'),
      (names) => names.includes('B') && names.includes('C'),
    );
    expect(await groupNames(shell, 'In the fleet · Home')).toEqual(['devdaemon']);
    await shot(shell, 'fleet-after-remove.png');
  });
});
