import { expect, test, type Page } from '@playwright/test';
import { loggedRequests, useDevDaemon } from '../lib/devDaemon';

// A workspace's settings against the development daemon: opened from its section's gear, Save
// sends one update of the changed fields only and the tree shows the result; a delete the
// daemon confirms takes the section away.

const daemon = useDevDaemon({ pointPage: true, fixtureHome: true });

const sheet = (page: Page) => page.getByRole('dialog', { name: 'Workspace settings demo' });

test('Save sends one update of the changed fields, then the rename', async ({ page }) => {
  await page.goto('/');
  await page.getByRole('button', { name: 'Workspace settings demo' }).click();
  const dialog = sheet(page);
  await expect(dialog.getByLabel('Workspace name')).toBeFocused();
  await dialog.getByRole('switch', { name: 'Needs a GPU' }).click();
  await dialog.getByLabel('Workspace name').fill('demo app');
  await dialog.getByRole('button', { name: 'Save' }).click();
  await expect(dialog).toHaveCount(0);
  await expect(page.locator('.workspace-head .workspace-name', { hasText: 'demo app' })).toBeVisible();
  expect((await loggedRequests(daemon, 'workspace.update')).map((r) => r.params)).toEqual([
    { workspace_id: 'w_demo', needs_gpu: true },
  ]);
  expect((await loggedRequests(daemon, 'workspace.rename')).map((r) => r.params)).toEqual([
    { workspace_id: 'w_demo', name: 'demo app' },
  ]);
});

test('a delete the daemon confirms takes the section away', async ({ page }) => {
  await page.goto('/');
  const head = page.locator('.workspace-head', { hasText: 'notes' });
  await head.click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Workspace settings' }).click();
  const dialog = page.getByRole('dialog', { name: 'Workspace settings notes' });
  // notes is shared: it is deleted on its machine from that machine's row, asked first.
  await dialog.getByRole('button', { name: /^Delete workspace on / }).click();
  const ask = page.getByRole('dialog', { name: /^Delete workspace notes on .*\?$/ });
  await expect(ask).toContainText('Its 2 sessions end and their panes close. This cannot be undone.');
  await ask.getByRole('button', { name: /^Delete workspace notes on / }).click();
  await expect(dialog).toHaveCount(0);
  await expect(page.locator('.workspace-head .workspace-name', { hasText: 'notes' })).toHaveCount(0);
});

test('an icon picked in the settings shows in the sidebar', async ({ page }) => {
  const home = daemon.home!;
  const tree = (await daemon.get('tree')) as { workspaces: Record<string, unknown>[] };
  await daemon.post('state', {
    ...tree,
    workspaces: [...tree.workspaces, { id: 'w_site', name: 'site', cwd: `${home}/projects/site`, tabs: [] }],
  });
  await page.goto('/');
  const head = page.locator('.workspace-head', { hasText: 'site' });
  await expect(head.locator('img.project-icon')).toHaveCount(0);
  await page.getByRole('button', { name: 'Workspace settings site' }).click();
  const dialog = page.getByRole('dialog', { name: 'Workspace settings site' });
  await dialog.getByRole('button', { name: 'Choose file' }).click();
  const rows = dialog.getByRole('group', { name: 'Folders' });
  // It opens on the folder holding the project folder, that row marked as the one chosen.
  await expect(rows.getByRole('button', { name: /^site/ })).toHaveAttribute('aria-pressed', 'true');
  await rows.getByRole('button', { name: /^site/ }).click();
  await rows.getByRole('button', { name: /^public/ }).click();
  await rows.getByRole('button', { name: /^logo\.png/ }).click();
  await expect(dialog.getByText('public/logo.png')).toBeVisible();
  await dialog.getByRole('button', { name: 'Save' }).click();
  await expect(dialog).toHaveCount(0);
  await expect(head.locator('img.project-icon')).toHaveAttribute('src', /^data:image\/png;base64,/);
  expect((await loggedRequests(daemon, 'workspace.update')).map((r) => r.params)).toEqual([
    { workspace_id: 'w_site', icon_path: 'public/logo.png' },
  ]);
});
