import { expect, test, type Page } from '@playwright/test';
import { loggedRequests, useDevDaemon } from '../lib/devDaemon';

// The sidebar's views against the development daemon: Active, Projects or both (kept across a
// reload), a settled session leaving the inbox for the Settled view, and the Projects view
// hiding workspaces without sessions.

type Tree = { workspaces: Record<string, unknown>[] };

const daemon = useDevDaemon({ pointPage: true });

const sidebar = (page: Page) => page.getByRole('complementary', { name: 'Sidebar' });
const treeRow = (page: Page, tab: string) => page.locator(`[data-testid="session-row"][data-tab="${tab}"]`);
const activeRow = (page: Page, tab: string) => page.locator(`[data-testid="active-row"][data-tab="${tab}"]`);

test('the view switch shows one list or both, and the choice outlives a reload', async ({ page }) => {
  await page.goto('/');
  await expect(activeRow(page, 't_agent')).toBeVisible();
  await expect(treeRow(page, 't_shell')).toBeVisible();
  await expect(sidebar(page).getByRole('separator', { name: 'Resize the active list' })).toBeVisible();
  const views = sidebar(page).getByRole('group', { name: 'Sidebar view' });
  await views.getByRole('button', { name: 'Projects' }).click();
  await expect(page.getByTestId('active-section')).toHaveCount(0);
  await page.reload();
  await expect(treeRow(page, 't_shell')).toBeVisible();
  await expect(page.getByTestId('active-section')).toHaveCount(0);
  await sidebar(page).getByRole('group', { name: 'Sidebar view' }).getByRole('button', { name: 'Active' }).click();
  await expect(activeRow(page, 't_agent')).toBeVisible();
  await expect(treeRow(page, 't_shell')).toHaveCount(0);
});

test('a settled session leaves the inbox and is listed in the Settled view', async ({ page }) => {
  await page.goto('/');
  await activeRow(page, 't_review').click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Settle' }).click();
  await expect
    .poll(async () => (await loggedRequests(daemon, 'pane.settle')).some((r) => r.params.settled === true))
    .toBe(true);
  await expect(activeRow(page, 't_review')).toHaveCount(0);
  await expect(treeRow(page, 't_review')).toHaveCount(0);

  const inbox = sidebar(page).getByRole('group', { name: 'Inbox' });
  await inbox.getByRole('button', { name: 'Settled · 1' }).click();
  // A settled view of Split is the tree alone, with only the sections that have rows.
  await expect(page.getByTestId('active-section')).toHaveCount(0);
  await expect(treeRow(page, 't_review')).toBeVisible();
  await expect(treeRow(page, 't_shell')).toHaveCount(0);
  // Its third line says when the daemon removes it: the machine's default, an archive 7 days on.
  await expect(treeRow(page, 't_review').locator('.settled-removal')).toHaveText(/^\d{4}-\d\d-\d\d \d\d:\d\d · 6 days 23h · Archive$/);
  await page.screenshot({ path: test.info().outputPath('sidebar-settled.png') });
  await inbox.getByRole('button', { name: 'Snoozed · 0' }).click();
  await expect(sidebar(page).getByText('No snoozed sessions.')).toBeVisible();
  await inbox.getByRole('button', { name: 'Back to inbox' }).click();
  await expect(treeRow(page, 't_shell')).toBeVisible();
  await expect(treeRow(page, 't_review')).toHaveCount(0);
});

test('the Projects view hides workspaces without sessions once asked', async ({ page }) => {
  const tree = (await daemon.get('tree')) as Tree;
  tree.workspaces.push({ id: 'w_empty', name: 'scratch', cwd: '/home/dev/scratch', tabs: [] });
  await daemon.post('state', tree);
  await page.goto('/');
  const head = (name: string) => sidebar(page).locator('.workspace-name', { hasText: name });
  await expect(head('scratch')).toHaveCount(1);
  await sidebar(page).getByRole('group', { name: 'Sidebar view' }).getByRole('button', { name: 'Projects' }).click();
  await sidebar(page).getByRole('button', { name: 'Hide empty workspaces' }).click();
  await expect(head('scratch')).toHaveCount(0);
  await expect(head('notes')).toHaveCount(1);
  await sidebar(page).getByRole('button', { name: 'Show all workspaces' }).click();
  await expect(head('scratch')).toHaveCount(1);
});

test("the split's handle reads the Active list's drawn height, and follows it as sessions come", async ({ page }) => {
  await page.goto('/');
  await expect(activeRow(page, 't_agent')).toBeVisible();
  const handle = sidebar(page).getByRole('separator', { name: 'Resize the active list' });
  const drawn = () => page.locator('.sidebar-active').evaluate((e) => Math.round(e.getBoundingClientRect().height));
  const reads = async () => Number(await handle.getAttribute('aria-valuenow'));
  await expect.poll(async () => (await reads()) === (await drawn())).toBe(true);
  const before = await drawn();
  // One more agent session: the list grows by a row, and the handle says so.
  const tree = (await daemon.get('tree')) as Tree;
  const workspace = tree.workspaces.find((w) => (w.tabs as { id: string }[]).some((t) => t.id === 't_agent'))!;
  const tabs = workspace.tabs as { id: string; name?: string; panes: { id: string }[] }[];
  const agent = tabs.find((t) => t.id === 't_agent')!;
  tabs.push({ ...agent, id: 't_more', name: 'one more', panes: agent.panes.map((p) => ({ ...p, id: `${p.id}_more` })) });
  await daemon.post('state', tree);
  await expect(activeRow(page, 't_more')).toBeVisible();
  await expect.poll(drawn).toBeGreaterThan(before);
  await expect.poll(async () => (await reads()) === (await drawn())).toBe(true);
});
