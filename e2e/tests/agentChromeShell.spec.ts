import { test } from '@playwright/test';
import { writeFileSync } from 'node:fs';
import { openAgentSession, shellAvailable, waitFor } from '../lib/shellDriver';
import { useShellRig } from '../lib/shellRig';
import { REAL_SHELL } from '../lib/tags';

// What stands around an agent session's chat in the real shell: the banners over it, drawn from
// the pane record the development daemon pushes, acting with one request each in WebKitGTK.
test.describe("an agent session's banners in the real shell", { tag: REAL_SHELL }, () => {
  test.skip(!shellAvailable(), 'needs build/shell/tarvo, WebKitWebDriver and a display');
  const rig = useShellRig();
  type Pane = { id: string; [field: string]: unknown };
  type Tree = { workspaces: { tabs: { panes: Pane[] }[] }[] };

  test('the banners draw from the tree and Unsettle reaches the daemon', async ({}, testInfo) => {
    const daemon = await rig.daemon();
    const { shell: s } = await rig.shell(daemon, [], { homePrefix: 'tarvo-banners-' });
    await openAgentSession(s, 'local');

    const tree = (await daemon.get('tree')) as Tree;
    for (const w of tree.workspaces)
      for (const t of w.tabs)
        t.panes = t.panes.map((p) =>
          p.id === 'p_agent'
            ? {
                ...p,
                settled: true,
                note: 'Ship after the review.\nAnn checks the migration first.',
                block_hold: { remaining: 1 },
                blocked_by: [{ pane_id: 'p_review', title: 'review', state: 'pending', satisfied: false }],
                tag: 'question',
                question: 'Deploy to staging now?',
                question_options: ['Yes', 'Not yet'],
              }
            : p,
        );
    await daemon.post('state', tree);
    await daemon.post('agent/event', {
      pane_id: 'p_agent',
      events: [{ type: 'mcp.connection', server: 'postgres', state: 'closed', detail: 'socket hang up' }],
    });
    const banners = () =>
      s.execute<string[]>(
        `return [...document.querySelectorAll('.session-banner')].map((b) => b.getAttribute('aria-label'));`,
      );
    await waitFor('the banners drawn', banners, (b) =>
      ['Blocked', 'Settled', 'postgres tool connection lost', 'Note'].every((name) => b.includes(name)),
    );
    await waitFor(
      'the tagged question',
      () => s.execute<boolean>(`return !!document.querySelector('[aria-label="Question for you"]');`),
      (shown) => shown,
    );
    writeFileSync(testInfo.outputPath('banners.png'), await s.screenshot());

    await s.click('[data-testid="settled-banner"] button');
    await waitFor('the settled banner gone', banners, (b) => !b.includes('Settled'));
    const settles = async () =>
      ((await daemon.get('requests')) as { type: string; params: Record<string, unknown> }[]).filter(
        (r) => r.type === 'pane.settle' && 'settled' in r.params,
      );
    await waitFor('the unsettle logged', settles, (r) => r.length === 1 && r[0]?.params.settled === false);
  });
});
