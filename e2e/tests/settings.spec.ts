import { expect, test } from '@playwright/test';
import { pointLocalAt, useDevDaemon } from '../lib/devDaemon';

// The settings screen in Chromium against the development daemon: mod+, opens it on Appearance
// with the sidebar turned into its navigation and the session kept behind it, Escape leaves, and
// the palette's "Settings · Keybindings" lands on that page.
test.describe('the settings screen', () => {
  const daemon = useDevDaemon();

  test('mod+, toggles it, Escape leaves it, the palette opens a section', async ({ page }) => {
    await pointLocalAt(page, daemon.base);
    await page.goto('/');
    await expect(page.getByTestId('local-conn')).toHaveAttribute('data-state', 'connected');
    const selection = page.getByTestId('selection');
    await expect(selection).toBeVisible();

    await page.keyboard.press('Control+,');
    const screen = page.getByRole('region', { name: 'Settings' });
    await expect(screen.locator('[data-panel="appearance"]')).toBeVisible();
    await expect(page.getByRole('button', { name: /Back to sessions/ })).toBeVisible();
    // The session screen stays mounted, out of sight.
    await expect(selection).toBeHidden();
    await expect(page.locator('[data-rail="settings"]')).toHaveAttribute('aria-current', 'page');
    // Nothing on the screen reaches past the window: the page itself never scrolls.
    expect(await page.evaluate(() => document.documentElement.scrollHeight <= innerHeight)).toBe(true);

    await page.keyboard.press('Control+,');
    await expect(screen).toBeHidden();
    await expect(selection).toBeVisible();

    await page.keyboard.press('Control+,');
    await expect(screen).toBeVisible();
    await page.keyboard.press('Escape');
    await expect(screen).toBeHidden();

    await page.keyboard.press('Control+K');
    const palette = page.getByRole('dialog', { name: 'Command palette' });
    await palette.getByRole('combobox').fill('settings · keyb');
    await expect(palette.getByRole('option', { name: /Settings · Keybindings/ })).toHaveAttribute('aria-selected', 'true');
    await page.keyboard.press('Enter');
    await expect(screen.locator('[data-panel="keybindings"]')).toBeVisible();
    await page.getByRole('button', { name: /Back to sessions/ }).click();
    await expect(screen).toBeHidden();
  });
});
