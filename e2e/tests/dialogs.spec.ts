import { expect, test } from '@playwright/test';
import { openFixture } from '../fixtures/build';

test.beforeEach(async ({ page }) => {
  await openFixture(page, 'dialogs');
});

const focusedName = (page: import('@playwright/test').Page) =>
  page.evaluate(
    () =>
      document.activeElement?.getAttribute('aria-label') ??
      document.activeElement?.textContent ??
      '',
  );

test('a dialog closed with the mouse hands the focus back without a ring; with Escape, with one', async ({
  page,
}) => {
  const opener = page.getByRole('button', { name: 'Open settings' });
  await opener.click();
  const dialog = page.getByRole('dialog', { name: 'Settings' });
  await expect(dialog).toBeVisible();
  await expect(page.getByLabel('Name')).toBeFocused();
  await dialog.getByRole('button', { name: 'Close' }).click();
  await expect(dialog).toHaveCount(0);
  await expect(opener).toBeFocused();
  await expect(opener).toHaveAttribute('data-focus-restored', 'pointer');

  await page.keyboard.press('Enter');
  await expect(dialog).toBeVisible();
  await expect(opener).not.toHaveAttribute('data-focus-restored');
  await page.keyboard.press('Escape');
  await expect(dialog).toHaveCount(0);
  await expect(opener).toBeFocused();
  await expect(opener).not.toHaveAttribute('data-focus-restored');
});

test('Tab wraps inside the dialog and skips rows out of the tab order', async ({ page }) => {
  await page.getByRole('button', { name: 'Open settings' }).click();
  const order: string[] = [];
  for (let i = 0; i < 5; i++) {
    await page.keyboard.press('Tab');
    order.push(await focusedName(page));
  }
  expect(order).toEqual(['Delete…', 'Done', 'Close', 'Name', 'Delete…']);
  await page.getByLabel('Name').focus();
  await page.keyboard.press('Shift+Tab');
  expect(await focusedName(page)).toBe('Close');
  await page.keyboard.press('Shift+Tab');
  expect(await focusedName(page)).toBe('Done');
});

test('a confirmation over a dialog owns Escape, makes the dialog inert and returns the focus into it', async ({
  page,
}) => {
  await page.getByRole('button', { name: 'Open settings' }).click();
  const settings = page.getByRole('dialog', { name: 'Settings' });
  await settings.getByRole('button', { name: 'Delete…' }).click();
  const confirm = page.getByRole('dialog', { name: 'Delete it?' });
  await expect(confirm).toBeVisible();
  await expect(confirm.getByRole('button', { name: 'Cancel' })).toBeFocused();
  await expect(page.locator('[role="dialog"][aria-label="Settings"]')).toHaveAttribute('inert', '');

  // The covered layer takes no input: a press on its field neither focuses nor types there.
  await page.locator('input[aria-label="Name"]').click({ force: true });
  await page.keyboard.type('x');
  await expect(page.locator('input[aria-label="Name"]')).toHaveValue('');
  await expect(confirm).toBeVisible();

  await page.keyboard.press('Escape');
  await expect(confirm).toHaveCount(0);
  await expect(settings).toBeVisible();
  await expect(page.locator('[role="dialog"][aria-label="Settings"]')).not.toHaveAttribute('inert');
  await expect(settings.getByRole('button', { name: 'Delete…' })).toBeFocused();

  await page.keyboard.press('Escape');
  await expect(settings).toHaveCount(0);
  await expect(page.getByRole('button', { name: 'Open settings' })).toBeFocused();
});

test('Enter on a freshly opened confirmation dismisses it instead of confirming', async ({
  page,
}) => {
  await page.getByRole('button', { name: 'Open settings' }).click();
  await page.getByRole('button', { name: 'Delete…' }).click();
  await page.keyboard.press('Enter');
  await expect(page.getByRole('dialog', { name: 'Delete it?' })).toHaveCount(0);
  await expect(page.getByTestId('log')).toHaveText('');
});

test('a press on the scrim itself closes the dialog', async ({ page }) => {
  await page.getByRole('button', { name: 'Open settings' }).click();
  await page.mouse.click(5, 5);
  await expect(page.getByRole('dialog', { name: 'Settings' })).toHaveCount(0);
});
