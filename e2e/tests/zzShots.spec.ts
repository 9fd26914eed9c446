import { expect, test, type Page } from '@playwright/test';
import { pointLocalAt, startDevDaemon, type DevDaemonProcess } from '../lib/devDaemon';

const OUT = '/tmp/machines-shots';
async function openAgainst(page: Page, daemon: DevDaemonProcess): Promise<void> {
  await pointLocalAt(page, daemon.base);
  await page.goto('/');
  await expect(page.getByTestId('local-conn')).toHaveAttribute('data-state', 'connected');
}

test('shots', async ({ page }) => {
  test.setTimeout(120_000);
  let daemon = await startDevDaemon();
  await page.setViewportSize({ width: 1280, height: 800 });
  await openAgainst(page, daemon);
  await expect(page.getByTestId('daemon-version')).toBeVisible();
  await page.waitForTimeout(6000);
  await page.screenshot({ path: `${OUT}/summary-one.png` });
  await page.getByTestId('machines-summary').click();
  await expect(page.getByTestId('local-uptime')).toBeVisible();
  await page.waitForTimeout(6000);
  await page.screenshot({ path: `${OUT}/card-local.png` });
  await page.getByRole('button', { name: 'All machines' }).click();
  await page.screenshot({ path: `${OUT}/list-one.png` });
  await page.keyboard.press('Escape');
  await daemon.post('state', {
    workspaces: [{ id: 'w_api', name: 'api', cwd: '/tmp', tabs: [] }],
    machine: { name: 'devdaemon', home: '/home/dev' },
  });
  await expect(page.getByRole('region', { name: 'Empty workspace' })).toBeVisible();
  await page.screenshot({ path: `${OUT}/empty-workspace.png` });
  await daemon.post('state', null as never).catch(() => {});
  await daemon.stop();
  daemon = await startDevDaemon();
  await openAgainst(page, daemon);
  await page.locator('[data-testid="session-row"][data-machine="local"]').first().click();
  const port = daemon.port;
  await daemon.stop();
  await expect(page.getByRole('status', { name: 'Connection lost' })).toBeVisible();
  await page.screenshot({ path: `${OUT}/banner.png` });
  await expect(page.getByRole('region', { name: 'Pair a machine' })).toBeVisible({ timeout: 60_000 });
  await page.screenshot({ path: `${OUT}/first-run.png` });
  daemon = await startDevDaemon(port);
  await expect(page.getByTestId('local-conn')).toHaveAttribute('data-state', 'connected', { timeout: 30_000 });
  await page.setViewportSize({ width: 400, height: 800 });
  await page.getByTestId('machines-summary').click();
  await expect(page.getByRole('dialog', { name: 'Machines' })).toBeVisible();
  await page.waitForTimeout(1000);
  await page.screenshot({ path: `${OUT}/phone-sheet.png` });
  await daemon.stop();
});
