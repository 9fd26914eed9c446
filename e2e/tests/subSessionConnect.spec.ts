import { expect, test, type Page } from '@playwright/test';
import { loggedRequests, useDevDaemon } from '../lib/devDaemon';

// "Connect as sub-session…" against the development daemon: the picker names its purpose, a pick
// sends "pane.link.connect" with the child and its parent, and the link shows on the child's
// row; a daemon without the feature offers no entry.

const daemon = useDevDaemon({ pointPage: true });

const activeRow = (page: Page, tab: string) => page.locator(`[data-testid="active-row"][data-tab="${tab}"]`);

test('"Connect as sub-session…" links the picked session below this one', async ({ page }) => {
  await page.goto('/');
  await activeRow(page, 't_agent').click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Connect as sub-session…' }).click();
  const dialog = page.getByRole('dialog', { name: 'agent gets a sub-session' });
  await expect(dialog).toContainText('Links it below this session; no wait, nothing is held');
  const field = dialog.getByRole('combobox', { name: 'Find a session' });
  await field.fill('rev');
  await field.press('Enter');
  await expect(dialog).toBeHidden();
  expect((await loggedRequests(daemon, 'pane.link.connect')).map((r) => r.params)).toEqual([
    { pane_id: 'p_review', parent_pane_id: 'p_agent' },
  ]);
  // Once linked, the same pick is disabled with its reason.
  await activeRow(page, 't_agent').click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Connect as sub-session…' }).click();
  await expect(dialog).toContainText('already a sub-session of this session');
});

test('a daemon that does not link sessions offers no entry', async ({ page }) => {
  await daemon.post('script', { helloResult: { features: ['devdaemon'] } });
  await page.goto('/');
  await activeRow(page, 't_agent').click({ button: 'right' });
  await expect(page.getByRole('menuitem', { name: 'Wait for…' })).toBeVisible();
  await expect(page.getByRole('menuitem', { name: 'Connect as sub-session…' })).toHaveCount(0);
});
