import { expect, test, type Page } from '@playwright/test';
import { openAgentPage } from '../lib/agentPage';
import { loggedRequests, useDevDaemon } from '../lib/devDaemon';
import { lanesWithSixTabs } from '../lib/sessionTabs';

// The session tabs on the composer's edge against the development daemon's "lanes" workspace:
// the Sub-agents drawer opens one lane on its own and stops another, a dismissed failure stays
// gone after a reload, the Scripts drawer reads a growing output until the script exits, a
// parent disconnects a linked child but is never offered it for the child it awaits, and a narrow
// window folds tabs into More, whose list a person can press.

const daemon = useDevDaemon({ pointPage: true });
test.beforeEach(async () => {
  await daemon.post('lanes');
});

const strip = (page: Page) => page.getByRole('tablist', { name: 'Session panels' });
const drawer = (page: Page) => page.getByTestId('panel-drawer');

test('Sub-agents: a lane read on its own, then closed with Escape, and a running lane stopped', async ({
  page,
}) => {
  const pane = await openAgentPage(page, 't_lanes');
  const tab = strip(page).getByRole('tab', { name: /^Sub-agents/ });
  await expect(tab).toHaveAccessibleName('Sub-agents, 1 failed');
  await tab.click();
  await expect(drawer(page)).toBeFocused();
  await expect(drawer(page)).toContainText('2 running · 1 failed');
  await page.screenshot({ path: test.info().outputPath('subagents-drawer.png') });
  await drawer(page).getByRole('button', { name: 'Open Watch the benchmarks' }).click();
  const lane = page.getByRole('region', { name: 'Subagent: Watch the benchmarks' });
  await expect(lane).toContainText('Subagents take no input.');
  await expect(pane.getByTestId('agent-pane-feed')).toBeHidden();
  await page.keyboard.press('Escape');
  await expect(lane).toBeHidden();
  await expect(pane.getByTestId('agent-pane-feed')).toBeVisible();

  const row = drawer(page).locator('[data-task="a8"]');
  await row.getByRole('button', { name: 'Stop Watch the benchmarks' }).click();
  // Stopped between turns, it leaves the list once the daemon reports it stopped.
  await expect(row).toHaveCount(0);
  await expect(drawer(page)).toContainText('1 running · 1 failed');

  // The workflow asks first, then stops every agent that had not finished.
  const run = drawer(page).locator('[data-task="a7"]');
  await run.getByRole('button', { name: 'Stop workflow' }).click();
  const confirm = page.getByRole('dialog', { name: 'Stop workflow?' });
  await expect(confirm).toContainText('Stops Error message rewrite and every agent in it');
  await confirm.getByRole('button', { name: 'Stop workflow' }).click();
  await expect(run).toHaveCount(0);
  await expect(tab).toHaveAccessibleName('Sub-agents, 1 failed');
});

test('lane cards: the feed counts the lanes, one opens alone until Escape, and Stop ends a running one', async ({
  page,
}) => {
  // The full view draws every step, the lane cards among them.
  await page.addInitScript(() => localStorage.setItem('tarvo.chat.view', 'full'));
  const pane = await openAgentPage(page, 't_lanes');
  const card = pane.getByRole('group', { name: '8 subagents' });
  await expect(card).toContainText('6 done · 2 running · 2 in parallel');
  const tests = card.locator('[data-task="a5"]');
  await tests.getByRole('button', { name: /Read every test/ }).click();
  await expect(tests).toContainText('+ 18 more');
  await expect(tests.locator('.lane-step')).toHaveCount(12);
  await tests.getByRole('button', { name: 'Open in pane' }).click();
  const view = page.getByRole('region', { name: 'Subagent: Read every test' });
  await expect(view.locator('.lane-step')).toHaveCount(30);
  await page.screenshot({ path: test.info().outputPath('lane-view.png') });
  await page.keyboard.press('Escape');
  await expect(view).toBeHidden();
  await expect(card).toBeVisible();

  // Stop sends the frame; the daemon ends the lane "stopped" and the card follows.
  const bench = card.locator('[data-task="a8"]');
  await bench.getByRole('button', { name: /Watch the benchmarks/ }).click();
  await bench.getByRole('button', { name: 'Stop', exact: true }).click();
  await expect(bench).toHaveAttribute('data-outcome', 'stopped');
  await expect(card).toContainText('7 done · 1 running');
  await expect(bench.getByRole('button', { name: 'Stop', exact: true })).toHaveCount(0);
});

test('the quiet view alerts the failed lane, and its details open the lane', async ({ page }) => {
  const pane = await openAgentPage(page, 't_lanes');
  const alert = pane.getByRole('alert').filter({ hasText: 'Check the grammar file: sub-agent failed' });
  await expect(alert).toContainText(': The grammar file could not be read');
  await expect(pane.getByRole('group', { name: /subagents$/ })).toHaveCount(0);
  await alert.getByRole('button', { name: 'Open details' }).click();
  await expect(page.getByRole('region', { name: 'Subagent: Check the grammar file' })).toBeVisible();
});

test('the workflow run lists its phases, opening on the running one', async ({ page }) => {
  await openAgentPage(page, 't_lanes');
  await strip(page).getByRole('tab', { name: /^Sub-agents/ }).click();
  const run = drawer(page).locator('[data-task="a7"]');
  const phases = run.getByRole('radiogroup', { name: 'Phases of Error message rewrite' });
  await expect(phases.getByRole('radio', { checked: true })).toHaveText('Review 0/2');
  await expect(run.getByRole('list', { name: 'Agents of Error message rewrite' })).toContainText(
    'Queued',
  );
  await phases.getByRole('radio', { name: 'Draft 1/1' }).click();
  await expect(run.getByRole('list', { name: 'Agents of Error message rewrite' })).toHaveText(
    /Finished\s*Drafter/,
  );
  await page.screenshot({ path: test.info().outputPath('workflow-run.png') });
});

test('a dismissed failure stays gone after a reload', async ({ page }) => {
  await openAgentPage(page, 't_lanes');
  await strip(page).getByRole('tab', { name: /^Sub-agents/ }).click();
  await drawer(page).getByRole('button', { name: 'Dismiss Check the grammar file' }).click();
  await expect(drawer(page).locator('[data-task="a6"]')).toHaveCount(0);
  await expect(page.locator(':focus')).toHaveCount(1);
  await page.reload();
  await expect(page.getByTestId('agent-conn')).toHaveAttribute('data-state', 'connected');
  // The drawer that was open comes back once the feed brings its rows back.
  await expect(drawer(page)).toContainText('running');
  await expect(drawer(page).locator('[data-task="a6"]')).toHaveCount(0);
});

test('Scripts: the output is read again while the script runs, and once more after it exits', async ({
  page,
}) => {
  await openAgentPage(page, 't_lanes');
  await strip(page).getByRole('tab', { name: /^Scripts/ }).click();
  await drawer(page).getByRole('button', { name: 'Output of npm run soak' }).click();
  const output = drawer(page).getByTestId('script-output');
  await expect(output).toContainText('soak round 1:');
  await expect(drawer(page)).toContainText('Running in background');
  // The exit lands 20 s after the script started; each read follows the last one's answer.
  await expect(output).toContainText('soak failed: exit code 3', { timeout: 40_000 });
  await expect(drawer(page)).toContainText('Exited with code 3');
  const reads = await loggedRequests(daemon, 'agent.process.output');
  expect(reads.length).toBeGreaterThan(3);
  expect(reads.every((r) => r.params.pane_id === 'p_lanes' && r.params.task_id === 'b_lanes')).toBe(
    true,
  );
});

test('Sub-sessions: a linked child disconnects after asking; the awaited one offers no Disconnect', async ({
  page,
}) => {
  await openAgentPage(page, 't_parent');
  const tab = strip(page).getByRole('tab', { name: /^Sub-sessions/ });
  await expect(tab).toHaveAccessibleName(/^Sub-sessions, 0 of 3 done, 1 failed$/);
  await tab.focus();
  await page.keyboard.press('Enter');
  await expect(drawer(page)).toBeFocused();
  await expect(drawer(page).getByRole('button', { name: 'Disconnect kid wait' })).toHaveCount(0);
  await expect(drawer(page).getByRole('button', { name: 'Disconnect kid fail' })).toHaveCount(0);
  await drawer(page).getByRole('button', { name: 'Disconnect kid link' }).click();
  const ask = page.getByRole('dialog', { name: 'Disconnect these sessions?' });
  await ask.getByRole('button', { name: 'Disconnect' }).click();
  await expect.poll(async () => (await loggedRequests(daemon, 'pane.link.disconnect')).map((r) => r.params)).toEqual([
    { pane_id: 'p_kid_link', parent_pane_id: 'p_parent' },
  ]);
  await expect(drawer(page).locator('[data-pane="p_kid_link"]')).toHaveCount(0);
  await page.screenshot({ path: test.info().outputPath('subsessions-drawer.png') });
  // Escape closes the drawer and gives focus back to its tab.
  await drawer(page).focus();
  await page.keyboard.press('Escape');
  await expect(drawer(page)).toHaveCount(0);
  await expect(tab).toBeFocused();
});

test("Sub-sessions: a child's menu waits for it, and a child's earlier reports are listed", async ({
  page,
}) => {
  await openAgentPage(page, 't_parent');
  await strip(page).getByRole('tab', { name: /^Sub-sessions/ }).click();
  // A child the parent already awaits keeps the entry, disabled with its reason.
  await drawer(page).locator('[data-pane="p_kid_wait"]').click({ button: 'right' });
  const waited = page.getByRole('menu', { name: 'Actions for kid wait' });
  await expect(waited.getByRole('menuitem', { name: /^Wait for kid wait/ })).toHaveAttribute('aria-disabled', 'true');
  await expect(waited).toContainText('already waited for');
  await page.keyboard.press('Escape');
  await expect(waited).toHaveCount(0);
  // The linked child is waited for; the daemon's tree then holds it as awaited.
  await drawer(page).locator('[data-pane="p_kid_link"]').click({ button: 'right' });
  await expect(page.getByRole('menu', { name: 'Actions for kid link' })).toBeVisible();
  await page.screenshot({ path: test.info().outputPath('subsessions-menu.png') });
  await page
    .getByRole('menu', { name: 'Actions for kid link' })
    .getByRole('menuitem', { name: 'Wait for kid link (this session resumes when it reports)' })
    .click();
  await expect.poll(async () => (await loggedRequests(daemon, 'pane.await.attach')).map((r) => r.params)).toEqual([
    { pane_id: 'p_parent', target_pane_id: 'p_kid_link' },
  ]);
  await expect(drawer(page).getByRole('button', { name: 'Disconnect kid link' })).toHaveCount(0);
  // A child that reported twice lists both reports, oldest first.
  const history = drawer(page).getByLabel('History of kid fail');
  await expect(history).toHaveText('History (2)');
  await history.click();
  await expect(drawer(page).locator('[data-pane="p_kid_fail"] .report-history-label')).toHaveText(['done', 'failed']);
  await page.screenshot({ path: test.info().outputPath('subsessions-history.png') });
});

test('a narrow window folds tabs into More, and a folded tab opens from its list', async ({ page }) => {
  await lanesWithSixTabs(daemon);
  await page.setViewportSize({ width: 1400, height: 900 });
  await openAgentPage(page, 't_lanes');
  await expect(strip(page).getByRole('tab')).toHaveCount(6);
  await page.setViewportSize({ width: 760, height: 900 });
  const more = strip(page).getByRole('button', { name: /^More session panels: \d+$/ });
  await expect(more).toBeVisible();
  const folded = Number((await more.getAttribute('aria-label'))?.split(': ')[1]);
  await more.click();
  const list = page.getByRole('list', { name: 'More session panels' });
  await expect(list.getByRole('button')).toHaveCount(folded);
  // The press lands only on an entry a person can see: one cut off by the strip fails here.
  const last = list.getByRole('button').last();
  const name = (await last.getAttribute('aria-label')) ?? '';
  await last.click();
  await expect(list).toHaveCount(0);
  // The open tab never folds: it stands in the strip, selected, over its drawer.
  await expect(strip(page).getByRole('tab', { name, exact: true })).toHaveAttribute('aria-selected', 'true');
  await expect(drawer(page)).toBeVisible();
});
