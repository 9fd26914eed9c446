import { expect, test, type Page } from '@playwright/test';
import { loggedRequests, useDevDaemon } from '../lib/devDaemon';

// Add workspace against the development daemon: the folder names the workspace and the machine
// says what the folder carries; a create the daemon refuses keeps the sheet with its words, and
// one it takes closes the sheet and lands the new workspace in the tree. The folder browser walks
// the daemon's real fixture home.

const daemon = useDevDaemon({ pointPage: true, fixtureHome: true });

const sheet = (page: Page) => page.getByRole('dialog', { name: 'Add workspace' });

test('a refused create keeps the sheet; the next one lands the workspace in the tree', async ({ page }) => {
  await page.goto('/');
  await page.getByRole('button', { name: 'Add workspace' }).click();
  const dialog = sheet(page);
  await dialog.getByLabel('Folder', { exact: true }).fill('/home/dev/demo/');
  await expect(dialog.getByLabel('Name')).toHaveValue('demo');
  // The demo folder is a workspace already, and the machine reads what it carries.
  await expect(dialog.getByRole('region', { name: 'Detected' })).toContainText('CLAUDE.md');
  await dialog.getByRole('button', { name: 'Add workspace' }).click();
  await expect(dialog.getByRole('alert')).toHaveText('Already added as demo');

  await daemon.post('script', { refuse: { 'workspace.create': { code: 'forbidden', message: 'this device may not add workspaces' } } });
  await dialog.getByLabel('Folder', { exact: true }).fill('/home/dev/api');
  await expect(dialog.getByLabel('Name')).toHaveValue('api');
  await dialog.getByRole('button', { name: 'Add workspace' }).click();
  await expect(dialog.getByRole('alert')).toHaveText('this device may not add workspaces');
  await expect(dialog).toBeVisible();

  await daemon.post('script', {});
  await dialog.getByRole('button', { name: 'Add workspace' }).click();
  await expect(dialog).toHaveCount(0);
  await expect(page.locator('.workspace-head .workspace-name', { hasText: 'api' })).toBeVisible();
  expect((await loggedRequests(daemon, 'workspace.create')).map((r) => r.params)).toEqual([
    { name: 'api', cwd: '/home/dev/api' },
    { name: 'api', cwd: '/home/dev/api' },
  ]);
});

test('walks the machine\'s folders to add a workspace, then finds the folder under Recent', async ({ page }) => {
  const home = daemon.home!;
  await page.goto('/');
  await page.getByRole('button', { name: 'Add workspace' }).click();
  const dialog = sheet(page);
  const rows = dialog.getByRole('group', { name: 'Folders' });
  await rows.getByRole('button', { name: /^projects/ }).click();
  await expect(rows.getByRole('button', { name: /^api/ })).toContainText('main');
  // The keyboard walks on: down to the next folder, Enter opens it.
  await rows.getByRole('button', { name: /^api/ }).focus();
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');
  await expect(dialog.getByLabel('Folder', { exact: true })).toHaveValue(`${home}/projects/site`);
  await expect(dialog.getByLabel('Name')).toHaveValue('site');
  await dialog.getByRole('button', { name: 'Add workspace' }).click();
  await expect(dialog).toHaveCount(0);
  await expect(page.locator('.workspace-head .workspace-name', { hasText: 'site' })).toBeVisible();
  expect((await loggedRequests(daemon, 'fs.list')).map((r) => r.params)).toEqual([
    {},
    { path: `${home}/projects` },
    { path: `${home}/projects/site` },
  ]);

  await page.getByRole('button', { name: 'Add workspace' }).click();
  const places = sheet(page).getByRole('navigation', { name: 'Places' });
  await places.getByRole('button', { name: 'site' }).click();
  await expect(sheet(page).getByLabel('Folder', { exact: true })).toHaveValue(`${home}/projects/site`);
  await expect(sheet(page).locator('.folder-browser-foot')).toContainText('in use: site');
});
