import { expect, test } from '@playwright/test';
import { writeFileSync } from 'node:fs';
import type { DevDaemonProcess } from '../lib/devDaemon';
import { shellAvailable, waitFor, type ShellSession } from '../lib/shellDriver';
import { useShellRig } from '../lib/shellRig';
import { REAL_SHELL } from '../lib/tags';

// Continue on another machine in the real shell with three machines that all hold the demo
// project: the dialog opens with Tarvo picking among the other two, a machine picked by name pins
// it, and picking Tarvo picks again lets the rule choose.
test.describe('picking where a session continues', { tag: REAL_SHELL }, () => {
  test.skip(!shellAvailable(), 'needs build/shell/tarvo, WebKitWebDriver and a display');
  const rig = useShellRig();
  type Tree = { workspaces: { id: string }[]; machine?: Record<string, unknown> };
  const DIALOG = '[role="dialog"][aria-label="Continue “agent” on another machine"]';
  const ROW = '[data-testid="active-row"][data-machine="local"][data-tab="t_agent"]';

  const demoOn = async (daemon: DevDaemonProcess, name: string) => {
    const tree = (await daemon.get('tree')) as Tree;
    await daemon.post('state', {
      ...tree,
      machine: { ...tree.machine, name },
      workspaces: tree.workspaces.map((w) =>
        w.id === 'w_demo' ? { ...w, origin: 'github.com/tarvo-dev/demo' } : w,
      ),
    });
  };
  const machineValue = (shell: ShellSession) =>
    shell.execute<string>(`return document.querySelector(arguments[0] + ' button[role="combobox"]')?.textContent ?? '';`, [DIALOG]);
  const pickLine = (shell: ShellSession) =>
    shell.execute<string | null>(`return document.querySelector(arguments[0] + ' [data-testid="continue-pick"]')?.textContent ?? null;`, [DIALOG]);
  const choose = async (shell: ShellSession, label: string) => {
    await shell.execute(`document.querySelector(arguments[0] + ' button[role="combobox"]').click();`, [DIALOG]);
    const option = `[...document.querySelectorAll('[role="option"]')].find((o) => o.textContent.startsWith(arguments[0]))`;
    await waitFor(`the option ${label}`, () => shell.execute<boolean>(`return !!${option};`, [label]), (v) => v);
    await shell.execute(`${option}.click();`, [label]);
  };

  test('Tarvo picks until a machine is pinned, and picks again once Tarvo picks is chosen', async () => {
    test.setTimeout(240_000);
    const local = await rig.daemon();
    await demoOn(local, 'laptop');
    const office = await rig.daemon();
    await demoOn(office, 'office');
    const studio = await rig.daemon();
    await demoOn(studio, 'studio');
    const { shell, ids } = await rig.shell(local, [await rig.paired(office, 'office'), await rig.paired(studio, 'studio')], {
      homePrefix: 'tarvo-continue-pick-',
      storage: { 'tarvo.loginsGreeted': '["local"]' },
    });
    await waitFor('the session row', () => shell.execute<boolean>('return !!document.querySelector(arguments[0]);', [ROW]), (v) => v);
    // Both other machines' trees are read, their identities holding, before the dialog reads
    // where the session can go.
    for (const id of ids)
      await waitFor(
        `the session on ${id}`,
        () => shell.execute<boolean>(`return !!document.querySelector('[data-testid="active-row"][data-machine="' + arguments[0] + '"][data-tab="t_agent"]');`, [id]),
        (v) => v,
        60_000,
      );
    const entry = `[...document.querySelectorAll('[role="menuitem"]')].find((el) => el.textContent === 'Continue on another machine…')`;
    await waitFor(
      'the Continue entry',
      async () => {
        await shell.execute(
          `const el = document.querySelector(arguments[0]);
           const box = el.getBoundingClientRect();
           el.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: box.left + 10, clientY: box.top + 10 }));`,
          [ROW],
        );
        return shell.execute<boolean>(`return !!${entry};`);
      },
      (v) => v,
    );
    await shell.execute(`${entry}.click();`);
    await waitFor('the pick line', () => pickLine(shell), (line) => line !== null && line.startsWith('Tarvo picks')).catch(async (e: unknown) => {
      writeFileSync(test.info().outputPath('continue-stuck.png'), await shell.screenshot());
      throw new Error(`${String(e)}: ${await shell.execute<string>(`return document.querySelector('[role="dialog"]')?.innerText ?? 'no dialog'`)}`);
    });
    expect(await machineValue(shell)).toBe('Tarvo picks');
    await shell.execute(`document.querySelector(arguments[0] + ' button[role="combobox"]').click();`, [DIALOG]);
    const options = await waitFor(
      'the machine list',
      () => shell.execute<string[]>(`return [...document.querySelectorAll('[role="option"]')].map((o) => o.textContent);`),
      (list) => list.length === 3,
    );
    expect(options[0]).toBe('Tarvo picks');
    expect(options.slice(1).map((o) => o.split(' ')[0]).sort()).toEqual(['office', 'studio']);
    await shell.framesDrawn();
    writeFileSync(test.info().outputPath('continue-picking.png'), await shell.screenshot());
    await shell.execute(`[...document.querySelectorAll('[role="option"]')].find((o) => o.textContent.startsWith('studio')).click();`);
    await waitFor('studio pinned', () => machineValue(shell), (v) => v.startsWith('studio'));
    expect(await pickLine(shell)).toBeNull();
    await choose(shell, 'Tarvo picks');
    await waitFor('Tarvo picking again', () => pickLine(shell), (line) => line !== null && line.startsWith('Tarvo picks'));
  });
});
