import { expect, test } from '@playwright/test';
import { loggedRequests, pointLocalAt, useDevDaemon } from '../lib/devDaemon';

// The CLI update pill of an agent session in Chromium against a development daemon: a newer
// CLI published for the machine is offered on the session, Update asks before it stops the idle
// session, the daemon's updater runs, and the session comes back on the new CLI.

test.describe('the CLI update pill', () => {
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
});
