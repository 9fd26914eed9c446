import { expect, test, type Page } from '@playwright/test';
import { nextSocket, pointLocalAt, startDevDaemon, type DevDaemonProcess } from '../lib/devDaemon';

// The machines list, the machine card, the empty workspace and the reconnect banner of the built
// page, against the development daemon.
async function openAgainst(page: Page, daemon: DevDaemonProcess): Promise<void> {
  await pointLocalAt(page, daemon.base);
  await page.goto('/');
  await expect(page.getByTestId('local-conn')).toHaveAttribute('data-state', 'connected');
}

test.describe('the machines list over the development daemon', () => {
  let daemon: DevDaemonProcess;
  test.beforeEach(async () => {
    daemon = await startDevDaemon();
  });
  test.afterEach(async () => {
    await daemon.stop();
  });

  test('an open card follows the tailnet plugin switched off elsewhere', async ({ page }) => {
    await openAgainst(page, daemon);
    await page.getByTestId('machines-summary').click();
    const card = page.getByRole('dialog', { name: 'Machines' });
    await expect(card.getByTestId('local-tailscale')).toHaveText(
      'devdaemon.tail1234.ts.net · 100.64.0.7',
    );
    await expect(card.getByTestId('local-resources')).toHaveText(/^\d+ CPU/);
    await daemon.post('script', { tailscaleOff: true });
    await expect(card.getByTestId('local-tailscale')).toHaveCount(0);
    await expect(card.getByTestId('local-daemon')).toHaveText('tarvod 0.0.0-dev · protocol 2');
  });

  test('"New agent" in an empty workspace opens the start sheet on it', async ({ page }) => {
    await openAgainst(page, daemon);
    await daemon.post('state', {
      workspaces: [{ id: 'w_api', name: 'api', cwd: '/tmp', tabs: [] }],
      machine: { name: 'devdaemon', home: '/home/dev' },
    });
    const empty = page.getByRole('region', { name: 'Empty workspace' });
    await expect(empty.getByRole('heading')).toHaveText('Start something in api');
    await empty.getByRole('button', { name: 'New agent' }).click();
    await expect(page.getByRole('dialog', { name: 'New session' })).toBeVisible();
  });

  test('an empty workspace lists its past conversations, and Resume opens the sheet on one', async ({
    page,
  }) => {
    await openAgainst(page, daemon);
    const tree = (await daemon.get('tree')) as Record<string, unknown>;
    await daemon.post('state', {
      ...tree,
      workspaces: [{ id: 'w_demo', name: 'demo', cwd: '/home/dev/demo', tabs: [] }],
    });
    const recent = page.getByRole('region', { name: 'Recent in this workspace' });
    // Once seen on a busy machine: the page's link dropped right after the list was drawn and
    // took its redials to come back; the list is drawn again from the same tree when it does.
    await expect(recent.getByRole('listitem')).toHaveCount(3, { timeout: 60_000 });
    await expect(recent).toContainText('yesterday · Claude · branch feat/x', { timeout: 60_000 });
    await recent.getByRole('button', { name: 'Resume Add the login page' }).click();
    await expect(page.getByRole('dialog', { name: 'New session' })).toBeVisible();
  });

  test('a stopped daemon counts its redial down, and Retry now dials at once', async ({ page }) => {
    // The page's clock stands still from before the drop, so the redial it arms never comes by
    // itself: the banner stays on its first attempt, and the dial after the daemon is back is the
    // button's. (With the clock running, a busy machine let the armed redial reconnect first, and
    // the press then waited for a banner that had rightly gone.)
    await page.clock.install();
    await openAgainst(page, daemon);
    await expect(page.locator('[data-testid="session-row"][data-machine="local"]').first()).toBeVisible();
    await page.locator('[data-testid="session-row"][data-machine="local"]').first().click();
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1_000);
    const port = daemon.port;
    await daemon.stop();
    const banner = page.getByRole('status', { name: 'Connection lost' });
    await expect(banner).toContainText(/reconnecting in \d+s \(attempt 1\)/);
    await expect(page.getByTestId('machines-summary-state')).toHaveText(/^Reconnecting · \d+s$/);
    daemon = await startDevDaemon(port);
    const dial = nextSocket(page, '/ws/control');
    await banner.getByRole('button', { name: 'Retry now' }).click();
    await dial;
    await expect(page.getByTestId('local-conn')).toHaveAttribute('data-state', 'connected');
  });
});
