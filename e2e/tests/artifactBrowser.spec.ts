import { expect, test } from '@playwright/test';
import { useDevDaemon } from '../lib/devDaemon';

// The report artifact in a plain browser tab: there is no desktop mount, so the pane draws its
// chrome from the record and says where the page opens, and loads no file.
useDevDaemon({ pointPage: true });

test('without the shell the pane reads that artifacts open in the desktop app, under its chrome', async ({ page }) => {
  await page.goto('/');
  await page.locator('[data-testid="session-row"][data-tab="t_report"]').click();
  const pane = page.getByRole('region', { name: 'Artifact Weekly report' });
  await expect(pane.getByText('Artifacts open in the desktop app.')).toBeVisible();
  const header = page.getByRole('group', { name: 'Session header' });
  await expect(header.getByText('Artifact made by an agent')).toBeVisible();
  await expect(header.getByRole('button', { name: 'Version 2' })).toBeVisible();
  await expect(header.getByText('On this machine')).toBeVisible();
  await expect(header.getByRole('button', { name: 'Open in browser' })).toHaveAttribute(
    'title',
    'Link an account in Settings > Artifacts first',
  );
  await expect(page.locator('.artifact-layer iframe')).toHaveCount(0);
});

test('on a phone the artifact claims the top bar, its items first in the overflow', async ({ page }) => {
  await page.setViewportSize({ width: 400, height: 800 });
  await page.goto('/');
  await page.locator('[data-testid="session-row"][data-tab="t_report"]').click();
  await expect(page.getByTestId('phone-session')).toBeVisible();
  const identity = page.getByTestId('phone-identity');
  await expect(identity).toContainText('Weekly report');
  await expect(identity).toContainText('Artifact made by an agent · agent');
  await expect(page.getByRole('button', { name: 'Version 2' })).toBeVisible();
  await page.screenshot({ path: test.info().outputPath('artifact-phone.png') });
  await page.getByRole('button', { name: 'More actions' }).click();
  await expect(page.getByRole('menuitem').first()).toHaveText(/^Share on the web/);
  await expect(page.getByRole('menuitem', { name: 'Session actions' })).toBeVisible();
});
