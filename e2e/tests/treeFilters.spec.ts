import { expect, test, type Page } from '@playwright/test';
import { useDevDaemon } from '../lib/devDaemon';

// The project tree's status filter against the development daemon, with trees that carry an
// agent observed inside a terminal and the programs' own states: hiding Idle leaves the quiet
// rows out (the open one stays, marked), a terminal whose program asks for the person shows
// through it, and an observed agent's program state is what its rows say.

type Pane = Record<string, unknown> & { id: string };
type Tree = { workspaces: { id: string; tabs: { id: string; panes: Pane[] }[] }[] };

const daemon = useDevDaemon({ pointPage: true });

const projects = (page: Page) => page.locator('.sidebar-projects');
const treeRow = (page: Page, tab: string) =>
  projects(page).locator(`[data-testid="session-row"][data-tab="${tab}"]`);
const activeRow = (page: Page, tab: string) => page.locator(`[data-testid="active-row"][data-tab="${tab}"]`);
const filterMenu = (page: Page) => page.getByRole('menu', { name: 'Session status filter' });

/** Changes some panes of the daemon's tree and pushes it. */
async function editPanes(edits: Record<string, Record<string, unknown>>) {
  const tree = (await daemon.get('tree')) as Tree;
  for (const w of tree.workspaces)
    for (const t of w.tabs) t.panes = t.panes.map((p) => (edits[p.id] ? { ...p, ...edits[p.id] } : p));
  await daemon.post('state', tree);
}

test('hiding Idle in the tree keeps the open row marked and a waiting program in view', async ({ page }) => {
  await page.goto('/');
  await treeRow(page, 't_review').click();
  await expect(page.getByTestId('session-view')).toHaveAttribute('data-tab', 't_review');

  await projects(page).getByRole('button', { name: /^Filter sessions by status/ }).click();
  // Every quiet row counts, the open one excepted.
  await filterMenu(page).getByRole('menuitemcheckbox', { name: 'Idle (5)' }).click();
  await page.keyboard.press('Escape');
  await expect(projects(page).locator('[data-testid="session-row"]')).toHaveCount(1);
  await expect(treeRow(page, 't_review').locator('xpath=ancestor::li[1]')).toHaveClass(/is-filtered/);
  await expect(projects(page).getByLabel('1 of 6 sessions shown')).toHaveText('1 of 6');

  // The notes shell's program asks for the person: it shows through the filter.
  await editPanes({ p_notes: { program_status: { state: 'blocked' } } });
  await expect(treeRow(page, 't_notes')).toBeVisible();
  await expect(treeRow(page, 't_notes').locator('.state-dot')).toHaveAttribute('data-state', 'waiting');

  // An agent observed in the shell, its program working: a working row in both lists, named as
  // the vendor's session inside a terminal.
  await editPanes({ p_shell: { agent: { vendor: 'claude', observed: true }, program_status: { state: 'working' } } });
  await expect(treeRow(page, 't_shell')).toBeVisible();
  await expect(activeRow(page, 't_shell')).toContainText('Claude in terminal');
  await expect(activeRow(page, 't_shell').locator('.state-dot')).toHaveAttribute('data-state', 'working');
  await expect(treeRow(page, 't_agent')).toHaveCount(0);
});
