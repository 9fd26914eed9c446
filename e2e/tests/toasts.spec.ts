import { expect, test } from '@playwright/test';
import { buildFixture, openFixture } from '../fixtures/build';

test.beforeAll(async () => {
  test.setTimeout(120_000);
  await buildFixture();
});

// The airy density: large spacing 12 px, popover width 300 px, touch target 44 px.
for (const { width, compact } of [
  { width: 1000, compact: false },
  { width: 600, compact: true },
]) {
  test(`a toast sits in the bottom-right corner at ${width} px wide${compact ? ', full width and lifted' : ''}`, async ({
    page,
  }) => {
    await page.setViewportSize({ width, height: 700 });
    await openFixture(page, 'toasts');
    await expect(page.getByRole('region', { name: 'Notifications' })).toHaveCount(0);
    await page.getByRole('button', { name: 'Copy' }).click();
    const toast = page
      .getByRole('region', { name: 'Notifications' })
      .getByRole('button', { name: /Copied/ });
    await expect(toast).toBeVisible();
    const box = await toast.boundingBox();
    if (!box) throw new Error('no toast drawn');
    expect(Math.round(box.x + box.width)).toBe(width - 12);
    expect(Math.round(box.width)).toBe(compact ? width - 24 : 300);
    expect(Math.round(box.y + box.height)).toBe(700 - 12 - (compact ? 44 : 0));
    const leftBorder = await toast.evaluate((el) => getComputedStyle(el).borderLeftWidth);
    expect(leftBorder).toBe('2px');
  });
}
