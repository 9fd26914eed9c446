import { type Page, expect, test } from '@playwright/test';
import { openFixture } from '../fixtures/build';

test.beforeEach(async ({ page }) => {
  await page.setViewportSize({ width: 800, height: 600 });
  await openFixture(page, 'menus');
});

async function menuBox(page: Page) {
  const box = await page.getByRole('menu').boundingBox();
  if (!box) throw new Error('no menu drawn');
  return box;
}

const MARGIN = 8; // the airy density's medium spacing

test('a menu opened near the right edge opens to the left of the pointer, inside the window', async ({
  page,
}) => {
  await page.mouse.click(790, 100, { button: 'right' });
  const box = await menuBox(page);
  expect(box.x + box.width).toBeLessThanOrEqual(800 - MARGIN);
  expect(Math.round(box.x + box.width)).toBe(790);
  expect(Math.round(box.y)).toBe(100);
});

test('a menu opened near the bottom edge opens upwards; in open space it opens at the pointer', async ({
  page,
}) => {
  await page.mouse.click(100, 590, { button: 'right' });
  let box = await menuBox(page);
  expect(Math.round(box.y + box.height)).toBe(590);
  await page.keyboard.press('Escape');
  await page.mouse.click(200, 150, { button: 'right' });
  box = await menuBox(page);
  expect([Math.round(box.x), Math.round(box.y)]).toEqual([200, 150]);
});

test('the keyboard walks reachable rows, skips an unexplained disabled one, and Escape closes', async ({
  page,
}) => {
  await page.getByRole('button', { name: 'Counter' }).focus();
  await page.mouse.click(300, 300, { button: 'right' });
  const menu = page.getByRole('menu', { name: 'Session actions' });
  await expect(menu.getByRole('menuitem', { name: 'Rename' })).toBeFocused();
  await page.keyboard.press('ArrowDown');
  const move = menu.getByRole('menuitem', { name: 'Move' });
  await expect(move).toBeFocused();
  await expect(move).toHaveAccessibleDescription('Only one workspace is open.');
  await page.keyboard.press('Enter');
  await expect(menu).toBeVisible();
  await page.keyboard.press('ArrowDown');
  await expect(menu.getByRole('menuitem', { name: 'Delete' })).toBeFocused();
  await page.keyboard.press('ArrowDown');
  await expect(menu.getByRole('menuitem', { name: 'Rename' })).toBeFocused();
  await page.keyboard.press('End');
  await page.keyboard.press('Enter');
  await expect(menu).toHaveCount(0);
  await expect(page.getByTestId('log')).toHaveText('delete');

  await page.mouse.click(300, 300, { button: 'right' });
  await page.keyboard.press('Escape');
  await expect(menu).toHaveCount(0);
});

test('a press outside closes the menu', async ({ page }) => {
  await page.mouse.click(300, 300, { button: 'right' });
  await expect(page.getByRole('menu')).toBeVisible();
  await page.mouse.click(600, 500);
  await expect(page.getByRole('menu')).toHaveCount(0);
});

test('a checklist stays open while boxes are ticked; the press that closes it acts on nothing else', async ({
  page,
}) => {
  await page.getByRole('button', { name: 'Columns' }).click();
  const menu = page.getByRole('menu', { name: 'Columns' });
  await menu.getByRole('menuitemcheckbox', { name: 'Show cache' }).click();
  await expect(menu).toBeVisible();
  await expect(menu.getByRole('menuitemcheckbox', { name: 'Show cache' })).toHaveAttribute(
    'aria-checked',
    'true',
  );
  await expect(page.getByTestId('checked')).toHaveText('tokens cache');
  await page.getByRole('button', { name: 'Counter' }).click();
  await expect(menu).toHaveCount(0);
  await expect(page.getByTestId('log')).toHaveText('');
  await page.getByRole('button', { name: 'Counter' }).click();
  await expect(page.getByTestId('log')).toHaveText('counter');
});
