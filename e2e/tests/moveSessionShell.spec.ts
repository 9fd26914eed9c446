import { expect, test } from '@playwright/test';
import { writeFileSync } from 'node:fs';
import { loggedRequests } from '../lib/devDaemon';
import { shellAvailable, waitFor, type ShellSession } from '../lib/shellDriver';
import { useShellRig } from '../lib/shellRig';
import { REAL_SHELL } from '../lib/tags';

// Move to project in the real shell against the development daemon: the list of the machine's
// other workspaces, the confirmation that lists what moves, and one "tab.move" that keeps the
// session selected in its new workspace.
test.describe('moving a session in the real shell', { tag: REAL_SHELL }, () => {
  test.skip(!shellAvailable(), 'needs build/shell/tarvo, WebKitWebDriver and a display');
  const rig = useShellRig();
  type Tree = { workspaces: { id: string; tabs: { id: string }[] }[] };
  const DIALOG = '[role="dialog"][aria-label="Move agent to another project"]';
  const ROW = '[data-testid="active-row"][data-tab="t_agent"]';
  const shot = async (shell: ShellSession, name: string) => {
    await shell.framesDrawn();
    writeFileSync(test.info().outputPath(name), await shell.screenshot());
  };
  const dialogText = (shell: ShellSession) =>
    shell.execute<string>(`return document.querySelector(arguments[0])?.textContent ?? '';`, [DIALOG]);

  test('Move to project lists the other workspaces, confirms what moves and sends one tab.move', async () => {
    const daemon = await rig.daemon();
    const { shell } = await rig.shell(daemon, [], {
      homePrefix: 'tarvo-move-',
      storage: { 'tarvo.loginsGreeted': '["local"]' },
    });
    await waitFor('the session row', () => shell.execute<boolean>('return !!document.querySelector(arguments[0]);', [ROW]), (v) => v);
    await shell.execute('document.querySelector(arguments[0]).click();', [ROW]);
    await shell.execute(
      `const el = document.querySelector(arguments[0]);
       const box = el.getBoundingClientRect();
       el.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: box.left + 10, clientY: box.top + 10 }));`,
      [ROW],
    );
    const entry = `[...document.querySelectorAll('[role="menuitem"]')].find((el) => el.textContent === 'Move to project…')`;
    await waitFor('the menu entry', () => shell.execute<boolean>(`return !!${entry};`), (v) => v);
    await shell.execute(`${entry}.click();`);
    const options = () =>
      shell.execute<string[]>(
        `return [...document.querySelectorAll(arguments[0] + ' [role="option"]')].map((o) => o.textContent + (o.getAttribute('aria-disabled') === 'true' ? ' (disabled)' : ''));`,
        [DIALOG],
      );
    const listed = await waitFor('the workspace list', options, (rows) => rows.length > 1);
    expect(listed.filter((r) => r.endsWith('(disabled)')).length).toBe(1);
    await shot(shell, 'move-list.png');
    const notes = `[...document.querySelectorAll('${DIALOG} [role="option"]')].find((o) => o.textContent.startsWith('notes'))`;
    await shell.execute(`${notes}.click();`);
    await waitFor('the confirmation', () => dialogText(shell), (t) => t.includes('Agent · claude'));
    await shot(shell, 'move-confirm.png');
    await shell.execute(`[...document.querySelectorAll('${DIALOG} button')].find((b) => b.textContent === 'Move').click();`);
    await waitFor('the dialog closed', () => shell.execute<boolean>('return !document.querySelector(arguments[0]);', [DIALOG]), (v) => v);

    expect((await loggedRequests(daemon, 'tab.move')).map((r) => r.params)).toEqual([{ tab_id: 't_agent', workspace_id: 'w_notes' }]);
    const tree = (await daemon.get('tree')) as Tree;
    expect(tree.workspaces.find((w) => w.tabs.some((t) => t.id === 't_agent'))?.id).toBe('w_notes');
    await waitFor(
      'the moved session selected',
      () => shell.execute<string | null>('return document.querySelector(arguments[0])?.getAttribute("aria-current") ?? null;', [ROW]),
      (v) => v === 'true',
    );
  });
});
