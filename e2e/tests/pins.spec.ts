import { expect, test } from '@playwright/test';
import { openAgentPage } from '../lib/agentPage';
import { loggedRequests, pointLocalAt, useDevDaemon } from '../lib/devDaemon';

// Pinned messages in Chromium against the development daemon's pinned session (700 events): a
// message pinned from the feed gets its number on the rail, a jump to the pin three history pages
// back pages the history in and lands on it, and a pin whose message left the history opens the
// daemon's saved copy.

test.describe('pinned messages', () => {
  const daemon = useDevDaemon();

  test.beforeEach(async ({ page }) => {
    await daemon.post('pinned');
    await pointLocalAt(page, daemon.base);
    await page.setViewportSize({ width: 1400, height: 900 });
    await page.emulateMedia({ reducedMotion: 'reduce' });
  });

  test('pins from the feed, jumps three pages back, and opens a saved copy', async ({ page }) => {
    const pane = await openAgentPage(page, 't_pinned');
    const rail = pane.getByRole('navigation', { name: 'Pinned messages' });
    await expect(rail.getByRole('button')).toHaveCount(3);

    // Pin the newest agent message: it is numbered after the three older pins.
    const newest = pane.locator('[data-kind="assistant"][data-message-id]').last();
    await newest.hover();
    await newest.getByRole('button', { name: 'Pin message' }).click();
    await expect.poll(async () => (await loggedRequests(daemon, 'pane.pin')).map((r) => r.params.message_id)).toEqual([
      'a-pin-348',
    ]);
    await expect(newest.getByRole('button', { name: 'Unpin message (pinned as 4)' })).toBeVisible();
    await expect(rail.getByRole('button')).toHaveCount(4);

    // The third pin is the 26th question, three history pages back.
    await rail.getByRole('button', { name: /^Pin 3, You, / }).click();
    const deep = pane.locator('[data-message-id="u-pin-25"]');
    await expect(deep).toBeFocused({ timeout: 20_000 });
    await expect(deep).toHaveAttribute('data-jump-lit', 'true');

    // The second left the history; the daemon kept its copy.
    await rail.getByRole('button', { name: /^Pin 2, Claude, .*saved copy/ }).click();
    const dialog = page.getByRole('dialog', { name: 'Pinned message 2' });
    await expect(dialog.getByTestId('pin-saved-text')).toContainText('The old plan, before the history was trimmed');
    await dialog.getByRole('button', { name: 'Close' }).click();
    await expect(dialog).toHaveCount(0);
    // The first has nothing to open.
    await expect(rail.getByRole('button', { name: /^Pin 1, You, .*, unavailable$/ })).toHaveAttribute('aria-disabled', 'true');
  });
});
