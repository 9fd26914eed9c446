import { type Locator, type Page, test as base, expect } from '@playwright/test';
import { buildFixture, openFixture } from '../fixtures/build';

const test = base.extend<{ scenario: string }>({ scenario: ['menus', { option: true }] });

test.beforeAll(async () => {
  test.setTimeout(120_000);
  await buildFixture();
});

test.beforeEach(async ({ page, scenario }) => {
  await page.setViewportSize({ width: 800, height: 600 });
  // The web view's own menu and external links run in a page that has the shell's bindings.
  if (scenario === 'webview-menu') await page.addInitScript(fakeShell);
  await openFixture(page, scenario);
});

/** Stands in for the shell's bindings: records every command and keeps a clipboard. */
function fakeShell() {
  const page = window as unknown as {
    calls: { command: string; args: unknown }[];
  };
  let clipboard = ' feature';
  page.calls = [];
  (window as unknown as { __TARVO_IPC__: unknown }).__TARVO_IPC__ = {
    invoke: async (command: string, args: { text?: string }) => {
      page.calls.push({ command, args });
      if (command === 'plugin:clipboard-manager|read_text') return clipboard;
      if (command === 'plugin:clipboard-manager|write_text') clipboard = args.text ?? '';
      return null;
    },
    invokeRaw: async () => null,
    listen: () => 0,
    unlisten: () => {},
  };
}

const shellCalls = (page: Page, command: string) =>
  page.evaluate(
    (name) =>
      (window as unknown as { calls: { command: string; args: unknown }[] }).calls
        .filter((call) => call.command === name)
        .map((call) => call.args),
    command,
  );

/** Right-clicks an element and says whether the web view's own menu was refused. */
async function rightClick(page: Page, target: Locator) {
  await page.evaluate(() => {
    const seen = window as unknown as { refused?: boolean };
    delete seen.refused;
    window.addEventListener(
      'contextmenu',
      (event) => {
        seen.refused = event.defaultPrevented;
      },
      { once: true },
    );
  });
  await target.click({ button: 'right' });
  return page.evaluate(() => (window as unknown as { refused?: boolean }).refused);
}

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

test.describe('the web view menu and external links', () => {
  test.use({ scenario: 'webview-menu' });

  test('the root menu refuses the web view menu: plain words get only Inspect, which opens the tools', async ({
    page,
  }) => {
    expect(await rightClick(page, page.getByText('Plain words'))).toBe(true);
    const menu = page.getByRole('menu', { name: 'Inspect' });
    await expect(menu.getByRole('menuitem')).toHaveText(['Inspect']);
    await page.keyboard.press('Enter');
    await expect(menu).toHaveCount(0);
    expect(await shellCalls(page, 'toggle_devtools')).toHaveLength(1);
  });

  test('the root menu gives a text field Copy and Paste that work on its selection and caret', async ({
    page,
  }) => {
    const field = page.getByLabel('Branch');
    await field.click();
    await page.keyboard.press('End');
    await page.keyboard.press('Shift+ArrowLeft');
    await page.keyboard.press('Shift+ArrowLeft');
    expect(await rightClick(page, field)).toBe(true);
    const menu = page.getByRole('menu', { name: 'Edit' });
    await menu.getByRole('menuitem', { name: 'Copy' }).click();
    expect(await shellCalls(page, 'plugin:clipboard-manager|write_text')).toEqual([{ text: 'in' }]);

    await field.click();
    await page.keyboard.press('End');
    await rightClick(page, field);
    await menu.getByRole('menuitem', { name: 'Paste' }).click();
    await expect(field).toHaveValue('mainin');
    await expect(field).toBeFocused();
  });

  test('the root menu ignores a terminal pane and a surface that opened its own menu', async ({
    page,
  }) => {
    expect(await rightClick(page, page.getByText('terminal', { exact: true }))).toBe(false);
    await expect(page.getByRole('menu')).toHaveCount(0);
    expect(await rightClick(page, page.getByText('session row'))).toBe(true);
    await expect(page.getByRole('menu')).toHaveCount(1);
    await expect(page.getByRole('menu', { name: 'Row actions' }).getByRole('menuitem')).toHaveText([
      'Rename',
      'Inspect',
    ]);
  });

  test('an external link opens through the link service on a primary and a middle click, never in the page', async ({
    page,
    context,
  }) => {
    const popups: string[] = [];
    context.on('page', (opened) => popups.push(opened.url()));
    const start = page.url();
    const link = page.getByRole('link', { name: 'the docs' });
    await expect(link).toHaveAttribute('target', '_blank');
    await expect(link).toHaveAttribute('rel', 'noopener noreferrer');
    await link.click();
    await link.click({ button: 'middle' });
    await expect
      .poll(() => shellCalls(page, 'plugin:opener|open_url'))
      .toEqual([{ url: 'https://example.com/docs' }, { url: 'https://example.com/docs' }]);
    expect(page.url()).toBe(start);
    expect(popups).toEqual([]);

    await link.click({ button: 'right' });
    const menu = page.getByRole('menu', { name: 'Link actions' });
    await menu.getByRole('menuitem', { name: 'Copy link' }).click();
    await expect(page.getByText('Link copied')).toBeVisible();
    expect(await shellCalls(page, 'plugin:clipboard-manager|write_text')).toEqual([
      { text: 'https://example.com/docs' },
    ]);
    await link.click({ button: 'right' });
    await menu.getByRole('menuitem', { name: 'Open' }).click();
    await expect
      .poll(async () => (await shellCalls(page, 'plugin:opener|open_url')).length)
      .toBe(3);
  });
});
