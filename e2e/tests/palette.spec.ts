import { expect, test, type Page } from '@playwright/test';
import { pointLocalAt, startDevDaemon, type DevDaemonProcess } from '../lib/devDaemon';

// The command palette in Chromium against the development daemon: mod+K finds a session and opens
// it; plugin commands run from it with their answers landed as toasts, a secret asked twice sent
// once.
test.describe('the command palette', () => {
  let daemon: DevDaemonProcess;
  test.beforeEach(async () => {
    daemon = await startDevDaemon();
  });
  test.afterEach(async () => {
    await daemon.stop();
  });

  async function open(page: Page) {
    await pointLocalAt(page, daemon.base);
    await page.goto('/');
    await expect(page.getByTestId('local-conn')).toHaveAttribute('data-state', 'connected');
    await page.keyboard.press('Control+K');
    const palette = page.getByRole('dialog', { name: 'Command palette' });
    await expect(palette).toBeVisible();
    return palette;
  }

  const runs = async () =>
    ((await daemon.get('requests')) as { type: string; params: Record<string, unknown> }[]).filter(
      (r) => r.type === 'plugins.run',
    );

  test('mod+K finds a session by its name and opens it', async ({ page }) => {
    const palette = await open(page);
    const field = palette.getByRole('combobox', { name: 'Search sessions, actions and tools' });
    await expect(field).toBeFocused();
    await field.fill('review');
    await expect(palette.getByRole('option').first()).toContainText('review');
    await page.keyboard.press('Enter');
    await expect(palette).toBeHidden();
    await expect(page.getByTestId('session-view')).toHaveAttribute('data-tab', 't_review');
  });

  test('runs a plugin command and lands its text and its audit warning', async ({ page }) => {
    const palette = await open(page);
    await palette.getByRole('combobox').fill('stamp a note');
    await expect(palette.getByRole('option', { name: /Stamp a note/ })).toHaveAttribute('aria-selected', 'true');
    await page.keyboard.press('Enter');
    await expect(palette).toBeHidden();
    await expect(page.getByText('Stamped.')).toBeVisible();
    await expect(page.getByText('The notes plugin could not record how this ended')).toBeVisible();
  });

  test('asks for a confirmed secret twice and sends it once', async ({ page }) => {
    const palette = await open(page);
    await palette.getByRole('combobox').fill('api token');
    await page.keyboard.press('Enter');
    const secret = palette.getByLabel('API token');
    await expect(secret).toHaveAttribute('type', 'password');
    await expect(palette.getByTestId('palette-crumb')).toHaveText('Set the API token · API token');
    const hint = palette.getByTestId('palette-hint');
    await secret.fill('first');
    await page.keyboard.press('Enter');
    await expect(hint).toContainText('Type it again.');
    await secret.fill('other');
    await page.keyboard.press('Enter');
    await expect(hint).toContainText('The two entries do not match. Start again.');
    // Nothing but the run that asked for the field went out.
    expect((await runs()).map((r) => r.params.inputs ?? null)).toEqual([null]);
    await secret.fill('s3cret');
    await page.keyboard.press('Enter');
    await secret.fill('s3cret');
    await page.keyboard.press('Enter');
    await expect(palette).toBeHidden();
    await expect(page.getByText('The token is stored.')).toBeVisible();
    expect((await runs()).map((r) => r.params.inputs ?? null)).toEqual([null, { token: 's3cret' }]);
  });
});
