import { expect, test } from '@playwright/test';
import { writeFileSync } from 'node:fs';
import { loggedRequests } from '../lib/devDaemon';
import { shellAvailable, waitFor } from '../lib/shellDriver';
import { useShellRig } from '../lib/shellRig';
import { REAL_SHELL } from '../lib/tags';

// The sidebar's new views in the real shell against a development daemon: a split chosen on a
// one-pane session offers the workspace's other sessions and the kinds of new pane, and the
// session picked moves in whole on the daemon; the project tree's status filter hides the quiet
// rows; Add workspace reads the folder and creates it on the daemon.
test.describe('the split, the tree filter and Add workspace in the real shell', { tag: REAL_SHELL }, () => {
  test.skip(!shellAvailable(), 'needs build/shell/tarvo, WebKitWebDriver and a display');
  const rig = useShellRig();

  test('the picker lists the workspace and the kinds, and a session picked moves in', async ({}, testInfo) => {
    const daemon = await rig.daemon();
    const { shell: s } = await rig.shell(daemon, [], { homePrefix: 'tarvo-slot-' });
    const row = '[data-testid="session-row"][data-machine="local"][data-tab="t_shell"]';
    await waitFor(
      'the shell session',
      () => s.execute<boolean>('return !!document.querySelector(arguments[0]);', [row]),
      (found) => found,
    );
    await s.click(row);
    await s.click('[data-testid="session-view"] button[aria-label="Split horizontal"]');
    await waitFor(
      'the slot picker',
      () =>
        s.execute<string[]>(
          `return [...document.querySelectorAll('[role="dialog"][aria-label="Fill the split"] .slot-choice')].map((b) => b.textContent);`,
        ),
      (labels) => labels.length >= 4,
    );
    writeFileSync(testInfo.outputPath('slot-picker.png'), await s.screenshot());

    await s.click('[role="dialog"][aria-label="Fill the split"] .slot-choice[data-tab="t_agent"]');
    await waitFor(
      'the split',
      () =>
        s.execute<string | null>(
          `return document.querySelector('[data-testid="session-view"] .pane-grid')?.dataset.layout ?? null;`,
        ),
      (layout) => layout === 'split-h',
    );
    await waitFor(
      'both moves',
      () => loggedRequests(daemon, 'pane.move'),
      (list) => list.length === 2,
    );
    expect((await loggedRequests(daemon, 'pane.move')).map((r) => r.params.pane_id)).toEqual([
      'p_agent',
      'p_build',
    ]);
    writeFileSync(testInfo.outputPath('slot-filled.png'), await s.screenshot());
  });

  test('the tree filter hides quiet rows, and Add workspace creates on the daemon', async ({}, testInfo) => {
    const daemon = await rig.daemon();
    const { shell: s } = await rig.shell(daemon, [], { homePrefix: 'tarvo-tree-' });
    const rows = () =>
      s.execute<string[]>(
        `return [...document.querySelectorAll('.sidebar-projects [data-testid="session-row"]')].map((r) => r.dataset.tab);`,
      );
    await waitFor('the tree', rows, (list) => list.length === 6);
    // Something for the filter to keep: the notes shell's program asks for the person.
    const tree = (await daemon.get('tree')) as { workspaces: { tabs: { panes: Record<string, unknown>[] }[] }[] };
    for (const w of tree.workspaces)
      for (const t of w.tabs)
        t.panes = t.panes.map((p) => (p.id === 'p_notes' ? { ...p, program_status: { state: 'blocked' } } : p));
    await daemon.post('state', tree);

    await s.click('.sidebar-projects .active-filter');
    // The quiet rows' tick: "Idle (n)", not "Idle with background work (n)".
    const idle = `[...document.querySelectorAll('[role="menuitemcheckbox"]')].find((el) => /^✓?Idle \\(\\d+\\)$/.test(el.textContent))`;
    await waitFor(
      'the filter menu',
      () =>
        s.execute<string[]>(
          `return [...document.querySelectorAll('[role="menu"] [role^="menuitem"]')].map((el) => el.textContent);`,
        ),
      (labels) => labels.some((l) => /Idle \(\d+\)$/.test(l)),
    );
    await s.execute(`${idle}.click();`);
    await waitFor('the quiet rows hidden', rows, (list) => list.length < 6 && list.includes('t_notes'));
    writeFileSync(testInfo.outputPath('tree-filter-menu.png'), await s.screenshot());
    await s.execute(`document.activeElement?.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));`);
    await waitFor('the menu closed', () => s.execute<boolean>(`return !document.querySelector('[role="menu"]');`), (gone) => gone);
    writeFileSync(testInfo.outputPath('tree-filtered.png'), await s.screenshot());

    await s.click('button[aria-label="Add workspace"]');
    const sheet = '[role="dialog"][aria-label="Add workspace"]';
    await waitFor('the sheet', () => s.execute<boolean>('return !!document.querySelector(arguments[0]);', [sheet]), (up) => up);
    await s.typeInto(`${sheet} input[placeholder="/home/you/projects/thing"]`, '/home/dev/demo');
    await waitFor(
      'what the folder carries',
      () => s.execute<string>(`return document.querySelector(arguments[0] + ' [aria-label="Detected"]')?.textContent ?? '';`, [sheet]),
      (text) => text.includes('CLAUDE.md'),
    );
    await waitFor(
      'the name from the folder',
      // The sheet's own fields, not the folder browser's filter.
      () => s.execute<string[]>(`return [...document.querySelectorAll(arguments[0] + ' input:not([aria-label="Filter this folder"])')].map((i) => i.value);`, [sheet]),
      (values) => values.join('|') === '/home/dev/demo|demo',
    );
    writeFileSync(testInfo.outputPath('add-workspace.png'), await s.screenshot());
    // That folder is a workspace already: another one, named after its folder.
    await s.execute(
      `const el = document.querySelector(arguments[0] + ' input[placeholder="/home/you/projects/thing"]');
       const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
       set.call(el, '/home/dev/api'); el.dispatchEvent(new Event('input', { bubbles: true }));`,
      [sheet],
    );
    await s.execute(`document.querySelector(arguments[0] + ' button[type="submit"]').click();`, [sheet]);
    await waitFor('the sheet closed', () => s.execute<boolean>('return !document.querySelector(arguments[0]);', [sheet]), (gone) => gone);
    expect((await loggedRequests(daemon, 'workspace.create')).map((r) => r.params)).toEqual([
      { name: 'api', cwd: '/home/dev/api' },
    ]);
  });
});
