import { expect, test } from '@playwright/test';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { loggedRequests } from '../lib/devDaemon';
import { shellAvailable } from '../lib/shellDriver';
import { REAL_SHELL } from '../lib/tags';
import { useTwoMachines, type TwoMachines } from '../lib/twoMachines';
import { waitFor } from '../lib/waits';

// Add workspace in the real shell with two development daemons on this host, so a real folder
// is there on both: the sheet offers to add it on the paired machine too, "Also add on" adds it on
// both, and a refusal there leaves the workspace added here with a retry of that machine alone.
test.describe('adding a workspace on a second machine too', { tag: REAL_SHELL }, () => {
  test.skip(!shellAvailable(), 'needs build/shell/tarvo, WebKitWebDriver and a display');
  const startTwo = useTwoMachines();
  const SHEET = '[role="dialog"][aria-label="Add workspace"]';
  type Tree = { workspaces: { id: string; cwd: string }[] };

  const shot = async (two: TwoMachines, name: string) => {
    await two.shell.framesDrawn();
    writeFileSync(test.info().outputPath(name), await two.shell.screenshot());
  };

  /** Opens Add workspace on this computer and types a folder both machines have. */
  async function typed(two: TwoMachines): Promise<{ folder: string; machine: string }> {
    const folder = join(mkdtempSync(join(tmpdir(), 'tarvo-mirror-')), 'api');
    mkdirSync(folder);
    await two.boot();
    await two.connected();
    const s = two.shell;
    await two.waitFor(`return !!document.querySelector('.workspace-head');`);
    await s.execute(
      `[...document.querySelectorAll('button')].find((b) => b.textContent === 'Add workspace' || b.getAttribute('aria-label') === 'Add workspace').click();`,
    );
    await two.waitFor('return !!document.querySelector(arguments[0]);', [SHEET]);
    await s.execute(
      `const input = document.querySelector(arguments[0] + ' input[placeholder="/home/you/projects/thing"]');
       const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
       set.call(input, arguments[1]);
       input.dispatchEvent(new Event('input', { bubbles: true }));`,
      [SHEET, folder],
    );
    const label = await waitFor(
      'the second-machine switch',
      () =>
        s.execute<string>(
          `return document.querySelector(arguments[0] + ' [role="switch"]')?.getAttribute('aria-label') ?? document.querySelector(arguments[0] + ' [role="switch"]')?.textContent ?? '';`,
          [SHEET],
        ),
      (text) => text.startsWith('Also add on '),
    );
    return { folder, machine: label.slice('Also add on '.length) };
  }

  const primary = `[...document.querySelectorAll('${SHEET} .dialog-actions button')].at(-1)`;
  const cwds = async (two: TwoMachines, side: 'local' | 'remote') =>
    ((await two[side].get('tree')) as Tree).workspaces.map((w) => w.cwd);

  test('"Also add on" adds the folder on both machines', async () => {
    const two = await startTwo();
    const { folder, machine } = await typed(two);
    expect(
      await two.shell.execute<string>(`return document.querySelector(arguments[0]).textContent;`, [SHEET]),
    ).toContain(`Same path found on ${machine}.`);
    await two.shell.execute(`document.querySelector(arguments[0] + ' [role="switch"]').click();`, [SHEET]);
    await two.waitFor(`return document.querySelector(arguments[0] + ' [role="switch"]').getAttribute('aria-checked') === 'true';`, [SHEET]);
    await shot(two, 'add-workspace-second-machine.png');
    await two.shell.execute(`${primary}.click();`);
    await two.waitFor('return !document.querySelector(arguments[0]);', [SHEET]);
    expect(await cwds(two, 'local')).toContain(folder);
    expect(await cwds(two, 'remote')).toContain(folder);
  });

  test('a refusal there keeps the workspace here, and Try again asks that machine alone', async () => {
    const two = await startTwo();
    await two.remote.post('script', { refuse: { 'workspace.create': { code: 'invalid_state', message: 'the disk is full' } } });
    const { folder, machine } = await typed(two);
    await two.shell.execute(`document.querySelector(arguments[0] + ' [role="switch"]').click();`, [SHEET]);
    await two.shell.execute(`${primary}.click();`);
    const alert = await waitFor(
      'the added-here alert',
      () => two.shell.execute<string>(`return document.querySelector(arguments[0] + ' .workspace-dialog-failed')?.textContent ?? '';`, [SHEET]),
      (text) => text !== '',
    );
    expect(alert).toBe(`Added here. Could not add on ${machine}.the disk is full`);
    expect(await two.shell.execute<string>(`return ${primary}.textContent;`)).toBe(`Try again on ${machine}`);
    await shot(two, 'add-workspace-added-here.png');
    expect(await cwds(two, 'local')).toContain(folder);
    expect(await cwds(two, 'remote')).not.toContain(folder);

    await two.remote.post('script', {});
    await two.shell.execute(`${primary}.click();`);
    await two.waitFor('return !document.querySelector(arguments[0]);', [SHEET]);
    expect(await cwds(two, 'remote')).toContain(folder);
    expect((await loggedRequests(two.local, 'workspace.create')).length).toBe(1);
    expect((await loggedRequests(two.remote, 'workspace.create')).length).toBe(2);
  });
});
