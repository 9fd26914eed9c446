import { expect, test } from '@playwright/test';
import { pointLocalAt, useDevDaemon } from '../lib/devDaemon';
import { openPhoneHost } from '../lib/phoneHost';
import { UPDATE_FEED } from '../lib/releaseServer';

// About in Chromium against the development daemon, with the update server's two files served by
// the test: a newer release lights the About badge and the client row offers it; "What's new"
// splits the client's gains from what waits for a daemon update; the daemon behind the feed is
// judged so, and "Change notes" lists every release with the installed one marked.
// The update server lets any page read its two files.
const CORS = { 'access-control-allow-origin': '*' };

test.describe('About', () => {
  const daemon = useDevDaemon();

  test('offers a newer release and shows what it brings', async ({ page }) => {
    const changelog = [
      '# Changelog',
      '## 99.0.0',
      '- [client] Faster start',
      '- [daemon] Graceful restarts',
      '## 0.0.1',
      '- [client] First build',
    ].join('\n');
    const manifest = { version: '99.0.0', platforms: {}, daemon: { version: '99.0.0', platforms: {} } };
    let reads = 0;
    await page.route(`${UPDATE_FEED}CHANGELOG.md`, (route) => {
      reads += 1;
      return route.fulfill({ status: 200, headers: CORS, body: changelog });
    });
    await page.route(`${UPDATE_FEED}latest.json`, (route) =>
      route.fulfill({ status: 200, headers: CORS, contentType: 'application/json', body: JSON.stringify(manifest) }),
    );
    await pointLocalAt(page, daemon.base);
    await page.goto('/');
    await expect(page.getByTestId('local-conn')).toHaveAttribute('data-state', 'connected');

    // The limits block's footer carries the update mark; it and the About row's badge both name
    // the sides behind.
    const block = page.getByRole('region', { name: 'Limits' });
    const mark = block.getByRole('button', { name: /^Update to 99\.0\.0 \(client and daemon/ });
    await expect(mark).toBeVisible();
    await block.screenshot({ path: test.info().outputPath('limits-footer-update.png') });
    // The mark pulses until seen: reached by the keyboard, it never settles for a pointer.
    await mark.press('Enter');
    const screen = page.getByRole('region', { name: 'Settings' });
    await expect(screen.locator('[data-panel="about"]')).toBeVisible();
    await expect(
      page.getByRole('navigation', { name: 'Settings sections' }).locator('.settings-nav-badge'),
    ).toHaveText('99.0.0 available');

    await expect(screen.getByRole('status', { name: 'Client status' })).toHaveText('99.0.0 available');
    await expect(screen.getByRole('status', { name: 'Daemon status' })).toHaveText('99.0.0 available');
    // Outside the shell the client cannot install itself: Update is the release page.
    await expect(screen.getByRole('link', { name: 'Update client' })).toBeVisible();

    await screen.getByRole('button', { name: "What's new" }).click();
    const sheet = page.getByRole('dialog', { name: "What's new in Tarvo" });
    await expect(sheet.getByText(/^Tarvo 99\.0\.0 is available \(installed /)).toBeVisible();
    await expect(sheet.getByText('Faster start')).toBeVisible();
    await expect(sheet.getByText('Waiting for a daemon update')).toBeVisible();
    await expect(sheet.getByText('Graceful restarts')).toBeVisible();
    await page.screenshot({ path: test.info().outputPath('about-whats-new.png') });
    await sheet.getByRole('button', { name: 'Close', exact: true }).last().click();
    await expect(sheet).toHaveCount(0);

    // Change notes read the log afresh and list every release.
    const before = reads;
    await screen.getByRole('button', { name: 'Change notes' }).click();
    const notes = page.getByRole('dialog', { name: 'Change notes' });
    await expect(notes.getByText('First build')).toBeVisible();
    await expect(notes.getByText('Update available')).toBeVisible();
    expect(reads).toBeGreaterThan(before);
  });

  test("the first run's foot names a newer client with its Update", async ({ browser }) => {
    // The phone with no machine paired yet: its first run, where the client cannot install itself.
    const host = await openPhoneHost(browser, { base: daemon.base }, { paired: false });
    const { page } = host;
    const changelog = ['# Changelog', '## 99.0.0', '- [client] Faster start'].join('\n');
    await page.route(`${UPDATE_FEED}CHANGELOG.md`, (route) =>
      route.fulfill({ status: 200, headers: CORS, body: changelog }),
    );
    await page.route(`${UPDATE_FEED}latest.json`, (route) =>
      route.fulfill({ status: 200, headers: CORS, contentType: 'application/json', body: '{"version":"99.0.0"}' }),
    );
    try {
      await page.goto('/');
      const foot = page.getByRole('region', { name: 'Pair a machine' }).getByTestId('first-run-version');
      await expect(foot.getByRole('status')).toHaveText('99.0.0 available');
      await expect(foot).toContainText(/^Tarvo \d+\.\d+\.\d+/);
      // Update is the release page here.
      await expect(foot.getByRole('link', { name: 'Update client' })).toHaveAttribute(
        'href',
        UPDATE_FEED,
      );
      await page.screenshot({ path: test.info().outputPath('first-run-update.png') });
    } finally {
      await host.close();
    }
  });
});
