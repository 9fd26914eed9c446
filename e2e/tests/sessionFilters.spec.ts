import { expect, test, type Page } from '@playwright/test';
import { useDevDaemon } from '../lib/devDaemon';

// The Active list's filters against the development daemon: hiding a status or a workspace
// leaves rows out and says so when none is left, a session that comes to need the person shows
// through the filter, and the choice outlives a reload.

type Pane = { id: string; agent?: Record<string, unknown> };
type Tree = { workspaces: { id: string; tabs: { id: string; panes: Pane[] }[] }[] };

const daemon = useDevDaemon({ pointPage: true });

const section = (page: Page) => page.getByTestId('active-section');
const activeRow = (page: Page, tab: string) => page.locator(`[data-testid="active-row"][data-tab="${tab}"]`);
const filterButton = (page: Page) => section(page).getByRole('button', { name: /^Filter sessions by status/ });
const filterMenu = (page: Page) => page.getByRole('menu', { name: 'Session status filter' });

async function setTurn(paneId: string, turn: string) {
  const tree = (await daemon.get('tree')) as Tree;
  const pane = tree.workspaces.flatMap((w) => w.tabs.flatMap((t) => t.panes)).find((p) => p.id === paneId);
  if (pane?.agent === undefined) throw new Error(`no agent pane ${paneId}`);
  pane.agent.turn = turn;
  await daemon.post('state', tree);
}

test('hiding Idle leaves the quiet sessions out until one needs the person', async ({ page }) => {
  await page.goto('/');
  await expect(activeRow(page, 't_agent')).toBeVisible();
  await expect(activeRow(page, 't_review')).toBeVisible();

  await filterButton(page).click();
  const menu = filterMenu(page);
  await menu.getByRole('menuitemcheckbox', { name: 'Idle (2)' }).click();
  // The menu stays open while ticking.
  await expect(menu.getByRole('menuitemcheckbox', { name: 'Idle (2)' })).toHaveAttribute('aria-checked', 'false');
  await page.keyboard.press('Escape');
  await expect(menu).toBeHidden();

  await expect(section(page).locator('.active-empty')).toHaveText('No sessions to show. Hidden by the status filter: Idle.');
  await expect(section(page).getByLabel('0 of 2 sessions shown')).toHaveText('0 of 2');
  await expect(filterButton(page)).toHaveAttribute('aria-label', /hiding Idle/);

  // A permission prompt makes the session need the person: it shows through the filter.
  await setTurn('p_agent', 'awaiting_permission');
  await expect(activeRow(page, 't_agent')).toBeVisible();
  await expect(activeRow(page, 't_review')).toHaveCount(0);

  // The choice is this device's: it holds across a reload.
  await setTurn('p_agent', 'idle');
  await page.reload();
  await expect(section(page).locator('.active-empty')).toHaveText('No sessions to show. Hidden by the status filter: Idle.');
  await filterButton(page).click();
  await filterMenu(page).getByRole('menuitem', { name: 'Show every status' }).click();
  await expect(activeRow(page, 't_agent')).toBeVisible();
  await expect(activeRow(page, 't_review')).toBeVisible();
});

test('a workspace ticked off hides its sessions, found through the menu search', async ({ page }) => {
  await page.goto('/');
  await expect(activeRow(page, 't_review')).toBeVisible();
  await filterButton(page).click();
  const menu = filterMenu(page);
  await menu.getByRole('searchbox', { name: 'Find a workspace' }).fill('not');
  await expect(menu.getByRole('menuitemcheckbox', { name: 'demo (1)' })).toHaveCount(0);
  await menu.getByRole('menuitemcheckbox', { name: 'notes (1)' }).click();
  await expect(activeRow(page, 't_review')).toHaveCount(0);
  await expect(activeRow(page, 't_agent')).toBeVisible();
  await expect(menu.getByRole('menuitem', { name: 'Show all workspaces' })).toBeVisible();
  await page.keyboard.press('Escape');
  await page.keyboard.press('Escape');
  await expect(filterButton(page)).toHaveAttribute('aria-label', /hiding the workspace notes$/);
  await expect(section(page).getByLabel('1 of 2 sessions shown')).toBeVisible();
});
