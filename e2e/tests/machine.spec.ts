import { expect, test, type Page } from '@playwright/test';
import { nextSocket, pointLocalAt, startDevDaemon, type DevDaemonProcess } from '../lib/devDaemon';

// The built page against the development daemon: the page's local base is pointed at the
// daemon's ephemeral port through the test-only page global.
async function openAgainst(page: Page, daemon: DevDaemonProcess): Promise<void> {
  await pointLocalAt(page, daemon.base);
  await page.goto('/');
}

test.describe('the local machine over the development daemon', () => {
  let daemon: DevDaemonProcess;
  test.beforeEach(async () => {
    daemon = await startDevDaemon();
  });
  test.afterEach(async () => {
    await daemon.stop();
  });

  test('connects, completes the hello and shows the tree', async ({ page }) => {
    await openAgainst(page, daemon);
    await expect(page.getByTestId('local-conn')).toHaveAttribute('data-state', 'connected');
    // One machine: the summary opens straight on its card, whose rows come from the daemon.
    await page.getByTestId('machines-summary').click();
    await expect(page.getByTestId('local-daemon')).toHaveText('tarvod 0.0.0-dev · protocol 2');
    await expect(page.getByTestId('local-transport')).toHaveText('Loopback · 127.0.0.1');
    await expect(page.getByTestId('local-uptime')).toHaveText(/^\d+m · \d+ reconnects?$/);
    await expect(page.getByTestId('local-tailscale')).toHaveText('devdaemon.tail1234.ts.net · 100.64.0.7');
    await page.keyboard.press('Escape');
    await expect(page.getByTestId('local-conn')).toHaveAttribute('data-workspaces', '2');
    await expect(page.getByTestId('local-conn')).toHaveAttribute('data-sessions', '5');
    await daemon.post('state', { workspaces: [{ id: 'w', name: 'w', cwd: '/', tabs: [{ id: 't', name: '', panes: [] }] }] });
    await expect(page.getByTestId('local-conn')).toHaveAttribute('data-workspaces', '1');
    await expect(page.getByTestId('local-conn')).toHaveAttribute('data-sessions', '1');
  });

  test('reconnects by itself when the daemon restarts', async ({ page }) => {
    await openAgainst(page, daemon);
    await expect(page.getByTestId('local-conn')).toHaveAttribute('data-state', 'connected');
    // The tree arrives after the hello: wait for it before the drop.
    await expect(page.getByTestId('local-conn')).toHaveAttribute('data-workspaces', '2');
    await expect(page.getByTestId('local-conn')).toHaveAttribute('data-sessions', '5');
    const port = daemon.port;
    await daemon.stop();
    await expect(page.getByTestId('local-conn')).toHaveAttribute('data-state', 'reconnecting');
    // The tree from before the drop stays on screen until the new one arrives.
    await expect(page.getByTestId('local-conn')).toHaveAttribute('data-workspaces', '2');
    await expect(page.getByTestId('local-conn')).toHaveAttribute('data-sessions', '5');
    daemon = await startDevDaemon(port);
    // The redial waits out a backoff of up to 8 s, on top of the daemon's own start.
    await expect(page.getByTestId('local-conn')).toHaveAttribute('data-state', 'connected', { timeout: 30_000 });
    await daemon.post('state', { workspaces: [] });
    await expect(page.getByTestId('local-conn')).toHaveAttribute('data-workspaces', '0');
    await expect(page.getByTestId('local-conn')).toHaveAttribute('data-sessions', '0');
  });

  test('shows a refused hello and connects once the daemon accepts it', async ({ page }) => {
    await daemon.post('script', { refuseHello: { code: 'unavailable', message: 'the daemon is starting' } });
    await openAgainst(page, daemon);
    await expect(page.getByTestId('last-error')).toHaveText('the daemon is starting');
    await daemon.post('script', {});
    // The next dial comes after the backoff the refusals earned, up to 8 s.
    await expect(page.getByTestId('local-conn')).toHaveAttribute('data-state', 'connected', { timeout: 30_000 });
    await expect(page.getByTestId('last-error')).toHaveText('');
  });

  test('reports the incidents of the page to the daemon', async ({ page }) => {
    await openAgainst(page, daemon);
    await expect(page.getByTestId('local-conn')).toHaveAttribute('data-state', 'connected');
    const redial = nextSocket(page, '/ws/control');
    await daemon.post('drop');
    await redial;
    await expect(page.getByTestId('local-conn')).toHaveAttribute('data-state', 'connected');
    await expect
      .poll(async () => ((await daemon.get('incidents')) as { category?: string; code?: string }[]).map((i) => `${i.category} ${i.code}`))
      .toContain('connection dropped');
  });
});

test('the early script records a bundle that fails to load', async ({ page }) => {
  await page.route(/\/assets\/index-[^/]+\.js$/, (route) => route.fulfill({ status: 404, body: '' }));
  await page.goto('/');
  await expect
    .poll(() => page.evaluate(() => localStorage.getItem('tarvo.diagnostics.v1') ?? '[]'))
    .toMatch(/"stage":"bootstrap"/);
  const stored = JSON.parse(await page.evaluate(() => localStorage.getItem('tarvo.diagnostics.v1') ?? '[]')) as Record<string, unknown>[];
  expect(stored[0]).toMatchObject({ category: 'window', code: 'uncaught', severity: 'error', stage: 'bootstrap' });
  expect(String(stored[0]?.bundle)).toMatch(/^index-[A-Za-z0-9_-]{8}\.js$/);
});
