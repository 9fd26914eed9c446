import { expect, test, type Page } from '@playwright/test';
import { loggedRequests, useDevDaemon } from '../lib/devDaemon';

// The limits block, the Account limits sheet and the Stats page against the development daemon:
// what a played turn changes, and how a refused ledger reads.
const daemon = useDevDaemon({ pointPage: true });

const block = (page: Page) => page.getByRole('region', { name: 'Limits' });
const fiveHour = (page: Page) =>
  block(page).locator('.limit-row').filter({ hasText: '5 hour' }).locator('.limit-used');

async function playTurn(paneId: string): Promise<void> {
  await daemon.post('agent/play', { pane_id: paneId, steps: 1, interval_ms: 0 });
}

test("a played turn raises the block's percentage and the sheet's Today line", async ({ page }) => {
  await page.goto('/');
  await expect(fiveHour(page)).toHaveText('22%');
  await expect(block(page).getByTestId('daemon-version')).toBeVisible();
  await block(page).getByRole('button', { name: 'Limits', exact: true }).click();
  const sheet = page.getByRole('dialog', { name: 'Account limits' });
  const today = sheet.getByTestId('today-usage');
  await expect(today).toContainText('Today on this machine, Claude:');
  await expect(today).not.toContainText('Loading');
  const before = await today.textContent();
  await sheet.getByRole('button', { name: 'Close' }).click();
  await playTurn('p_agent');
  await expect(fiveHour(page)).toHaveText('26%');
  await block(page).getByRole('button', { name: 'Limits', exact: true }).click();
  await expect(today).not.toContainText('Loading');
  await expect(today).not.toHaveText(before ?? '');
  await expect(today).toContainText(/tokens, known cost \$/);
  await expect(sheet.getByRole('tab', { name: 'Codex' })).toBeVisible();
  await sheet.getByRole('tab', { name: 'Codex' }).click();
  await expect(sheet.getByText('+ Credits: 12.50')).toBeVisible();
});

test('the block swaps to Codex and remembers its collapse across a reload', async ({ page }) => {
  await page.goto('/');
  await block(page).getByRole('button', { name: 'Claude, Show Codex limits' }).click();
  await expect(block(page).locator('.limits-name')).toHaveText('Codex');
  await block(page).getByRole('button', { name: 'Collapse limits' }).click();
  await expect(block(page).getByText('5h 9% · Weekly 17%')).toBeVisible();
  await page.reload();
  await expect(block(page).getByRole('button', { name: 'Expand limits' })).toBeVisible();
});

test("a refused limits ledger keeps its last answer under the failed-piece banner", async ({ page }) => {
  await page.goto('/');
  await page.getByRole('button', { name: 'Stats' }).click();
  const stats = page.getByRole('region', { name: 'Stats' });
  await expect(stats.getByRole('region', { name: 'Limits' })).toContainText('Claude 5 hour');
  await expect(stats.getByText(/ live( \(.+\))?$/)).toBeVisible();
  // A refusal that is not an unknown request is a failure, not a daemon without the ledger.
  await daemon.post('script', {
    refuse: { 'usage.limits_history': { code: 'bad_request', message: 'since is too far back' } },
  });
  const asked = (await loggedRequests(daemon, 'usage.limits_history')).length;
  await page.evaluate(() => document.dispatchEvent(new Event('visibilitychange')));
  await expect.poll(async () => (await loggedRequests(daemon, 'usage.limits_history')).length).toBeGreaterThan(asked);
  await expect(stats.getByText(/^Could not refresh limits on .+; showing the last answer \(.+\)\.$/)).toBeVisible();
  await expect(stats.getByRole('region', { name: 'Limits' })).toContainText('Claude 5 hour');
  await expect(stats.getByText(/connected, could not refresh, numbers as of/)).toBeVisible();
  await page.screenshot({ path: test.info().outputPath('stats-failed.png'), fullPage: true });
});

test('the Stats page draws tiles, columns a person can step through, and copies the table', async ({ page, context }) => {
  await context.grantPermissions(['clipboard-read', 'clipboard-write']);
  await page.goto('/');
  await page.getByRole('button', { name: 'Stats' }).click();
  const stats = page.getByRole('region', { name: 'Stats' });
  await expect(stats.locator('.stats-tile').filter({ hasText: 'New tokens' })).toBeVisible();
  const columns = stats.getByRole('region', { name: /^New tokens per (day|week), by model$/ }).locator('.chart-hit');
  await expect(columns).toHaveCount(30);
  await columns.nth(28).focus();
  await expect(columns.nth(28)).toHaveAttribute('aria-label', /^\w{3} \d+ \w{3}: .*\. Total [\d.]+[KM]?$/);
  await page.keyboard.press('Tab');
  await expect(columns.nth(29)).toBeFocused();
  await stats.getByRole('radio', { name: '90 days' }).click();
  await expect(columns).toHaveCount(13);
  await stats.getByRole('button', { name: 'Copy as CSV' }).click();
  await expect(stats.getByRole('button', { name: 'Copied' })).toBeVisible();
  const csv = await page.evaluate(() => navigator.clipboard.readText());
  expect(csv.split('\n')[0]).toBe('Model,Vendor,New tokens,Cache reads,Turns,API key spend USD,List price USD (not billed)');
  expect(csv).toMatch(/\nclaude-opus-5,claude,\d+,\d+,\d+,[\d.]+,[\d.]+/);
  await page.screenshot({ path: test.info().outputPath('stats-90.png'), fullPage: true });
});

test('a session on a provider profile reads API in its header and its Active row', async ({ page }) => {
  await page.goto('/');
  const tree = (await daemon.get('tree')) as {
    workspaces: { tabs: { panes: { id: string; agent?: Record<string, unknown> }[] }[] }[];
  };
  const agent = tree.workspaces.flatMap((w) => w.tabs).flatMap((t) => t.panes).find((p) => p.id === 'p_agent')?.agent;
  await daemon.post('pane', { pane_id: 'p_agent', set: { agent: { ...agent, profile: { id: 'prof_team', name: 'Team key' } } } });
  const activeRow = page.locator('[data-testid="active-row"][data-tab="t_agent"]');
  await expect(activeRow.locator('.billing-pill')).toHaveText('API');
  await page.locator('[data-testid="session-row"][data-tab="t_agent"]').click();
  const header = page.getByRole('group', { name: 'Session header' });
  await expect(header.locator('.billing-pill')).toHaveText('API');
  await expect(header.locator('.billing-pill')).toHaveAttribute('title', 'Runs on an API profile with your own key, billed per use');
  // Focus on the profile's pane shows its credit in the block.
  await expect(block(page).locator('.limits-name')).toHaveText('Team key');
});
