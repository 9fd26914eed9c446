import { expect, test, type Page } from '@playwright/test';
import { openAgentPage } from '../lib/agentPage';
import { loggedRequests, pointLocalAt, useDevDaemon } from '../lib/devDaemon';

// The banners over an agent session in Chromium against a development daemon: each draws from
// the pane record the daemon pushes, acts with one request on the pane's machine and goes when
// the daemon's tree says so. The standing-permission row counts six grants as four icons and "+2".

type Pane = { id: string; [field: string]: unknown };
type Tree = { workspaces: { id: string; tabs: { id: string; panes: Pane[] }[] }[] };

test.describe('the banners of an agent session', () => {
  const daemon = useDevDaemon();

  /** The daemon's tree with `edit` made to each pane it names, pushed to every client. */
  async function edit(panes: Record<string, Record<string, unknown>>) {
    const tree = (await daemon.get('tree')) as Tree;
    for (const w of tree.workspaces)
      for (const t of w.tabs)
        t.panes = t.panes.map((p) => (Object.hasOwn(panes, p.id) ? { ...p, ...panes[p.id] } : p));
    await daemon.post('state', tree);
  }

  async function openAgent(page: Page) {
    await pointLocalAt(page, daemon.base);
    await openAgentPage(page);
    return page.locator('.agent-session');
  }

  test('settled, snoozed and the note: Unsettle asks the daemon and the banner goes', async ({ page }) => {
    const session = await openAgent(page);
    await edit({ p_agent: { settled: true, note: 'Ship after the review\nand tell Ann' } });
    const settled = session.getByRole('region', { name: 'Settled' });
    await expect(settled).toContainText('Settled: hidden from the inbox until you unsettle it.');
    const note = session.getByRole('region', { name: 'Note' });
    await expect(note).toContainText('Ship after the review');
    await note.getByRole('button', { name: 'Hide note' }).click();
    await expect(note).not.toContainText('Ship after the review');
    await settled.getByRole('button', { name: 'Unsettle' }).click();
    await expect(settled).toHaveCount(0);
    // Visits without `settled` are the attention's own; the banner asks once.
    const settles = (await loggedRequests(daemon, 'pane.settle')).filter((r) => 'settled' in r.params);
    expect(settles).toEqual([{ type: 'pane.settle', params: { pane_id: 'p_agent', settled: false } }]);

    // A snoozed pane shows only the snooze banner, with its wake time.
    const wake = new Date();
    wake.setHours(wake.getHours() + 1, 30, 0, 0);
    await edit({ p_agent: { settled: true, snoozed_until: wake.getTime() } });
    const snoozed = session.getByRole('region', { name: 'Snoozed' });
    await expect(snoozed).toContainText('Snoozed until');
    await expect(session.getByRole('region', { name: 'Settled' })).toHaveCount(0);
    await snoozed.getByRole('button', { name: 'Unsnooze' }).click();
    await expect(snoozed).toHaveCount(0);
  });

  test('a blocker is removed from the hold banner, a released one stays in the lines', async ({ page }) => {
    const session = await openAgent(page);
    await edit({
      p_agent: {
        block_hold: { remaining: 1 },
        blocked_by: [
          { pane_id: 'p_review', title: 'review', state: 'pending', satisfied: false },
          { pane_id: 'p_notes', title: 'notes', state: 'released', satisfied: true },
        ],
      },
      p_review: { blocks: ['p_agent'] },
    });
    const banner = session.getByRole('region', { name: 'Blocked' });
    await expect(banner).toContainText('Waiting for blocking sessions: 1 left');
    // The lines sit in the Blocking tab's drawer on the composer's edge.
    await session.locator('[data-panel-kind="blocks"]').click();
    const lines = session.getByRole('list', { name: 'Blocking' });
    await expect(lines).toContainText('was blocked by');
    await banner.getByRole('button', { name: 'Remove review as a blocking session' }).click();
    await expect(banner).toHaveCount(0);
    expect(await loggedRequests(daemon, 'pane.block.remove')).toEqual([
      { type: 'pane.block.remove', params: { pane_id: 'p_agent', target_pane_id: 'p_review' } },
    ]);
    // The name opens exactly that pane, in its own session.
    await lines.getByRole('button', { name: 'bash', exact: true }).click();
    await expect(page.getByTestId('selection')).toHaveAttribute('data-tab', 't_notes');
  });

  test('MCP warnings and a tagged question arrive with the session, and an option is sent once', async ({ page }) => {
    const session = await openAgent(page);
    await daemon.post('agent/event', {
      pane_id: 'p_agent',
      events: [
        { type: 'mcp.auth', server: 'qt', name: 'Quillet', state: 'lost', detail: '401 Unauthorized' },
        { type: 'mcp.connection', server: 'pg', state: 'closed' },
      ],
    });
    await expect(session.getByRole('region', { name: 'Quillet sign-in required' })).toContainText(
      'The Quillet MCP server refused this session\'s sign-in ("401 Unauthorized")',
    );
    await expect(session.getByRole('region', { name: 'pg tool connection lost' })).toBeVisible();

    await edit({ p_agent: { tag: 'question', question: 'Deploy to staging now?', question_options: ['Yes', 'Not yet'] } });
    const asked = session.getByRole('region', { name: 'Question for you' });
    await expect(asked).toContainText('Deploy to staging now?');
    await asked.getByRole('button', { name: 'Not yet' }).dblclick();
    const feed = session.getByRole('log', { name: 'Agent feed' });
    await expect(feed.getByText('You said: Not yet')).toBeVisible();
    await expect(feed.getByText('Not yet', { exact: true })).toHaveCount(1);
    // The daemon lets go of the tag once the person answered.
    await expect(asked).toHaveCount(0);
  });

  test('six session grants draw four icons and "+2"', async ({ page }) => {
    const session = await openAgent(page);
    const key = (n: number) => n.toString(16).padStart(32, '0');
    await edit({
      p_agent: {
        session_grants: Array.from({ length: 6 }, (_, i) => ({
          key: key(i + 1),
          tool: `tool_${i + 1}`,
          label: `tool ${i + 1} for this session`,
          granted_at: Date.now() - i * 60_000,
        })),
      },
    });
    const stack = session.getByRole('region', { name: 'Standing permissions' }).getByRole('group', { name: 'Session' });
    await expect(stack.getByRole('button', { name: /^Session permission: / })).toHaveCount(4);
    const more = stack.getByRole('button', { name: '2 more session permissions' });
    await expect(more).toHaveText('+2');
    await more.click();
    const all = page.getByRole('dialog', { name: 'Session permissions' });
    await expect(all).toContainText('tool 6 for this session');
  });

  test('the Session permissions sheet removes one grant, then the rest after asking', async ({ page }) => {
    const session = await openAgent(page);
    const key = (n: number) => n.toString(16).padStart(32, '0');
    await edit({
      p_agent: {
        session_grants: [1, 2, 3].map((n) => ({ key: key(n), tool: `tool_${n}`, label: `tool ${n} for this session`, granted_at: Date.now() })),
      },
    });
    await expect(session.getByRole('region', { name: 'Standing permissions' }).getByRole('group', { name: 'Session' })).toBeVisible();
    await page.getByRole('group', { name: 'Session header' }).getByRole('button', { name: 'Session actions' }).click();
    await page.getByRole('menuitem', { name: 'Session permissions…' }).click();
    const sheet = page.getByRole('dialog', { name: /^Session permissions for / });
    await sheet.getByRole('button', { name: 'Remove tool 2 for this session' }).click();
    // The grant goes when the daemon's tree says so.
    await expect(sheet.getByRole('button', { name: /^Remove tool/ })).toHaveCount(2);
    await sheet.getByRole('button', { name: 'Remove all' }).click();
    const ask = page.getByRole('dialog', { name: 'Remove every permission of this session?' });
    await ask.getByRole('button', { name: 'Remove all' }).click();
    await expect(sheet).toContainText('No standing permissions for this session.');
    await expect(sheet.getByRole('button', { name: 'Close' })).toBeFocused();
    const revokes = (await loggedRequests(daemon, 'pane.session_grants.revoke')).map((r) => r.params);
    expect(revokes).toEqual([{ pane_id: 'p_agent', key: key(2) }, { pane_id: 'p_agent' }]);
  });

  test('a session that archived itself offers to resume it from New session', async ({ page }) => {
    await openAgent(page);
    await daemon.post('event', {
      type: 'event',
      event: 'session.archived',
      workspace_id: 'w_notes',
      tab_id: 't_review',
      pane_id: 'p_review',
      vendor: 'codex',
      title: 'Review the parser',
      session_id: 'codex-s-1',
    });
    const toast = page.getByRole('region', { name: 'Notifications' }).getByRole('button', {
      name: /"Review the parser" finished and archived itself/,
    });
    await expect(toast).toContainText('Click to resume it');
    await toast.click();
    const sheet = page.getByRole('dialog', { name: 'New session' });
    await expect(sheet).toBeVisible();
    await expect(sheet.getByRole('radio', { name: 'Codex' })).toHaveAttribute('aria-checked', 'true');
  });
});
