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

// In a narrow sidebar, a row kept through the filter with a hold line: the row's hidden actions
// take no room, and the line keeps a few letters and its ellipsis rather than a sliver.
test('a filtered tree row in a narrow sidebar keeps its hold line legible', async ({ page }) => {
  await page.goto('/');
  await treeRow(page, 't_agent').click();
  await expect(page.getByTestId('session-view')).toHaveAttribute('data-tab', 't_agent');
  await daemon.post('pane', {
    pane_id: 'p_agent',
    set: {
      awaiting: {
        state: 'holding',
        children: [{ pane_id: 'p_review', title: 'review', status: 'running', attempt: 1, attached: true }],
      },
    },
  });
  await projects(page).getByRole('button', { name: /^Filter sessions by status/ }).click();
  await filterMenu(page).getByRole('menuitemcheckbox', { name: /^Idle \(/ }).click();
  await page.keyboard.press('Escape');
  await page.evaluate(() => document.documentElement.style.setProperty('--layout-sidebar-width', '236px'));
  const row = treeRow(page, 't_agent');
  await expect(row.locator('xpath=ancestor::li[1]')).toHaveClass(/is-filtered/);
  const hold = row.locator('.session-row-hold');
  await expect(hold).toHaveText('Waiting on 1 of 1 session');
  // Neither hovered nor focused: its actions hide.
  await page.mouse.move(0, 0);
  await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
  const actions = row.locator('xpath=ancestor::li[1]').locator('.session-row-actions');
  await expect.poll(() => actions.evaluate((e) => e.getBoundingClientRect().width)).toBe(0);
  const widths = await hold.evaluate((e) => ({
    shown: e.getBoundingClientRect().width,
    em: parseFloat(getComputedStyle(e).fontSize),
    ellipsis: getComputedStyle(e).textOverflow,
  }));
  expect(widths.shown).toBeGreaterThanOrEqual(4 * widths.em - 0.5);
  expect(widths.ellipsis).toBe('ellipsis');
  await page.screenshot({ path: test.info().outputPath('narrow-hold.png'), clip: { x: 0, y: 0, width: 320, height: 500 } });
});
