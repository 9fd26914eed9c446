import { expect, test } from '@playwright/test';
import { loggedRequests, useDevDaemon } from '../lib/devDaemon';

// The session view against the development daemon: a session picked from the list is shown,
// and the header's rename, restart and close reach the daemon and come back through its tree.
test.describe('the session view over the development daemon', () => {
  const daemon = useDevDaemon({ pointPage: true });

  test('a picked session is renamed, restarted after its shell ended, and closed', async ({ page }) => {
    // Many round trips through a real shell and daemon: room for a busy machine.
    test.setTimeout(90_000);
    await page.goto('/');
    const view = page.getByTestId('session-view');
    await expect(view).toHaveAttribute('data-tab', 't_shell');
    const notesRow = page.locator('[data-testid="session-row"][data-tab="t_notes"]');
    await notesRow.click();
    await expect(view).toHaveAttribute('data-tab', 't_notes');
    await expect(notesRow).toHaveAttribute('aria-current', 'true');
    const header = view.getByRole('group', { name: 'Session header' });
    await expect(header.getByText('Session', { exact: true })).toBeVisible();

    await header.getByRole('button', { name: 'Rename session' }).click();
    await header.getByPlaceholder('Session name').fill('scratch');
    await header.getByPlaceholder('Session name').press('Enter');
    await expect(notesRow).toHaveText('scratch');
    await expect(header.getByText('scratch', { exact: true })).toBeVisible();

    const pane = view.getByRole('region', { name: 'Terminal pane bash' });
    await expect(pane.locator('.terminal-conn-pill')).toHaveText('connected');
    const restart = header.getByRole('button', { name: 'Restart pane' });
    await expect(restart).toHaveAttribute('aria-disabled', 'true');
    await pane.locator('.terminal-host').click();
    await page.keyboard.type('exit 5');
    await page.keyboard.press('Enter');
    await expect(pane.getByText('Process exited with code 5')).toBeVisible();
    await expect(restart).not.toHaveAttribute('aria-disabled');
    await restart.click();
    await expect(pane.getByText('Process exited with code 5')).toHaveCount(0);
    await expect(pane.locator('.terminal-conn-pill')).toHaveText('connected');
    const requests = await loggedRequests(daemon);
    expect(requests).toEqual(
      expect.arrayContaining([
        { type: 'tab.rename', params: { tab_id: 't_notes', name: 'scratch' } },
        { type: 'pane.restart', params: { pane_id: 'p_notes' } },
      ]),
    );

    // Its only pane runs, so closing it closes the session and asks first; with the tab gone, the
    // view falls back to the workspace's other session.
    await header.getByRole('button', { name: 'Close pane' }).click();
    const ask = page.getByRole('dialog', { name: 'Close session scratch?' });
    await ask.getByRole('button', { name: 'Close session' }).click();
    await expect(notesRow).toHaveCount(0);
    await expect(view).toHaveAttribute('data-tab', 't_review');
  });
});
