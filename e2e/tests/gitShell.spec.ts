import { expect, test } from '@playwright/test';
import { writeFileSync } from 'node:fs';
import { shellAvailable, waitFor, type ShellSession } from '../lib/shellDriver';
import { useShellRig } from '../lib/shellRig';
import { REAL_SHELL } from '../lib/tags';

// Git in the real shell against development daemons on repositories made for the test: the
// rail's Git entry opens the sheet on the changes, the history and a commit, and the Projects
// view's flat list puts every machine's checkout sessions before any worktree session. (The
// shell's window is at least 720 px wide, so the phone layout is checked in Chromium.)
test.describe('git in the real shell', { tag: REAL_SHELL }, () => {
  test.skip(!shellAvailable(), 'needs build/shell/tarvo, WebKitWebDriver and a display');
  const rig = useShellRig();
  const shot = async (shell: ShellSession, path: string) => {
    await shell.framesDrawn();
    writeFileSync(path, await shell.screenshot());
  };
  const text = (shell: ShellSession, selector: string) =>
    shell.execute<string | null>(`return document.querySelector(arguments[0])?.textContent ?? null;`, [selector]);
  const present = (shell: ShellSession, what: string, selector: string) =>
    waitFor(what, () => shell.execute<boolean>('return !!document.querySelector(arguments[0])', [selector]), (v) => v);
  const clickText = (shell: ShellSession, selector: string, label: string) =>
    shell.execute(
      `const hit = [...document.querySelectorAll(arguments[0])].find((b) => b.textContent.trim() === arguments[1]);
       if (!hit) throw new Error('nothing reads ' + arguments[1]); hit.click();`,
      [selector, label],
    );
  const SHEET = '[role="dialog"][aria-label="Changes"]';

  test('the rail entry opens the sheet on the changes, the history and a commit', async ({}, testInfo) => {
    test.slow();
    const daemon = await rig.daemon();
    await daemon.post('git/fixture', { workspace_id: 'w_demo' });
    const { shell } = await rig.shell(daemon, [], { homePrefix: 'tarvo-git-shell-', storage: { 'tarvo.loginsGreeted': '["local"]' } });
    await shell.setWindowSize(1280, 800);
    await present(shell, 'the demo session', '[data-testid="session-row"][data-tab="t_shell"]');
    await shell.click('[data-testid="session-row"][data-tab="t_shell"]');
    const rail = 'nav[aria-label="Destinations"] button[aria-label="Git"]';
    await waitFor(
      'the Git rail entry enabled',
      () => shell.execute<string | null>('return document.querySelector(arguments[0])?.getAttribute("aria-disabled") ?? "none"', [rail]),
      (v) => v === 'none' || v === null,
    );
    // The branch chip's menu.
    await shell.click('.workspace-head .branch-chip');
    await present(shell, 'the git menu', '[role="menu"][aria-label="Git actions"]');
    await shot(shell, testInfo.outputPath('git-menu.png'));
    await shell.keys([
      ['down', '\uE00C'],
      ['up', '\uE00C'],
    ]);
    await waitFor('the menu closed', () => shell.execute<boolean>('return !document.querySelector(\'[role="menu"]\')'), (v) => v);
    await shot(shell, testInfo.outputPath('git-worktree-section.png'));
    await shell.click(rail);
    await present(shell, 'the changes sheet', `${SHEET} [data-path="big.txt"]`);
    await shell.click(`${SHEET} [data-path="src/app.js"]`);
    await present(shell, 'the diff of src/app.js', `${SHEET} table[aria-label="Changes in src/app.js"]`);
    await shot(shell, testInfo.outputPath('git-changes-wide.png'));
    await clickText(shell, `${SHEET} .segmented-option`, 'History');
    await present(shell, 'the commit graph', '[role="dialog"][aria-label="Commit history"] .git-graph');
    await shot(shell, testInfo.outputPath('git-history.png'));
    await shell.click('[role="dialog"][aria-label="Commit history"] .git-commit-button');
    await present(shell, 'a commit', '[role="dialog"][aria-label="Commit history"] .git-commit-meta');
    await shot(shell, testInfo.outputPath('git-commit.png'));
    await shell.keys([
      ['down', '\uE00C'],
      ['up', '\uE00C'],
    ]);
    await waitFor('the sheet closed', () => shell.execute<boolean>('return !document.querySelector(\'[role="dialog"]\')'), (v) => v);

  });

  test('the flat list puts every checkout session before any worktree session, across machines', async ({}, testInfo) => {
    test.slow();
    const local = await rig.daemon();
    const remote = await rig.daemon();
    const { shell } = await rig.shell(local, [await rig.paired(remote, 'Box')], {
      homePrefix: 'tarvo-git-flat-',
      storage: {
        'tarvo.loginsGreeted': '["local"]',
        'tarvo.projectRows.layout': 'flat',
        'tarvo.sidebarView': 'projects',
      },
    });
    const rows = '[aria-label="Project sessions"] [data-testid="session-row"]';
    await waitFor(
      'both machines in the flat list',
      () => shell.execute<number>('return new Set([...document.querySelectorAll(arguments[0])].map((r) => r.dataset.machine)).size', [rows]),
      (n) => n === 2,
    );
    // The demo project's agent session works in a worktree on each machine.
    const order = await shell.execute<string[]>(
      'return [...document.querySelectorAll(arguments[0])].map((r) => r.dataset.tab)',
      [rows],
    );
    const demo = order.filter((t) => ['t_shell', 't_board', 't_report', 't_agent'].includes(t));
    expect(demo.slice(-2)).toEqual(['t_agent', 't_agent']);
    await shot(shell, testInfo.outputPath('git-flat-list.png'));
  });
});
