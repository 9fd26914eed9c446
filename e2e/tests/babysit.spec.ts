import { expect, test, type Page } from '@playwright/test';
import { loggedRequests, useDevDaemon } from '../lib/devDaemon';

// Babysitting against the development daemon: "Babysit…" starts a watch with the session's own
// pull request link and the pill shows in both lists; the inspector's Pause, Resume and Stop…
// name only the pane; "Resume session" restarts a crashed agent; and a daemon from before card
// watching is read for what it is.

const daemon = useDevDaemon({ pointPage: true });
const PR = 'https://github.com/tarvo-dev/demo/pull/7';

const activeRow = (page: Page) => page.locator('[data-testid="active-row"][data-tab="t_agent"]');
const treeRow = (page: Page) => page.locator('[data-testid="session-row"][data-tab="t_agent"]');
const inspector = (page: Page) => page.getByRole('dialog', { name: 'Babysit details' });

async function openBabysit(page: Page) {
  await activeRow(page).click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Babysit…' }).click();
  return page.getByRole('dialog', { name: 'Babysit for agent' });
}

async function startWatch(page: Page) {
  const dialog = await openBabysit(page);
  await expect(dialog.getByLabel('Pull request')).toHaveValue(PR);
  await dialog.getByRole('button', { name: 'Start' }).click();
  await expect(dialog).toBeHidden();
  await expect(activeRow(page).locator('.session-watch')).toHaveText('PR');
}

/** Merges what the daemon learned from outside into the agent pane's watch. */
const learn = (watch: Record<string, unknown>, pane: Record<string, unknown> = {}) =>
  daemon.post('pane', { pane_id: 'p_agent', set: { ...pane, watch } });

test('"Babysit…" starts a watch on the prefilled link and the pill shows in both lists', async ({ page }) => {
  await page.goto('/');
  const dialog = await openBabysit(page);
  await expect(dialog.getByLabel('Pull request')).toBeFocused();
  await expect(dialog).toContainText("Filled in from this session's pull request.");
  await expect(dialog).toContainText('At most 6 an hour');
  await page.screenshot({ path: test.info().outputPath('babysit-dialog.png') });
  await dialog.getByRole('button', { name: 'Start' }).click();
  await expect(dialog).toBeHidden();
  expect((await loggedRequests(daemon, 'pane.watch.set')).map((r) => r.params)).toEqual([
    { pane_id: 'p_agent', pr: PR },
  ]);
  const pill = activeRow(page).locator('.session-watch');
  await expect(pill).toHaveText('PR');
  await expect(pill).toHaveAttribute('title', 'Babysitting tarvo-dev/demo#7: watching');
  await expect(treeRow(page).locator('.session-watch')).toHaveText('PR');
  // The idle session waits for its pull request in both lists.
  await expect(activeRow(page).getByTestId('watch-wait')).toContainText('Waiting for PR #7');
  await expect(treeRow(page).getByTestId('watch-wait')).toContainText('Waiting for PR #7');
  await page.screenshot({ path: test.info().outputPath('babysit-pill.png') });
});

test('Pause, Resume and Stop… in the inspector send only the pane id', async ({ page }) => {
  await page.goto('/');
  await startWatch(page);

  // A click on the pill opens the inspector and does not open the session.
  const review = page.locator('[data-testid="active-row"][data-tab="t_review"]');
  await review.click();
  await expect(review).toHaveAttribute('aria-current', 'true');
  await activeRow(page).locator('.session-watch').click();
  await expect(inspector(page)).toContainText('Babysitting a pull request');
  await expect(review).toHaveAttribute('aria-current', 'true');
  const pause = inspector(page).getByRole('button', { name: 'Pause babysitting' });
  await expect(pause).toBeFocused();
  await page.screenshot({ path: test.info().outputPath('inspector-watching.png') });
  await pause.click();
  const resume = inspector(page).getByRole('button', { name: 'Resume babysitting' });
  await expect(resume).toBeFocused();
  await expect(activeRow(page).locator('.session-watch')).toHaveClass(/is-paused/);
  await resume.click();
  await expect(inspector(page).getByRole('button', { name: 'Pause babysitting' })).toBeVisible();

  await inspector(page).getByRole('button', { name: 'Stop…' }).click();
  const confirm = inspector(page).getByRole('group', { name: 'Stop babysitting tarvo-dev/demo#7' });
  await expect(confirm.getByRole('button', { name: 'Back' })).toBeFocused();
  await page.screenshot({ path: test.info().outputPath('inspector-stop-confirm.png') });
  await confirm.getByRole('button', { name: 'Stop babysitting' }).click();
  await expect(inspector(page)).toBeHidden();
  await expect(activeRow(page).locator('.session-watch')).toHaveCount(0);

  const sent = (await loggedRequests(daemon)).filter((r) => r.type.startsWith('pane.watch.') && r.type !== 'pane.watch.set');
  expect(sent).toEqual([
    { type: 'pane.watch.pause', params: { pane_id: 'p_agent' } },
    { type: 'pane.watch.resume', params: { pane_id: 'p_agent' } },
    { type: 'pane.watch.stop', params: { pane_id: 'p_agent' } },
  ]);
});

test('"Resume session" restarts a crashed agent its watch stopped for', async ({ page }) => {
  await page.goto('/');
  await startWatch(page);
  await learn(
    {
      status: 'attention',
      reason: 'session_stopped',
      pending: 2,
      coverage: { manual_resume: { reason: 'session_stopped', exit_cause: 'unexpected_exit', exit_code: 1 } },
    },
    { status: 'exited', exit_code: 1 },
  );
  await expect(activeRow(page).getByTestId('watch-note')).toHaveText('babysit: session stopped');
  await activeRow(page).click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Babysitting…' }).click();
  await expect(inspector(page)).toContainText('Restart it to receive the 2 updates held.');
  await inspector(page).getByRole('button', { name: 'Resume session' }).click();
  await expect(activeRow(page).locator('.session-watch')).not.toHaveClass(/is-attention/);
  expect((await loggedRequests(daemon, 'pane.restart')).map((r) => r.params)).toEqual([{ pane_id: 'p_agent' }]);
});

test('a daemon from before cards: a card alone is refused, a link with a card watches the link', async ({ page }) => {
  await daemon.post('script', { watchCards: false });
  await page.goto('/');
  let dialog = await openBabysit(page);
  await dialog.getByLabel('Pull request').fill('');
  await dialog.getByLabel('Quillet card').fill('3536');
  await dialog.getByRole('button', { name: 'Start' }).click();
  await expect(dialog.getByRole('alert')).toHaveText(
    "This machine's daemon cannot watch cards yet. Update it to use this.",
  );
  await expect(dialog.getByLabel('Quillet card')).toHaveValue('3536');
  await dialog.getByRole('button', { name: 'Cancel' }).click();

  dialog = await openBabysit(page);
  await dialog.getByLabel('Quillet card').fill('#3536');
  await dialog.getByRole('button', { name: 'Start' }).click();
  await expect(dialog).toBeHidden();
  await expect(page.getByTestId('last-error')).toContainText('Only the pull request is being watched.');
  await expect(activeRow(page).locator('.session-watch')).toHaveText('PR');
  expect((await loggedRequests(daemon, 'pane.watch.set')).map((r) => r.params)).toEqual([
    { pane_id: 'p_agent', card: '#3536' },
    { pane_id: 'p_agent', pr: PR, card: '#3536' },
  ]);
});

test('the agent pane reads the watch banner, and its Details opens the inspector', async ({ page }) => {
  await page.goto('/');
  await startWatch(page);
  await activeRow(page).click();
  // The banner sits in the Babysit tab's drawer on the composer's edge.
  await page.locator('[data-panel-kind="babysit"]').click();
  const banner = page.getByTestId('watch-banner');
  await expect(banner).toContainText('Babysitting tarvo-dev/demo#7: watching. Not checked yet. Nothing pending.');
  await expect(banner).toContainText(/Next check in \d+ min/);
  await page.screenshot({ path: test.info().outputPath('watch-banner.png') });
  await banner.getByRole('button', { name: 'Open babysit details' }).click();
  await expect(inspector(page)).toContainText('Babysitting a pull request');
  await banner.getByRole('button', { name: 'Open babysit details' }).click();
  await expect(inspector(page)).toBeHidden();
  await banner.getByRole('button', { name: 'Pause babysitting' }).click();
  await expect(banner).toContainText('paused by you, checks suspended');
});
