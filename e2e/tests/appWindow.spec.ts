import { expect, test } from '@playwright/test';
import { writeFileSync } from 'node:fs';
import { REAL_SHELL } from '../lib/tags';
import { openMachinesList, shellAvailable } from '../lib/shellDriver';
import { startTwoMachines, type TwoMachines } from '../lib/twoMachines';

// The application window in the real shell with a second machine paired through a mutual-TLS
// front: the sidebar lists both machines, and a palette pick of the second machine's session
// opens it there, with its terminal; a session settled there is listed in the Settled view.
test.describe('the application window in the real shell', { tag: REAL_SHELL }, () => {
  test.skip(!shellAvailable(), 'needs build/shell/tarvo, WebKitWebDriver and a display');
  let running: TwoMachines | null = null;
  test.afterEach(async () => {
    const started = running;
    running = null;
    await started?.close();
  });

  test('the sidebar shows both machines; a palette pick opens the second one’s session there', async () => {
    const two = await startTwoMachines();
    running = two;
    await two.boot();
    await two.connected();
    const { shell, remoteId } = two;
    // The sidebar's machines summary opens the list of both machines.
    await openMachinesList(shell);
    const machines = await shell.execute<string[]>(
      `return [...document.querySelectorAll('.machines-list-rows [data-testid^="machine-"]')].map((m) => m.dataset.testid.slice('machine-'.length));`,
    );
    expect(machines).toEqual(['local', remoteId]);
    writeFileSync(test.info().outputPath('window-two-machines.png'), await shell.screenshot());
    const remoteName = await shell.execute<string>(
      `return document.querySelector('[data-testid="' + CSS.escape(arguments[0] + '-name') + '"]')?.textContent ?? '';`,
      [remoteId],
    );
    expect(remoteName).not.toBe('');
    await shell.execute(`document.querySelector('[data-testid="machines-summary"]').click();`);

    await two.click('button[aria-label="Command palette"]');
    await two.waitFor(`return document.activeElement?.classList.contains('palette-field') === true;`);
    await shell.typeInto('.palette-field', 'shell');
    // Both machines hold a "shell" session; the second machine's row names it.
    const row = `session:${JSON.stringify([remoteId, 't_shell'])}`;
    await two.waitFor(`return !!document.querySelector('[data-item="' + CSS.escape(arguments[0]) + '"]');`, [row]);
    writeFileSync(test.info().outputPath('window-palette.png'), await shell.screenshot());
    // The workspace chip: both machines' "demo" are told apart by their machines; ticking the
    // second one's leaves its row alone in the list.
    await two.click('button[aria-label="Workspace: All workspaces"]');
    const menuRows = `[...document.querySelectorAll('[role="menu"][aria-label="Workspaces"] [role="menuitemcheckbox"]')]`;
    const remoteDemo = `return ${menuRows}.find((r) => r.textContent.replace('✓', '').startsWith('demo · ' + arguments[0] + ' ('));`;
    await two.waitFor(`${remoteDemo.replace('return ', 'return !!')}`, [remoteName]);
    writeFileSync(test.info().outputPath('window-workspace-chip.png'), await shell.screenshot());
    await shell.execute(`(() => { ${remoteDemo} })().click();`, [remoteName]);
    await two.waitFor(
      `const rows = [...document.querySelectorAll('.palette-row')].map((r) => r.dataset.item).filter((i) => i.startsWith('session:'));
       return rows.length === 1 && rows[0] === arguments[0] &&
         document.querySelector('.palette-chip')?.getAttribute('aria-label')?.startsWith('Workspace: demo · ');`,
      [row],
    );
    await shell.keys([['down', '\uE00C'], ['up', '\uE00C']]);
    await two.waitFor(`return !document.querySelector('[role="menu"][aria-label="Workspaces"]');`);
    await two.click(`[data-item="${row.replace(/"/g, '\\"')}"]`);
    await two.waitFor(`return !document.querySelector('[role="dialog"][aria-label="Command palette"]');`);
    await two.waitFor(
      `const view = document.querySelector('[data-testid="session-view"]');
       return !!view && view.dataset.machine === arguments[0] && view.dataset.tab === 't_shell' &&
         !!view.querySelector('.terminal-pane [data-testid="terminal-host"] .xterm') &&
         view.querySelector('.terminal-pane .terminal-conn-pill')?.dataset.state === 'connected';`,
      [remoteId],
    );
    writeFileSync(test.info().outputPath('window-remote-session.png'), await shell.screenshot());

    // A session settled on the paired machine leaves the inbox; the Settled view lists it.
    type Tree = { workspaces: { tabs: { id: string; panes: Record<string, unknown>[] }[] }[] };
    const tree = (await two.remote.get('tree')) as Tree;
    for (const w of tree.workspaces)
      for (const t of w.tabs) if (t.id === 't_review') t.panes = t.panes.map((p) => ({ ...p, settled: true }));
    await two.remote.post('state', tree);
    const settled = '[role="group"][aria-label="Inbox"] button:first-child';
    await two.waitFor(`return document.querySelector(arguments[0])?.textContent === 'Settled · 1';`, [settled]);
    await two.click(settled);
    await two.waitFor(
      `const rows = [...document.querySelectorAll('[data-testid="session-row"]')];
       return rows.length === 1 && rows[0].dataset.machine === arguments[0] && rows[0].dataset.tab === 't_review' &&
         !document.querySelector('[data-testid="active-section"]');`,
      [remoteId],
    );
    writeFileSync(test.info().outputPath('window-settled.png'), await shell.screenshot());
  });
});
