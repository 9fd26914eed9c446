import { test } from '@playwright/test';
import { writeFileSync } from 'node:fs';
import { openAgentSession, shellAvailable, waitFor } from '../lib/shellDriver';
import { useShellRig } from '../lib/shellRig';
import { REAL_SHELL } from '../lib/tags';

// What stands around an agent session's chat in the real shell: the banners over it, drawn from
// the pane record the development daemon pushes, acting with one request each in WebKitGTK; the
// context bar under the message box and the context details behind its counter; the session's
// standing permissions from the header's menu.
test.describe("an agent session's banners, context bar and detail sheet in the real shell", { tag: REAL_SHELL }, () => {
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
                session_grants: ['ssh_run', 'session_send'].map((tool, i) => ({
                  key: `${i + 1}`.padStart(32, '0'),
                  tool,
                  label: `${tool} for this session`,
                  granted_at: Date.now() - (i + 1) * 3_600_000,
                })),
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

    // The session's standing answers, from the header's menu, and one of them removed.
    await s.click('[aria-label="Session header"] button[aria-label="Session actions"]');
    await s.execute(
      `[...document.querySelectorAll('[role="menuitem"]')].find((m) => m.textContent?.includes('Session permissions'))?.click();`,
    );
    const sheet = () =>
      s.execute<string>(
        `return [...document.querySelectorAll('[role="dialog"]')].find((d) => d.getAttribute('aria-label')?.startsWith('Session permissions for'))?.textContent ?? '';`,
      );
    await waitFor('the permissions sheet', sheet, (text) => text.includes('ssh_run for this session'));
    await waitFor(
      'the menu closed',
      () => s.execute<boolean>(`return document.querySelector('[role="menu"]') === null;`),
      (closed) => closed,
    );
    // Two frames drawn, so the picture holds the sheet.
    await s.framesDrawn();
    writeFileSync(testInfo.outputPath('session-permissions.png'), await s.screenshot());
    await s.click('button[aria-label="Remove ssh_run for this session"]');
    await waitFor('the grant gone', sheet, (text) => !text.includes('ssh_run for this session') && text.includes('session_send'));
  });

  test('the context bar reads the session, its counter opens the CLI breakdown, the header the detail sheet', async ({}, testInfo) => {
    const daemon = await rig.daemon();
    const { shell: s } = await rig.shell(daemon, [], { homePrefix: 'tarvo-context-bar-' });
    await openAgentSession(s, 'local');
    const now = Date.now();
    await daemon.post('agent/event', {
      pane_id: 'p_agent',
      events: [
        { type: 'turn.started', turn: 2 },
        {
          type: 'turn.finished',
          turn: 2,
          stop_reason: 'end_turn',
          usage: { input_tokens: 1200, output_tokens: 900, cache_read_input_tokens: 88000, cache_creation_input_tokens: 1800 },
          cost_usd: 0.42,
          is_error: false,
        },
        {
          type: 'usage',
          context_used: 91000,
          context_size: 200000,
          cache_expires_at: Math.floor(now / 1000) + 250,
          cache_source: 'statusline',
        },
      ],
    });
    const tree = (await daemon.get('tree')) as Tree;
    for (const w of tree.workspaces)
      for (const t of w.tabs)
        t.panes = t.panes.map((p) =>
          p.id === 'p_agent'
            ? { ...p, agent: { ...(p.agent as object), permission_mode: 'acceptEdits', turn: 'running', working_since: now - 95_000 } }
            : p,
        );
    await daemon.post('state', tree);
    const bar = () =>
      s.execute<string>(`return document.querySelector('[role="group"][aria-label="Session context"]')?.textContent ?? '';`);
    await waitFor('the bar read', bar, (text) => /Accept edits/.test(text) && /91k \/ 200k/.test(text) && /Working/.test(text));
    writeFileSync(testInfo.outputPath('context-bar.png'), await s.screenshot());

    await s.click('button[aria-label^="Context 91k"]');
    const details = () =>
      s.execute<string>(`return document.querySelector('[role="dialog"][aria-label="Context window"]')?.textContent ?? '';`);
    await waitFor('the breakdown', details, (text) => text.includes('Breakdown') && text.includes('MCP servers'));
    writeFileSync(testInfo.outputPath('context-details.png'), await s.screenshot());

    // The session detail sheet, from the pane header.
    await s.click('[role="dialog"][aria-label="Context window"] button[aria-label="Close"]');
    await waitFor('the details closed', details, (text) => text === '');
    await s.execute(
      `[...document.querySelectorAll('button')].find((b) => b.textContent === 'Details')?.click();`,
    );
    const sheet = () =>
      s.execute<string>(`return document.querySelector('[role="dialog"][aria-label="Session detail"]')?.textContent ?? '';`);
    await waitFor('the detail sheet', sheet, (text) => text.includes('Turns') && text.includes('Prompt cache'));
    writeFileSync(testInfo.outputPath('session-detail.png'), await s.screenshot());
  });
});
