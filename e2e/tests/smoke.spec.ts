import { expect, test } from '@playwright/test';

test('the built page renders in Chromium without the shell', async ({ page }) => {
  await page.goto('/');
  await expect(page.getByRole('heading', { name: 'Tarvo' })).toBeVisible();
  await expect(page.getByTestId('shell')).toHaveText('browser');
});
