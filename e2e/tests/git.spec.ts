import { expect, test, type Page } from '@playwright/test';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { loggedRequests, useDevDaemon } from '../lib/devDaemon';

// Git in the app against the development daemon on a real repository made for the test: the
// menu's actions come back in git's own words, the branch picker follows the checkout, a
// worktree pane acts on its own checkout, and the sheet reads the working tree and the history.

const daemon = useDevDaemon({ pointPage: true });

interface Fixture {
  repo: string;
  worktree: string;
}

const sidebar = (page: Page) => page.getByRole('complementary', { name: 'Sidebar' });
const chip = (page: Page) => sidebar(page).locator('.workspace-head .branch-chip').first();
const toast = (page: Page, title: string) =>
  page.getByRole('region', { name: 'Notifications' }).locator('.toast', { hasText: title });

async function openWithFixture(page: Page): Promise<Fixture> {
  const fixture = (await daemon.post('git/fixture', { workspace_id: 'w_demo' })) as Fixture;
  await page.goto('/');
  await sidebar(page).getByRole('group', { name: 'Sidebar view' }).getByRole('button', { name: 'Projects' }).click();
  await expect(chip(page)).toContainText('main');
  return fixture;
}

async function gitMenu(page: Page, item: string | RegExp) {
  await chip(page).click();
  await page.getByRole('menu', { name: 'Git actions' }).getByRole('menuitem', { name: item, exact: true }).click();
}

test('Fetch toasts, the chip follows the remote, and a pull that cannot fast-forward says why', async ({ page }) => {
  await openWithFixture(page);
  await daemon.post('git/advance-remote', { workspace_id: 'w_demo' });
  await gitMenu(page, 'Fetch');
  await expect(toast(page, 'Fetched')).toBeVisible();
  await expect
    .poll(async () => (await loggedRequests(daemon, 'git.fetch')).map((r) => r.params))
    .toEqual([{ workspace_id: 'w_demo' }]);
  // The chip's header line is the workspace's, so its title names the branch; the pane header
  // draws the counts.
  await page.locator('[data-testid="session-row"][data-tab="t_shell"]').click();
  const crumb = page.getByRole('group', { name: 'Session header' }).locator('.pane-header-git');
  await expect(crumb).toContainText('↑1');
  await expect(crumb).toContainText('↓1');
  await gitMenu(page, 'Pull');
  const failed = toast(page, 'Pull failed');
  await expect(failed).toBeVisible();
  await expect(failed).toContainText(/fast-forward/i);
});

test('Switch lists local and remote branches and the chip follows the switch', async ({ page }) => {
  const fixture = await openWithFixture(page);
  // A dirty tree may not switch: the row says so.
  await chip(page).click();
  await expect(
    page.getByRole('menuitem', { name: 'Switch branch… (Commit or stash your changes first)' }),
  ).toBeDisabled();
  await page.keyboard.press('Escape');
  const { execFileSync } = await import('node:child_process');
  execFileSync('git', ['stash', '-u', '-q'], { cwd: fixture.repo });
  await expect(chip(page)).toHaveAttribute('title', 'On main');
  await gitMenu(page, 'Switch branch…');
  const picker = page.getByRole('dialog', { name: 'Switch branch' });
  await expect(picker.getByRole('group', { name: 'Local' })).toBeVisible();
  await expect(picker.getByRole('group', { name: 'Remote' })).toBeVisible();
  await picker.getByLabel('Search branches').fill('login');
  await expect(picker.getByRole('option')).toHaveCount(1);
  await page.keyboard.press('Enter');
  await expect(toast(page, 'Switched branch')).toBeVisible();
  await expect(chip(page)).toContainText('fix/login');
  expect((await loggedRequests(daemon, 'git.switch')).map((r) => r.params)).toEqual([
    { workspace_id: 'w_demo', branch: 'fix/login' },
  ]);
});

test('the worktree pane acts on its own checkout, where switching is refused', async ({ page }) => {
  await openWithFixture(page);
  await page.locator('[data-testid="session-row"][data-tab="t_agent"]').click();
  // The build pane runs in the worktree; its header names the worktree's branch.
  const header = page.getByRole('group', { name: 'Session header' }).first();
  const crumb = header.locator('.pane-header-git-button', { hasText: 'feat/x' });
  await header.getByRole('button', { name: 'Split horizontal' }).click();
  await page.locator('[data-pane="p_build"]').click();
  await expect(crumb).toBeVisible();
  await crumb.click();
  const menu = page.getByRole('menu', { name: 'Git actions' });
  await expect(menu.getByRole('menuitem', { name: 'Switch branch… (This worktree is tied to its branch)' })).toBeDisabled();
  await menu.getByRole('menuitem', { name: 'Fetch' }).click();
  await expect(toast(page, 'Fetched')).toBeVisible();
  expect((await loggedRequests(daemon, 'git.fetch')).map((r) => r.params)).toEqual([{ pane_id: 'p_build' }]);
});

test('the changes sheet reads the working tree: a file edited on disk, a rename, the cut of a big diff', async ({ page }) => {
  const fixture = await openWithFixture(page);
  await gitMenu(page, 'Changes');
  const sheet = page.getByRole('dialog', { name: 'Changes' });
  await expect(sheet.getByRole('region', { name: 'Staged', exact: true })).toBeVisible();
  await sheet.locator('[data-path="src/notes-renamed.txt"]').click();
  await expect(sheet.getByTestId('diff-title')).toHaveText('src/notes.txt → src/notes-renamed.txt');
  await sheet.locator('[data-path="big.txt"]').click();
  await expect(
    sheet.getByText('This file is too large to show in full: the diff is cut after 2000 lines.'),
  ).toBeVisible();
  writeFileSync(join(fixture.repo, 'CHANGES.md'), 'edited while the sheet is open\n');
  await expect(sheet.locator('[data-list="unstaged"] [data-path="CHANGES.md"]')).toBeVisible();
});

test('the history pages by scrolling and a commit opens with its diff', async ({ page }) => {
  await openWithFixture(page);
  await gitMenu(page, 'Commit history');
  const sheet = page.getByRole('dialog', { name: 'Commit history' });
  const rows = sheet.locator('.git-commit-button');
  await expect(rows).toHaveCount(50);
  await expect(sheet.getByText('50 commits loaded')).toBeVisible();
  await rows.last().scrollIntoViewIfNeeded();
  await expect(rows).toHaveCount(100);
  await sheet.locator('.git-commit-button', { hasText: "Merge branch 'fix/login'" }).click();
  await expect(sheet.getByRole('button', { name: 'Back to the history' })).toBeFocused();
  await expect(sheet.getByTestId('diff-title')).toHaveText('src/login.js');
  await expect(sheet.locator('.git-line[data-kind="add"]')).toHaveCount(1);
  await sheet.getByRole('button', { name: 'Back to the history' }).click();
  await expect(sheet.locator('.git-commit-button:focus')).toContainText("Merge branch 'fix/login'");
});

test('a worktree section keeps its worktree, and Remove asks before it reaches the daemon', async ({ page }) => {
  await openWithFixture(page);
  // The build pane's session has ended: nothing holds the worktree any more.
  const tree = (await daemon.get('tree')) as {
    workspaces: { tabs: { panes: { id: string; status: string }[] }[] }[];
  };
  for (const pane of tree.workspaces.flatMap((w) => w.tabs.flatMap((t) => t.panes)))
    if (pane.id === 'p_build' || pane.id === 'p_agent') pane.status = 'exited';
  await daemon.post('state', tree);
  const head = sidebar(page).getByRole('listitem', { name: 'Worktree feat/x' });
  await expect(head.locator('.worktree-pill')).toHaveText('Retained');
  await head.getByRole('button', { name: 'Keep worktree feat/x' }).click();
  await expect(head.locator('.worktree-pill')).toHaveText('Kept');
  expect((await loggedRequests(daemon, 'worktree.keep')).map((r) => r.params)).toEqual([
    { workspace_id: 'w_demo', worktree_id: 'wt_feat_x', keep: true },
  ]);
  await head.getByRole('button', { name: 'Remove worktree feat/x' }).click();
  const confirm = page.getByRole('dialog', { name: 'Remove worktree feat/x?' });
  await expect(confirm).toBeVisible();
  expect(await loggedRequests(daemon, 'worktree.remove')).toEqual([]);
  await confirm.getByRole('button', { name: 'Remove worktree' }).click();
  await expect
    .poll(async () => (await loggedRequests(daemon, 'worktree.remove')).map((r) => r.params))
    .toEqual([{ pane_id: 'p_build' }]);
  await expect(head).toHaveCount(0);
});

test('a new session in a worktree opens the start sheet on its branch', async ({ page }) => {
  const fixture = await openWithFixture(page);
  const head = sidebar(page).getByRole('listitem', { name: 'Worktree feat/x' });
  await head.getByRole('button', { name: 'New session in worktree feat/x' }).click();
  const sheet = page.getByRole('dialog', { name: 'New session' });
  await expect(sheet).toBeVisible();
  await expect(sheet.getByRole('switch', { name: 'Run in a worktree' })).toBeChecked();
  await expect(sheet).toContainText('Runs in a worktree at ' + join(fixture.repo, '.tarvo-worktrees', 'feat', 'x'));
  await expect(sheet.getByRole('textbox', { name: 'Worktree branch' })).toHaveValue('feat/x');
});

test('on a phone the list comes first and a press drills into the diff and back', async ({ page }) => {
  await page.setViewportSize({ width: 420, height: 820 });
  await daemon.post('git/fixture', { workspace_id: 'w_demo' });
  await page.goto('/');
  // The phone's home is the sidebar: the project's branch chip opens the git menu.
  await sidebar(page).getByRole('group', { name: 'Sidebar view' }).getByRole('button', { name: 'Projects' }).click();
  await gitMenu(page, 'Changes');
  const sheet = page.getByRole('dialog', { name: 'Changes' });
  const row = sheet.locator('[data-path="src/app.js"]');
  await expect(row).toBeVisible();
  await expect(sheet.getByText('Select a file to see its changes.')).toHaveCount(0);
  await page.screenshot({ path: test.info().outputPath('git-changes-phone.png') });
  await row.click();
  await expect(sheet.getByRole('heading', { name: 'src/app.js' })).toBeFocused();
  await expect(sheet.getByRole('table', { name: 'Changes in src/app.js' })).toBeVisible();
  await page.screenshot({ path: test.info().outputPath('git-diff-phone.png') });
  await sheet.getByRole('button', { name: 'Back to the files' }).click();
  await expect(row).toBeFocused();
});

test('the Projects view switches to airy rows and a flat list, and keeps the choice', async ({ page }) => {
  await page.goto('/');
  await sidebar(page).getByRole('group', { name: 'Sidebar view' }).getByRole('button', { name: 'Projects' }).click();
  const choose = async (item: string) => {
    await sidebar(page).getByRole('button', { name: 'Projects view options' }).click();
    await page.getByRole('menu', { name: 'Projects view options' }).getByRole('menuitemcheckbox', { name: item }).click();
  };
  const tree = page.getByRole('list', { name: 'Projects' });
  await expect(tree.locator('[data-testid="session-row"][data-tab="t_review"]')).toBeVisible();
  await choose('Airy rows');
  await expect(tree.locator('[data-testid="active-row"][data-tab="t_review"]')).toBeVisible();
  // A terminal has no Active entry: it keeps its dense row.
  await expect(tree.locator('[data-testid="session-row"][data-tab="t_shell"]')).toBeVisible();
  await page.screenshot({ path: test.info().outputPath('projects-airy.png') });
  await choose('Flat list');
  const flat = page.getByRole('list', { name: 'Project sessions' });
  await expect(flat.locator('[data-testid="active-row"][data-tab="t_review"]')).toBeVisible();
  await page.reload();
  await expect(page.getByRole('list', { name: 'Project sessions' }).locator('[data-tab="t_review"]').first()).toBeVisible();
  await choose('Dense rows');
  await choose('Project tree');
  await expect(tree.locator('[data-testid="session-row"][data-tab="t_review"]')).toBeVisible();
});
