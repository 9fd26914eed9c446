import { expect, test } from '@playwright/test';
import { loggedRequests, pointLocalAt, useDevDaemon } from '../lib/devDaemon';

// Settings > Extensions in Chromium against the development daemon: the MCP servers wear the
// dots of what the CLI says about them, the status-only rows are grouped after the scopes, and a
// called server's detail shows its recent calls from the daemon's statistics.
test.describe('the MCP servers’ status', () => {
  const daemon = useDevDaemon();

  test('dots, the status-only groups and the recent calls show', async ({ page }) => {
    await pointLocalAt(page, daemon.base);
    await page.goto('/');
    await expect(page.getByTestId('local-conn')).toHaveAttribute('data-state', 'connected');
    await page.keyboard.press('Control+,');
    const screen = page.getByRole('region', { name: 'Settings' });
    await page.locator('.settings-nav-row', { hasText: 'Extensions' }).click();
    const panel = screen.locator('[data-panel="extensions"]');
    await expect(panel).toBeVisible();

    const row = (name: string) =>
      panel.getByRole('option').filter({ has: page.locator('.ext-option-label', { hasText: new RegExp(`^${name}$`) }) });
    const dot = (name: string) => row(name).locator('.mcp-dot');
    await expect(dot('docs')).toHaveAttribute('data-dot', 'attention');
    await expect(dot('docs')).toHaveAttribute('title', 'Needs sign-in');
    await expect(dot('broken')).toHaveAttribute('data-dot', 'error');
    await expect(dot('events')).toHaveAttribute('title', 'Off on this machine');
    await expect(dot('indexer')).toHaveAttribute('data-dot', 'none');
    for (const group of ['Plugin servers', 'Claude.ai connectors', 'Other servers'])
      await expect(panel.getByRole('heading', { name: group })).toBeVisible();
    expect((await loggedRequests(daemon, 'extensions.mcp.status')).length).toBe(1);

    await row('files').click();
    const detail = panel.getByTestId('server-detail');
    await expect(detail.getByText('Recent calls')).toBeVisible();
    await expect(detail.getByText(/^3 calls · 1 error · p50 38 ms · max 1\.5 s · last call /)).toBeVisible();
    await expect(detail.locator('.mcp-call')).toHaveCount(3);

    await row('broken').click();
    await expect(detail.getByText('Not working')).toBeVisible();
    await expect(detail.getByText('spawn broken ENOENT')).toBeVisible();
    await expect(detail.getByText('No calls since the daemon started')).toBeVisible();
  });
});
