import { expect, test, type Locator, type Page } from '@playwright/test';
import { loggedRequests, pointLocalAt, useDevDaemon } from '../lib/devDaemon';
import { waitFor } from '../lib/waits';

// Attention in Chromium against a development daemon: an agent reply marks its session unread on
// this device until it is in front of the person (its pane focused, its feed at the end, the
// window in focus), and
// opening a session visits it, so the daemon learns a failed exit was seen.

const daemon = useDevDaemon();

const row = (page: Page, tab: string) =>
  page.locator(`[data-testid="session-row"][data-tab="${tab}"]`);
const unread = (page: Page, tab: string) => row(page, tab).locator('.pill-unread');

/** Plays one reply turn on the agent pane and waits until its counter reached the page's tree. */
async function reply(turns: number, steps = 1) {
  await daemon.post('agent/play', { pane_id: 'p_agent', steps, interval_ms: 0 });
  await waitFor(
    'the reply counter',
    async () => {
      const tree = (await daemon.get('tree')) as { workspaces: { tabs: { panes: { id: string; agent?: { incoming_seq?: number } }[] }[] }[] };
      const pane = tree.workspaces.flatMap((w) => w.tabs.flatMap((t) => t.panes)).find((p) => p.id === 'p_agent');
      return pane?.agent?.incoming_seq ?? 0;
    },
    (seq) => seq >= turns,
  );
}

/** Moves the log away from its end, as the reader's drag of its scroll bar would. */
const readUp = (feed: Locator) =>
  feed.evaluate((el) => {
    el.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
    el.scrollTop = 0;
  });

test('a reply is unread until its pane is focused, scrolled to the end and its window has focus', async ({ page }) => {
  await pointLocalAt(page, daemon.base);
  // Both panes of the agent session side by side.
  await page.addInitScript(() =>
    localStorage.setItem(`tarvo.layout.${JSON.stringify(['local', 't_agent'])}`, 'split-v'),
  );
  await page.goto('/');
  await row(page, 't_shell').click();
  await expect(row(page, 't_agent')).toBeVisible();

  // Seen elsewhere: the reply marks the row. It is long enough to scroll.
  await reply(1, 40);
  await expect(unread(page, 't_agent')).toHaveCount(1);

  // Opened with its agent pane focused and the feed at the end: read.
  await row(page, 't_agent').click();
  const pane = page.getByTestId('agent-pane');
  const feed = pane.getByRole('log', { name: 'Agent feed' });
  await expect(feed.locator('li').filter({ hasText: 'Step 40 of 40' })).toHaveCount(1);
  await expect(unread(page, 't_agent')).toHaveCount(0);

  // Read away from the end, the next reply stays unread until the reader comes back down.
  await readUp(feed);
  await expect(pane.getByRole('button', { name: 'Scroll to end' })).toBeVisible();
  await reply(2);
  await expect(unread(page, 't_agent')).toHaveCount(1);
  await feed.evaluate((el) => {
    el.scrollTop = el.scrollHeight;
  });
  await expect(unread(page, 't_agent')).toHaveCount(0);

  // Another pane focused: a reply stays unread until the agent pane is focused again.
  const card = (id: string) => page.locator(`.pane-card[data-pane="${id}"]`);
  await card('p_build').locator('.pane-card-title').click();
  await expect(card('p_build')).toHaveAttribute('aria-current', 'true');
  await reply(3);
  await expect(unread(page, 't_agent')).toHaveCount(1);
  await card('p_agent').locator('.pane-card-title').click();
  await expect(unread(page, 't_agent')).toHaveCount(0);

  // Another window in front: the page is still visible, but a reply stays unread until this
  // window has the focus again. The browser's own focus decides, not one it emulates per page.
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Emulation.setFocusEmulationEnabled', { enabled: false });
  const other = await page.context().newPage();
  await other.bringToFront();
  await expect.poll(() => page.evaluate(() => document.hasFocus())).toBe(false);
  await reply(4);
  // The reply drawn at the end of the focused feed, and still unread.
  await expect(feed.locator('li').filter({ hasText: 'Step 1 of 1' })).toHaveCount(3);
  await expect(unread(page, 't_agent')).toHaveCount(1);
  await page.bringToFront();
  await expect(unread(page, 't_agent')).toHaveCount(0);
  await other.close();
});

test('opening a session visits it: its failed exit is marked seen', async ({ page }) => {
  const tree = (await daemon.get('tree')) as Record<string, unknown> & {
    workspaces: { tabs: { id: string; panes: Record<string, unknown>[] }[] }[];
  };
  for (const w of tree.workspaces)
    for (const t of w.tabs)
      if (t.id === 't_notes') t.panes = t.panes.map((p) => ({ ...p, status: 'exited', exit_code: 2 }));
  await daemon.post('state', tree);
  await pointLocalAt(page, daemon.base);
  await page.goto('/');
  await row(page, 't_notes').click();
  const sent = await waitFor(
    'the visit',
    () => loggedRequests(daemon, 'pane.settle'),
    (list) => list.some((r) => r.params.pane_id === 'p_notes'),
  );
  expect(sent.find((r) => r.params.pane_id === 'p_notes')?.params).toEqual({
    pane_id: 'p_notes',
  });
  const seen = await waitFor(
    'the exit seen',
    async () => JSON.stringify(await daemon.get('tree')),
    (text) => text.includes('"exit_seen":true'),
  );
  expect(seen).toContain('"exit_seen":true');
});
