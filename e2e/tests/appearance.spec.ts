import { type Page, expect, test } from '@playwright/test';
import { type ThemePack, defaultPack } from '../../web/src/theme/packs';

/** Puts entries into the page's local storage before any of its scripts run. */
async function storeBeforeLoad(page: Page, entries: Record<string, string>): Promise<void> {
  await page.addInitScript((stored) => {
    for (const [key, text] of Object.entries(stored)) localStorage.setItem(key, text);
  }, entries);
}

function rootProperty(page: Page, name: string): Promise<string> {
  return page.evaluate(
    (n) => getComputedStyle(document.documentElement).getPropertyValue(n).trim(),
    name,
  );
}

test('the root carries the compiled default theme and density, and the page uses the shipped fonts', async ({
  page,
}) => {
  await page.goto('/');
  await expect(page.getByRole('navigation', { name: 'Destinations' })).toBeVisible();
  const root = page.locator('html');
  await expect(root).toHaveAttribute('data-theme', 'nocturne');
  await expect(root).toHaveAttribute('data-appearance', 'dark');
  await expect(root).toHaveAttribute('data-density', 'airy');
  await expect(root).toHaveAttribute('data-glass', 'on');
  expect(await rootProperty(page, '--color-surface-base')).toBe('#161826');
  expect(await rootProperty(page, '--ramp-accent-500')).toBe('#978ae0');
  expect(await rootProperty(page, '--layout-sidebar-width')).toBe('272px');
  const body = await page.evaluate(() => {
    const style = getComputedStyle(document.body);
    return { font: style.fontFamily, colour: style.color };
  });
  expect(body.font).toContain('Inter Variable');
  expect(body.colour).toBe('rgb(233, 233, 237)');
  await page.evaluate(() => document.fonts.ready);
  const faces = await page.evaluate(() =>
    [...document.fonts].filter((f) => f.status === 'loaded').map((f) => f.family),
  );
  expect(faces.some((family) => family.includes('Inter Variable'))).toBe(true);
});

test('a stored appearance is in force from the first paint', async ({ page }) => {
  await storeBeforeLoad(page, {
    'tarvo.theme': 'rose-pine',
    'tarvo.density': 'dense',
    'tarvo.glass': 'off',
  });
  await page.goto('/');
  const root = page.locator('html');
  await expect(root).toHaveAttribute('data-theme', 'rose-pine');
  await expect(root).toHaveAttribute('data-density', 'dense');
  expect(await rootProperty(page, '--space-md')).toBe('6px');
  expect(await rootProperty(page, '--glass-blur-lg')).toBe('0px');
});

for (const { accent, theme, shown } of [
  { accent: '#336699', theme: 'custom', shown: '#336699' },
  { accent: 'rgb(145, 132, 217)', theme: 'nocturne', shown: '#9184d9' },
]) {
  test(`an imported pack with accent ${accent} gives ${theme} and the page starts`, async ({
    page,
  }) => {
    const errors: string[] = [];
    page.on('pageerror', (error) => errors.push(error.message));
    // Stored whole, as an older build would have kept it.
    await storeBeforeLoad(page, {
      'tarvo.theme': 'custom',
      'tarvo.theme.custom': JSON.stringify(customPackWith({ accent })),
    });
    await page.goto('/');
    await expect(page.getByRole('navigation', { name: 'Destinations' })).toBeVisible();
    await expect(page.locator('html')).toHaveAttribute('data-theme', theme);
    expect(await rootProperty(page, '--color-accent-primary')).toBe(shown);
    expect(errors).toEqual([]);
  });
}

test('Follow OS follows a change of the system colour scheme', async ({ page }) => {
  await page.emulateMedia({ colorScheme: 'dark' });
  await storeBeforeLoad(page, {
    'tarvo.theme': 'rose-pine',
    'tarvo.followOs': 'on',
  });
  await page.goto('/');
  const root = page.locator('html');
  await expect(root).toHaveAttribute('data-theme', 'rose-pine');
  await page.emulateMedia({ colorScheme: 'light' });
  await expect(root).toHaveAttribute('data-theme', 'light');
  await expect(root).toHaveAttribute('data-appearance', 'light');
  expect(await rootProperty(page, '--color-surface-base')).toBe('#faf4ed');
  await page.emulateMedia({ colorScheme: 'dark' });
  await expect(root).toHaveAttribute('data-theme', 'rose-pine');
  // The choice itself never changed.
  expect(await page.evaluate(() => localStorage.getItem('tarvo.theme'))).toBe('rose-pine');
});

test('without Follow OS the chosen pack stays whatever the system says', async ({ page }) => {
  await page.emulateMedia({ colorScheme: 'dark' });
  await storeBeforeLoad(page, { 'tarvo.theme': 'light' });
  await page.goto('/');
  const root = page.locator('html');
  await expect(root).toHaveAttribute('data-theme', 'light');
  await page.emulateMedia({ colorScheme: 'light' });
  await page.emulateMedia({ colorScheme: 'dark' });
  await expect(root).toHaveAttribute('data-theme', 'light');
});

/** The default pack as an import would store it, with its accent replaced. */
function customPackWith({ accent }: { accent: string }): ThemePack {
  const pack = structuredClone(defaultPack);
  pack.colors.accent.primary = accent;
  return { ...pack, id: 'custom', name: 'Imported' };
}
