import { type Page, expect, test } from '@playwright/test';
import { buildFixture, openFixture } from '../fixtures/build';

test.beforeAll(async () => {
  test.setTimeout(120_000);
  await buildFixture();
});

test.beforeEach(async ({ page }) => {
  await openFixture(page, 'controls');
});

const log = (page: Page) => page.getByTestId('log');

test('the select opens on its value, walks past refused rows and picks with the keyboard', async ({
  page,
}) => {
  const select = page.getByRole('combobox', { name: 'Model' });
  await select.focus();
  await page.keyboard.press('ArrowDown');
  await expect(select).toHaveAttribute('aria-expanded', 'true');
  await expect(select).toHaveAttribute('aria-activedescendant', 'model-option-0');
  await page.keyboard.press('ArrowDown');
  await expect(select).toHaveAttribute('aria-activedescendant', 'model-option-2');
  await page.keyboard.press('End');
  await expect(select).toHaveAttribute('aria-activedescendant', 'model-option-3');
  await page.keyboard.press('Enter');
  await expect(select).toHaveAttribute('aria-expanded', 'false');
  await expect(select).toBeFocused();
  await expect(select).toHaveAttribute('data-value', 'risky');
  await expect(select).toContainText('caution');
  // Picking the value again reports nothing; Escape closes without a change.
  await page.keyboard.press('Enter');
  await page.keyboard.press('Enter');
  await page.keyboard.press('Space');
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('Escape');
  await expect(select).toHaveAttribute('aria-expanded', 'false');
  await expect(log(page)).toHaveText('model:risky');
});

test('the segmented control is one tab stop whose arrows select, never a placeholder', async ({
  page,
}) => {
  const group = page.getByRole('radiogroup', { name: 'Density' });
  await group.getByRole('radio', { name: 'dense' }).focus();
  await page.keyboard.press('ArrowRight');
  await expect(group.getByRole('radio', { name: 'airy' })).toBeFocused();
  await expect(group.getByRole('radio', { name: 'airy' })).toHaveAttribute('aria-checked', 'true');
  await page.keyboard.press('ArrowRight');
  await expect(group.getByRole('radio', { name: 'dense' })).toHaveAttribute('aria-checked', 'true');
  await page.keyboard.press('ArrowLeft');
  await expect(log(page)).toHaveText('density:airy,density:dense,density:airy');
  await expect(group.getByRole('radio', { name: 'roomy' })).toHaveAttribute(
    'title',
    'Placeholder: roomy (#2295)',
  );
});

test('the switch flips once on Space and on Enter', async ({ page }) => {
  const toggle = page.getByRole('switch', { name: 'Glass' });
  await toggle.focus();
  await page.keyboard.press('Space');
  await expect(toggle).toHaveAttribute('aria-checked', 'true');
  await page.keyboard.press('Enter');
  await expect(toggle).toHaveAttribute('aria-checked', 'false');
  await expect(log(page)).toHaveText('glass:true,glass:false');
});

test('the slider commits a keyboard step at once and a drag once, on release', async ({ page }) => {
  const slider = page.getByRole('slider', { name: 'Strength' });
  await slider.focus();
  await page.keyboard.press('ArrowRight');
  await expect(log(page)).toHaveText('commit:40');
  const box = await slider.boundingBox();
  if (!box) throw new Error('no slider');
  await page.mouse.move(box.x + box.width * 0.5, box.y + box.height / 2);
  await page.mouse.down();
  for (let i = 1; i <= 5; i++)
    await page.mouse.move(box.x + box.width * (0.5 + i * 0.08), box.y + box.height / 2);
  await page.mouse.up();
  await expect(log(page)).toHaveText(/^commit:40,commit:\d+$/);
  const text = await log(page).textContent();
  expect(Number(text?.split(':').pop())).toBeGreaterThan(40);
});

test('the inline editor sends one submit for two quick Enters and keeps a refused name open', async ({
  page,
}) => {
  await page.getByRole('button', { name: 'Rename main' }).click();
  const field = page.getByRole('textbox');
  await expect(field).toBeFocused();
  await page.keyboard.type('bad');
  await page.keyboard.press('Enter');
  await page.keyboard.press('Enter');
  const alert = page.getByRole('alert');
  await expect(alert).toHaveText(`${'x'.repeat(159)}…`);
  await expect(field).toHaveValue('bad');
  await expect(field).toHaveAttribute('aria-invalid', 'true');
  await expect(field).toBeFocused();
  await expect(log(page)).toHaveText('submit:bad');
  await page.keyboard.press('Control+a');
  await page.keyboard.type('good');
  await page.keyboard.press('Enter');
  await expect(page.getByRole('button', { name: 'Rename good' })).toBeVisible();
  await page.getByRole('button', { name: 'Rename good' }).click();
  await page.keyboard.press('Escape');
  await expect(page.getByRole('button', { name: 'Rename good' })).toBeVisible();
});

test('a roving selection is entered on its checked row and the arrows select as they walk', async ({
  page,
}) => {
  const themes = page.getByRole('radiogroup', { name: 'Theme' });
  const after = page.getByRole('button', { name: 'After the themes' });
  await after.focus();
  await page.keyboard.press('Shift+Tab');
  await expect(themes.getByRole('radio', { name: 'Paper' })).toBeFocused();
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  const dusk = themes.getByRole('radio', { name: 'Dusk' });
  await expect(dusk).toBeFocused();
  await expect(dusk).toHaveAttribute('aria-checked', 'true');
  await page.keyboard.press('Tab');
  await expect(after).toBeFocused();
  await page.keyboard.press('Shift+Tab');
  await expect(dusk).toBeFocused();
  await page.keyboard.press('End');
  await expect(themes.getByRole('radio', { name: 'Moss' })).toBeFocused();
  await expect(log(page)).toHaveText('theme:Moss,theme:Dusk,theme:Moss');
});
