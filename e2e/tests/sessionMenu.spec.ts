import { expect, test, type Page } from '@playwright/test';
import { loggedRequests, useDevDaemon } from '../lib/devDaemon';

// A session's menu against the development daemon: the priority choice sets the level on the
// session's agent pane, the snooze dialog snoozes every pane of the session until the time
// picked, and Restart starts an exited session again, each coming back through the machine's
// tree.

type Tree = { workspaces: { tabs: { id: string; panes: { id: string; priority?: string; snoozed_until?: number }[] }[] }[] };

const daemon = useDevDaemon({ pointPage: true });

const activeRow = (page: Page, tab: string) => page.locator(`[data-testid="active-row"][data-tab="${tab}"]`);
const paneOf = async (id: string) =>
  ((await daemon.get('tree')) as Tree).workspaces.flatMap((w) => w.tabs.flatMap((t) => t.panes)).find((p) => p.id === id);

test('Priority… sets the level on the agent pane and the row shows it', async ({ page }) => {
  await page.goto('/');
  await activeRow(page, 't_review').click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Priority…' }).click();
  const choice = page.getByRole('menu', { name: 'Priority of review' });
  await choice.getByRole('menuitemcheckbox', { name: 'Urgent' }).click();
  await expect(activeRow(page, 't_review').locator('[data-priority="urgent"]')).toHaveText('Urgent');
  expect((await loggedRequests(daemon, 'pane.session_meta')).map((r) => r.params)).toEqual([{ pane_id: 'p_review', priority: 'urgent' }]);

  // Reopened, the level is ticked; Unprioritized clears it.
  await activeRow(page, 't_review').click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Priority…' }).click();
  await expect(choice.getByRole('menuitemcheckbox', { name: 'Urgent' })).toHaveAttribute('aria-checked', 'true');
  await choice.getByRole('menuitemcheckbox', { name: 'Unprioritized' }).click();
  await expect(activeRow(page, 't_review').locator('[data-priority]')).toHaveCount(0);
  expect((await paneOf('p_review'))?.priority).toBeUndefined();
});

test('the snooze dialog snoozes every pane of the session until the time picked', async ({ page }) => {
  await page.goto('/');
  await activeRow(page, 't_agent').click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Snooze…' }).click();
  const dialog = page.getByRole('dialog', { name: 'Snooze agent' });
  await expect(dialog.getByRole('button', { name: /^In 1 hour/ })).toBeFocused();

  // A time in the past is held back; one two days on goes to every pane.
  const field = dialog.getByLabel('Pick a date and time');
  await field.fill('2020-01-01T10:00');
  await expect(dialog.getByRole('alert')).toHaveText('Pick a time after now and within a year.');
  await expect(dialog.getByRole('button', { name: 'Snooze', exact: true })).toBeDisabled();
  const picked = await page.evaluate(() => {
    const at = new Date(Date.now() + 2 * 86_400_000);
    at.setHours(9, 30, 0, 0);
    const two = (n: number) => String(n).padStart(2, '0');
    return {
      value: `${at.getFullYear()}-${two(at.getMonth() + 1)}-${two(at.getDate())}T09:30`,
      until: at.getTime(),
    };
  });
  await field.fill(picked.value);
  await dialog.getByRole('button', { name: 'Snooze', exact: true }).click();
  await expect(dialog).toBeHidden();

  await expect
    .poll(async () => (await loggedRequests(daemon, 'pane.snooze')).map((r) => r.params))
    .toEqual([
      { pane_id: 'p_agent', until: picked.until },
      { pane_id: 'p_build', until: picked.until },
    ]);
  expect((await paneOf('p_build'))?.snoozed_until).toBe(picked.until);
});

test('Restart in the row menu of an exited session starts it again on its machine', async ({ page }) => {
  const tree = (await daemon.get('tree')) as { workspaces: { tabs: { id: string; panes: Record<string, unknown>[] }[] }[] };
  for (const w of tree.workspaces)
    for (const t of w.tabs) t.panes = t.panes.map((p) => (p.id === 'p_notes' ? { ...p, status: 'exited', exit_code: 2 } : p));
  await daemon.post('state', tree);
  await page.goto('/');
  const row = page.locator('[data-testid="session-row"][data-tab="t_notes"]');
  await expect(row.locator('.session-row-stopped')).toHaveAttribute('title', 'Session exited (code 2)');
  await row.click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Restart', exact: true }).click();
  await expect(row.locator('.session-row-stopped')).toHaveCount(0);
  expect((await loggedRequests(daemon, 'pane.restart')).map((r) => r.params)).toEqual([{ pane_id: 'p_notes' }]);
});
