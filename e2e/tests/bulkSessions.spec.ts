import { expect, test, type Page } from '@playwright/test';
import { loggedRequests, useDevDaemon } from '../lib/devDaemon';

// Several sessions picked in the Active list against the development daemon: the selection bar
// archives only what it can send from here and names the rest, and snoozes every picked session
// through one dialog, with one summary each time.

const daemon = useDevDaemon({ pointPage: true });

const activeRow = (page: Page, tab: string) => page.locator(`[data-testid="active-row"][data-tab="${tab}"]`);
const bar = (page: Page) => page.getByRole('toolbar', { name: 'Selected sessions' });
const logged = (type: string) => loggedRequests(daemon, type);
const toastTitled = (page: Page, title: string) => page.locator('.toast-title', { hasText: title });

test('a picked terminal session stays open while the other is archived, and the summary names it', async ({ page }) => {
  await page.goto('/');
  await activeRow(page, 't_agent').click({ modifiers: ['ControlOrMeta'] });
  await activeRow(page, 't_review').click({ modifiers: ['ControlOrMeta'] });
  await expect(bar(page).getByText('2 selected')).toBeVisible();

  // One archivable session goes at once, without a question.
  await bar(page).getByRole('button', { name: 'Archive' }).click();
  await expect(toastTitled(page, 'Archived 1 of 2 sessions')).toBeVisible();
  await expect(page.locator('.toast-detail', { hasText: 'Not changed: agent' })).toBeVisible();
  await expect(bar(page)).toHaveCount(0);
  expect((await logged('tab.delete')).map((r) => r.params)).toEqual([{ tab_id: 't_review' }]);
  await expect(activeRow(page, 't_review')).toHaveCount(0);
  await expect(activeRow(page, 't_agent')).toBeVisible();
});

test('Shift picks a range, and Snooze… sends one wake time to every pane of every picked session', async ({ page }) => {
  await page.goto('/');
  await activeRow(page, 't_agent').click();
  await activeRow(page, 't_review').click({ modifiers: ['Shift'] });
  await expect(bar(page).getByText('2 selected')).toBeVisible();
  await bar(page).getByRole('button', { name: 'Snooze…' }).click();
  const dialog = page.getByRole('dialog', { name: 'Snooze 2 sessions' });
  await dialog.getByRole('button', { name: /^In 1 hour/ }).click();
  await expect(toastTitled(page, 'Snoozed 2 sessions')).toBeVisible();
  await expect
    .poll(async () => (await logged('pane.snooze')).map((r) => r.params.pane_id).sort())
    .toEqual(['p_agent', 'p_build', 'p_review']);
  const wakes = new Set((await logged('pane.snooze')).map((r) => r.params.until));
  expect(wakes.size).toBe(1);
  await expect(bar(page)).toHaveCount(0);
});
