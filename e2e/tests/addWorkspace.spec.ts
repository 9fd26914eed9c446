import { expect, test, type Page } from '@playwright/test';
import { loggedRequests, useDevDaemon } from '../lib/devDaemon';

// Add workspace against the development daemon: the folder names the workspace and the machine
// says what the folder carries; a create the daemon refuses keeps the sheet with its words, and
// one it takes closes the sheet and lands the new workspace in the tree.

const daemon = useDevDaemon({ pointPage: true });

const sheet = (page: Page) => page.getByRole('dialog', { name: 'Add workspace' });

test('a refused create keeps the sheet; the next one lands the workspace in the tree', async ({ page }) => {
  await page.goto('/');
  await page.getByRole('button', { name: 'Add workspace' }).click();
  const dialog = sheet(page);
  await dialog.getByLabel('Folder').fill('/home/dev/demo/');
  await expect(dialog.getByLabel('Name')).toHaveValue('demo');
  // The demo folder is a workspace already, and the machine reads what it carries.
  await expect(dialog.getByRole('region', { name: 'Detected' })).toContainText('CLAUDE.md');
  await dialog.getByRole('button', { name: 'Add workspace' }).click();
  await expect(dialog.getByRole('alert')).toHaveText('Already added as demo');

  await daemon.post('script', { refuse: { 'workspace.create': { code: 'forbidden', message: 'this device may not add workspaces' } } });
  await dialog.getByLabel('Folder').fill('/home/dev/api');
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
