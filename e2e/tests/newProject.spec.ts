import { expect, test } from '@playwright/test';
import { existsSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { loggedRequests, useDevDaemon } from '../lib/devDaemon';

// A new project from the New session sheet against the development daemon with a fixture home:
// the daemon makes a real folder with an empty repository in its projects folder, and the sheet
// lands on the new workspace.

const daemon = useDevDaemon({ pointPage: true, fixtureHome: true });

test('"New project…" makes a real folder holding .git, and the sheet lands on it', async ({ page }) => {
  const folder = join(daemon.home!, 'projects', 'fresh-tool');
  await page.goto('/');
  await page.getByRole('button', { name: 'New session in demo' }).click();
  const sheet = page.getByRole('dialog', { name: 'New session' });
  await sheet.getByRole('button', { name: 'New project…' }).click();
  const dialog = page.getByRole('dialog', { name: 'New project' });
  const name = dialog.getByLabel('Name');
  await expect(name).toBeFocused();
  await name.fill('fresh-tool');
  await expect(dialog.getByTestId('new-project-folder')).toHaveText(folder);
  await name.press('Enter');
  await expect(dialog).toHaveCount(0);
  await expect(sheet.locator('.start-folder')).toHaveText(folder);
  expect(statSync(join(folder, '.git')).isDirectory()).toBe(true);
  expect((await loggedRequests(daemon, 'workspace.create')).map((r) => r.params)).toEqual([
    { name: 'fresh-tool', cwd: folder, init: { git: true } },
  ]);
  // The name is taken now: a second try is refused in the daemon's words, and the dialog stays.
  await sheet.getByRole('button', { name: 'New project…' }).click();
  await name.fill('fresh-tool');
  await dialog.getByRole('button', { name: 'Create' }).click();
  await expect(dialog.getByRole('alert')).toContainText('fresh-tool');
  await expect(name).toHaveValue('fresh-tool');
  expect(existsSync(folder)).toBe(true);
});
