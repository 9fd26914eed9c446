import { expect, test, type Page } from '@playwright/test';
import { loggedRequests, useDevDaemon } from '../lib/devDaemon';

// Schedules against the development daemon: an "every" schedule set from the row menu, edited,
// paused and cancelled from the inspector, each request logged with its parameters; the pill in
// both lists and the banner over the agent's chat; a run the daemon sends; and "Snooze until the
// next run".

const daemon = useDevDaemon({ pointPage: true });
test.use({ timezoneId: 'Europe/Berlin' });

const activeRow = (page: Page) => page.locator('[data-testid="active-row"][data-tab="t_agent"]');
const treeRow = (page: Page) => page.locator('[data-testid="session-row"][data-tab="t_agent"]');
const inspector = (page: Page) => page.getByRole('dialog', { name: 'Schedule details' });

async function menu(page: Page, entry: string) {
  await activeRow(page).click({ button: 'right' });
  await page.getByRole('menuitem', { name: entry }).click();
}

async function setEvery(page: Page, instruction: string) {
  await menu(page, 'Schedule…');
  const dialog = page.getByRole('dialog', { name: 'Schedule for agent' });
  await dialog.getByRole('radio', { name: 'Every' }).click();
  await dialog.getByLabel('Instruction').fill(instruction);
  await dialog.getByRole('button', { name: 'Save' }).click();
  await expect(dialog).toBeHidden();
  await expect(activeRow(page).getByTestId('schedule-pill')).toHaveText('sched');
}

const scheduleRequests = async () =>
  (await loggedRequests(daemon)).filter((r) => r.type.startsWith('pane.schedule.'));

test('an every schedule is set, edited, paused and cancelled, each with its parameters', async ({ page }) => {
  await page.goto('/');
  await setEvery(page, 'Check CI and fix what broke');
  await expect(treeRow(page).getByTestId('schedule-pill')).toHaveText('sched');
  await expect(activeRow(page).getByTestId('schedule-pill')).toHaveAttribute('title', /^Schedule: Every 1 h\. Next run /);

  // The banner, in the Schedule tab's drawer, says it in one line, with the instruction below.
  await activeRow(page).click();
  await page.locator('[data-panel-kind="schedule"]').click();
  const banner = page.getByTestId('schedule-banner');
  await expect(banner).toContainText('Every 1 h. Next run ');
  await expect(banner).toContainText('30 of 30 runs left · 30 days left.');
  await expect(banner).toContainText('Check CI and fix what broke');

  await menu(page, 'Scheduled…');
  await expect(inspector(page)).toContainText('Schedule: Every 1 h');
  await expect(inspector(page)).toContainText('0 of 30');
  await inspector(page).getByRole('button', { name: 'Edit' }).click();
  const edit = page.getByRole('dialog', { name: 'Schedule for agent' });
  await expect(edit).toContainText('Saving replaces the current schedule and starts its counters again.');
  await expect(edit.getByLabel('Instruction')).toHaveValue('Check CI and fix what broke');
  await edit.getByLabel('Instruction').fill('Check CI');
  await edit.getByRole('button', { name: 'Save' }).click();
  await expect(edit).toBeHidden();
  await expect(banner).toContainText('Check CI');

  await menu(page, 'Scheduled…');
  await inspector(page).getByRole('button', { name: 'Pause' }).click();
  await expect(activeRow(page).getByTestId('schedule-pill')).toHaveClass(/is-paused/);
  await expect(inspector(page).getByRole('button', { name: 'Resume' })).toBeVisible();
  await inspector(page).getByRole('button', { name: 'Cancel…' }).click();
  await expect(inspector(page).getByRole('button', { name: 'Back' })).toBeFocused();
  await inspector(page).getByRole('button', { name: 'Cancel schedule' }).click();
  await expect(inspector(page)).toBeHidden();
  await expect(activeRow(page).getByTestId('schedule-pill')).toHaveCount(0);
  await expect(banner).toContainText('Schedule cancelled. Every 1 h, 0 runs done.');

  const sent = await scheduleRequests();
  const id = (sent[1]?.params as { schedule_id?: string }).schedule_id;
  expect(typeof id).toBe('string');
  const tree = (await daemon.get('tree')) as { workspaces: { tabs: { panes: { id: string; schedule?: { id: string } }[] }[] }[] };
  const pane = tree.workspaces.flatMap((w) => w.tabs).flatMap((t) => t.panes).find((p) => p.id === 'p_agent');
  const every = { pane_id: 'p_agent', kind: 'every', every_s: 3600, max_runs: 30, max_hours: 720, zone: 'Europe/Berlin' };
  expect(sent).toEqual([
    { type: 'pane.schedule.set', params: { ...every, instruction: 'Check CI and fix what broke' } },
    { type: 'pane.schedule.set', params: { ...every, instruction: 'Check CI', schedule_id: id } },
    { type: 'pane.schedule.pause', params: { pane_id: 'p_agent', schedule_id: pane?.schedule?.id } },
    { type: 'pane.schedule.cancel', params: { pane_id: 'p_agent', schedule_id: pane?.schedule?.id } },
  ]);

  // Dismissing the ended schedule hides the banner on this device, and closes its drawer and tab.
  await banner.getByRole('button', { name: 'Dismiss' }).click();
  await expect(banner).toHaveCount(0);
  await expect(page.locator('[data-panel-kind="schedule"]')).toHaveCount(0);
});

test('a run the daemon sends counts in the inspector, and "Snooze until the next run" snoozes to it', async ({ page }) => {
  await page.goto('/');
  await setEvery(page, 'Check CI');
  await daemon.post('schedule/run', { pane_id: 'p_agent' });
  await menu(page, 'Scheduled…');
  await expect(inspector(page)).toContainText('1 of 30');
  await expect(inspector(page)).toContainText(', sent');
  const snooze = inspector(page).getByRole('button', { name: /^Snooze until / });
  await snooze.click();
  await expect(inspector(page)).toBeHidden();
  const tree = (await daemon.get('tree')) as { workspaces: { tabs: { panes: { id: string; schedule?: { next_due: number } }[] }[] }[] };
  const due = tree.workspaces.flatMap((w) => w.tabs).flatMap((t) => t.panes).find((p) => p.id === 'p_agent')?.schedule?.next_due;
  expect((await loggedRequests(daemon, 'pane.snooze')).map((r) => r.params)).toEqual([
    { pane_id: 'p_agent', until: due },
    { pane_id: 'p_build', until: due },
  ]);
});
