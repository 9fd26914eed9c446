import { expect, test, type Page } from '@playwright/test';
import { loggedRequests, useDevDaemon } from '../lib/devDaemon';

// Move to project against the development daemon: one "tab.move" moves the whole tab to the
// other workspace, its panes still running, and the moved session stays selected there.

type Tree = { workspaces: { id: string; tabs: { id: string }[] }[] };

const daemon = useDevDaemon({ pointPage: true });
const activeRow = (page: Page, tab: string) => page.locator(`[data-testid="active-row"][data-tab="${tab}"]`);

test('Move to project sends one tab.move and the session stays selected in its new workspace', async ({ page }) => {
  await page.goto('/');
  await activeRow(page, 't_agent').click();
  await expect(activeRow(page, 't_agent')).toHaveAttribute('aria-current', 'true');
  await activeRow(page, 't_agent').click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Move to project…' }).click();
  const dialog = page.getByRole('dialog', { name: 'Move agent to another project' });
  const search = dialog.getByRole('combobox', { name: 'Search projects' });
  await expect(search).toBeFocused();
  await expect(dialog.getByRole('option', { name: /demo · .*, current$/ })).toHaveAttribute('aria-disabled', 'true');
  await search.fill('not');
  await search.press('Enter');
  await expect(dialog.getByText('Agent · claude')).toBeVisible();
  await dialog.getByRole('button', { name: 'Move', exact: true }).click();
  await expect(dialog).toBeHidden();

  expect((await loggedRequests(daemon, 'tab.move')).map((r) => r.params)).toEqual([{ tab_id: 't_agent', workspace_id: 'w_notes' }]);
  const tree = (await daemon.get('tree')) as Tree;
  expect(tree.workspaces.find((w) => w.tabs.some((t) => t.id === 't_agent'))?.id).toBe('w_notes');
  await expect(activeRow(page, 't_agent')).toHaveAttribute('aria-current', 'true');
});
