import { expect, test } from '@playwright/test';
import { writeFileSync } from 'node:fs';
import { loggedRequests } from '../lib/devDaemon';
import { shellAvailable, waitFor } from '../lib/shellDriver';
import { useShellRig } from '../lib/shellRig';
import { REAL_SHELL } from '../lib/tags';

// The slot picker in the real shell against a development daemon: a split chosen on a one-pane
// session offers the workspace's other sessions and the kinds of new pane, and the session picked
// moves in whole on the daemon.
test.describe('filling a split in the real shell', { tag: REAL_SHELL }, () => {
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
});
