import { expect, test } from '@playwright/test';

test('the built page renders in Chromium without the shell', async ({ page }) => {
  await page.goto('/');
  await expect(page.getByRole('navigation', { name: 'Destinations' })).toBeVisible();
  await expect(page.getByRole('complementary', { name: 'Sidebar' })).toBeVisible();
  await expect(page.getByTestId('device-name')).toHaveText('This device · Tarvo web client');
});
