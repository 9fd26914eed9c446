import { expect, test, type Page } from '@playwright/test';
import { openAgentPage } from '../lib/agentPage';
import { loggedRequests, pointLocalAt, useDevDaemon, type DevDaemonProcess } from '../lib/devDaemon';

// The usage-limit surfaces in Chromium against the development daemon's limits workspace: a
// Claude session out of its 5-hour window continues on another pool after the confirmation (from
// the banner and from the session menu), holds a typed prompt until the reset, and a Codex
// session's capacity error continues when the daemon says it may.

const requestsOf = (daemon: DevDaemonProcess, type: string) =>
  loggedRequests(daemon, type).then((all) => all.map((r) => r.params));

async function confirmContinue(page: Page, label: string) {
  const dialog = page.getByRole('dialog', { name: `Continue on ${label}?` });
  await expect(dialog).toContainText('This session restarts on');
  await dialog.getByRole('button', { name: 'Continue' }).click();
}

test.describe('usage limits', () => {
  const daemon = useDevDaemon();

  test.beforeEach(async ({ page }) => {
    await daemon.post('limits');
    await pointLocalAt(page, daemon.base);
  });

  test('continues on a profile from the banner, back to the login from the session menu', async ({ page }) => {
    const pane = await openAgentPage(page, 't_limits');
    await expect(pane).toBeVisible();
    const banner = page.getByTestId('pool-banner');
    await expect(banner).toContainText('Claude subscription (your login) reached its 5 hour limit.');
    await banner.getByRole('button', { name: 'Continue on…' }).click();
    const picker = page.getByRole('menu', { name: 'Continue on another profile' });
    await expect(picker.getByRole('menuitem')).toHaveText(['Work API', 'Team API']);
    await picker.getByRole('menuitem', { name: 'Work API' }).click();
    await confirmContinue(page, 'Work API');
    await expect.poll(() => requestsOf(daemon, 'pane.restart')).toEqual([
      { pane_id: 'p_limits', force: true, profile_id: 'prof_work' },
    ]);
    // The pool that ran out is behind it; the banner goes, its picker stays for the menu.
    await expect(banner).toHaveCount(0);

    await page.locator('[data-testid="session-row"][data-tab="t_limits"]').click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Continue on another account…' }).click();
    await expect(picker.getByRole('menuitem')).toHaveText(['Claude subscription (your login)', 'Team API']);
    await picker.getByRole('menuitem', { name: 'Claude subscription (your login)' }).click();
    await confirmContinue(page, 'Claude subscription (your login)');
    await expect.poll(async () => (await requestsOf(daemon, 'pane.restart')).at(-1)).toEqual({
      pane_id: 'p_limits',
      force: true,
      profile_id: '',
    });
  });

  test('holds a typed prompt until the reset as a one-time schedule', async ({ page }) => {
    const pane = await openAgentPage(page, 't_limits');
    await pane.locator('textarea').fill('Finish the migration once the limit resets');
    const hold = pane.getByRole('button', { name: /^Send when the limit resets \(/ });
    await expect(hold).toBeEnabled();
    const before = Date.now();
    await hold.click();
    await expect.poll(async () => (await requestsOf(daemon, 'pane.schedule.set')).length).toBe(1);
    const [sent] = await requestsOf(daemon, 'pane.schedule.set');
    expect(sent).toMatchObject({
      pane_id: 'p_limits',
      kind: 'once',
      instruction: 'Finish the migration once the limit resets',
    });
    // Two hours ahead (the devdaemon's reset) and the minute's margin.
    expect(Number(sent?.at_ms)).toBeGreaterThan(before + 2 * 3600_000);
    await expect(pane.locator('textarea')).toHaveValue('');
  });

  test('the Codex capacity error continues once the daemon allows it', async ({ page }) => {
    const pane = await openAgentPage(page, 't_limits_codex');
    const row = pane.locator('.agent-error-row', { hasText: 'The model is at capacity' });
    await row.getByRole('button', { name: 'Continue' }).click();
    await expect.poll(() => requestsOf(daemon, 'agent.capacity.continue')).toEqual([
      { pane_id: 'p_limits_codex', recovery_id: 'cr_limits_1' },
    ]);
    // The recovery is used: the offer ends.
    await expect(row.getByRole('button', { name: 'Continue' })).toHaveCount(0);
  });
});
