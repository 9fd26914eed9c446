import { expect, test } from '@playwright/test';
import { loggedRequests, pointLocalAt, useDevDaemon } from '../lib/devDaemon';

// An agent session started again, in Chromium against a development daemon: the CLI update pill
// (a newer CLI published for the machine is offered on the session, Update asks before it stops
// the idle session, the daemon's updater runs, and the session comes back on the new CLI), and a
// new conversation from the latest message.

test.describe('starting an agent session again', () => {
  const daemon = useDevDaemon();

  test('updates the CLI and the session comes back on it', async ({ page }) => {
    const tree = (await daemon.get('tree')) as Record<string, unknown>;
    await daemon.post('state', {
      ...tree,
      cli_latest: { claude: { version: '2.2.0', checked_at: 1765900000 } },
    });
    await daemon.post('script', { updatePaceMs: 300 });
    await pointLocalAt(page, daemon.base);
    await page.goto('/');
    await page.locator('[data-testid="session-row"][data-tab="t_agent"]').click();
    const pane = page.getByTestId('agent-pane');
    const pill = pane.getByRole('group', { name: 'Claude Code update' });
    await expect(pill).toContainText('2.2.0 available');

    await pill.getByRole('button', { name: 'Update' }).click();
    await expect(pill).toContainText('Stop 1 idle Claude Code session, update, and bring it back?');
    expect(await loggedRequests(daemon, 'provider.update')).toEqual([]);
    await pill.getByRole('button', { name: 'Stop and update' }).click();
    await expect(pill).toContainText('Stopped 1 session.');
    expect((await loggedRequests(daemon, 'provider.update')).map((r) => r.params)).toEqual([
      { vendor: 'claude', restart_sessions: true },
    ]);
    // The session was stopped and started again on the new CLI: nothing is left to offer.
    await expect(pill).toHaveCount(0);
    await expect(pane.getByTestId('agent-conn')).toHaveAttribute('data-state', 'connected');
  });

  test('a new conversation starts from the latest message, as reviewed', async ({ page }) => {
    await pointLocalAt(page, daemon.base);
    await page.goto('/');
    await page.locator('[data-testid="session-row"][data-tab="t_agent"]').click();
    const pane = page.getByTestId('agent-pane');
    await expect(pane.getByTestId('agent-conn')).toHaveAttribute('data-state', 'connected');
    const box = pane.getByRole('textbox', { name: 'Message' });
    await box.fill('Fix the flaky test');
    await box.press('Enter');
    await expect(pane.getByText('You said: Fix the flaky test')).toBeVisible();

    await pane.getByTestId('agent-pane-feed').click({ button: 'right', position: { x: 40, y: 40 } });
    await page.getByRole('menuitem', { name: 'Restart from latest message' }).click();
    const dialog = page.getByRole('dialog', { name: 'Restart from latest message?' });
    const field = dialog.getByRole('textbox', { name: 'First message' });
    await expect(field).toHaveValue('Fix the flaky test');
    await field.fill('Fix the flaky test, then run it ten times');
    await dialog.getByRole('button', { name: 'Start new conversation' }).click();
    await expect(dialog).toHaveCount(0);
    await expect
      .poll(async () =>
        (await loggedRequests<{ fresh?: unknown }>(daemon, 'pane.restart')).map((r) => r.params.fresh),
      )
      .toEqual([{ session_id: 's-dev-1', text: 'Fix the flaky test, then run it ten times' }]);
    // The old conversation stays above its mark; the new one opens with the reviewed message.
    await expect(pane.getByText('You said: Fix the flaky test, then run it ten times')).toBeVisible();
  });
});
