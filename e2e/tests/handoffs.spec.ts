import { expect, test, type Page } from '@playwright/test';
import { loggedRequests, useDevDaemon } from '../lib/devDaemon';

// Handoffs against the development daemon: written from the session menu while the cache is
// warm, marked on the row, read, edited, saved and continued in a new session from the dialog;
// and written after a snooze from the snooze dialog's line.

const daemon = useDevDaemon({ pointPage: true });

const activeRow = (page: Page) => page.locator('[data-testid="active-row"][data-tab="t_agent"]');

/** The agent session idle with its prompt cache warm for ten minutes. */
const warm = () =>
  daemon.post('pane', { pane_id: 'p_agent', set: { agent: { cache_expires_at: Math.floor(Date.now() / 1000) + 600 } } });

async function menu(page: Page, entry: string) {
  await activeRow(page).click({ button: 'right' });
  await page.getByRole('menuitem', { name: entry }).click();
}

test('a handoff is written, edited, saved and continued in a new session', async ({ page }) => {
  await page.goto('/');
  await warm();
  await menu(page, 'Write handoff');
  await expect(activeRow(page).getByTestId('handoff-mark')).toHaveAttribute('aria-label', 'Has a handoff');
  const prompt = (await loggedRequests(daemon, 'pane.handoff.write'))[0]?.params as { pane_id: string; prompt: string };
  expect(prompt.pane_id).toBe('p_agent');
  expect(prompt.prompt.length).toBeGreaterThan(0);

  await menu(page, 'Handoff…');
  const dialog = page.getByRole('dialog', { name: 'Handoff: agent' });
  const text = dialog.getByLabel('Handoff text');
  await expect(text).toHaveValue(/Work continues on main/);
  await text.fill('Open the pull request for the parser fix.');
  await dialog.getByRole('button', { name: 'Save' }).click();
  await expect(dialog.getByRole('button', { name: 'Save' })).toBeDisabled();
  await expect(dialog).toContainText('Written ');
  await dialog.getByRole('button', { name: 'Continue in new session' }).click();
  await expect(dialog).toBeHidden();
  const sent = (await loggedRequests(daemon)).filter((r) => r.type.startsWith('pane.handoff.') && r.type !== 'pane.handoff.get');
  expect(sent.map((r) => r.type)).toEqual(['pane.handoff.write', 'pane.handoff.set', 'pane.handoff.continue']);
  expect(sent[1]?.params).toEqual({ pane_id: 'p_agent', text: 'Open the pull request for the parser fix.' });
  // The new session is on screen, started from the text.
  await expect(page.getByTestId('session-view')).not.toHaveAttribute('data-tab', 't_agent');
  await expect(page.getByText('Open the pull request for the parser fix.').first()).toBeVisible();
});

test('the snooze dialog writes a handoff after snoozing a warm session', async ({ page }) => {
  await page.goto('/');
  await warm();
  await menu(page, 'Snooze…');
  const dialog = page.getByRole('dialog', { name: 'Snooze agent' });
  const line = dialog.getByRole('checkbox', { name: /^Write a handoff first \(cache \d+:\d\d left\)$/ });
  await expect(line).toBeChecked();
  await dialog.getByRole('button', { name: /^In 1 hour/ }).click();
  await expect(dialog).toBeHidden();
  await expect.poll(async () => (await loggedRequests(daemon, 'pane.handoff.write')).length).toBe(1);
  const types = (await loggedRequests(daemon)).map((r) => r.type).filter((t) => t === 'pane.snooze' || t === 'pane.handoff.write');
  expect(types).toEqual(['pane.snooze', 'pane.snooze', 'pane.handoff.write']);
});
