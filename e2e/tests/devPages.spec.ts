import { expect, test } from '@playwright/test';

// The two development pages: the fixture player drives the agent pane with no daemon, and the
// page opens no socket of any kind.

test.describe('the development pages', () => {
  test('mock.html plays a fixture, stops at its permission card, and folds the answer back', async ({
    page,
  }) => {
    const sockets: string[] = [];
    page.on('websocket', (ws) => sockets.push(ws.url()));
    await page.goto('/mock.html');
    await page.getByLabel('Fixture').selectOption('permission');
    const pane = page.getByTestId('agent-pane');
    await expect(pane.getByText('I will run the suite first.')).toBeVisible();
    await pane.getByRole('button', { name: 'Allow', exact: true }).click();
    await expect(page.getByRole('list', { name: 'Mock log' })).toContainText('allow');
    await expect(pane.getByRole('button', { name: 'Allow', exact: true })).toHaveCount(0);

    await page.getByLabel('Fixture').selectOption('markdown');
    await expect(pane.locator('.agent-md table')).toBeVisible();
    await page.getByRole('button', { name: 'HUD' }).click();
    await expect(page.getByRole('dialog', { name: 'Session detail' })).toBeVisible();
    expect(sockets).toEqual([]);
  });

  test('mock.html answers a review as the daemon would, opens the start sheet and the Codex context', async ({
    page,
  }) => {
    const sockets: string[] = [];
    page.on('websocket', (ws) => sockets.push(ws.url()));
    await page.goto('/mock.html');
    await page.getByLabel('Fixture').selectOption('review-denied');
    const pane = page.getByTestId('agent-pane');
    const card = pane.getByRole('group', { name: 'Codex Auto-review denied this action' });
    await card.getByRole('button', { name: 'Dismiss' }).click();
    await expect(page.getByRole('list', { name: 'Mock log' })).toContainText('Review dismissed');
    await expect(card).toHaveCount(0);

    await page.getByLabel('Theme').selectOption('light');
    await expect.poll(() => page.evaluate(() => localStorage.getItem('tarvo.theme'))).toBe('light');
    await page.getByRole('button', { name: 'Start sheet' }).click();
    const sheet = page.getByRole('dialog').filter({ hasText: 'Parser reads nested lists' });
    await expect(sheet).toContainText('Index backfill plan');
    await page.screenshot({ path: test.info().outputPath('mock-start-sheet.png') });

    await page.goto('/mock.html?context=codex');
    await expect(page.getByRole('dialog')).toContainText(
      'Codex reports context totals, but not which instructions, tools, or conversation parts use those tokens.',
    );
    await expect(page.getByTestId('agent-pane')).toHaveCount(0);
    expect(sockets).toEqual([]);
  });

  test('quiet-chat.html draws the permission fixture up to its request with pending', async ({
    page,
  }) => {
    const sockets: string[] = [];
    page.on('websocket', (ws) => sockets.push(ws.url()));
    await page.goto('/quiet-chat.html?pending');
    const pane = page.getByTestId('agent-pane');
    await expect(pane.getByText('Run the tests and fix what fails.')).toBeVisible();
    await expect(pane.getByText('All 12 tests pass.')).toHaveCount(0);
    expect(sockets).toEqual([]);
  });

  test('quiet-chat.html opens the appearance panel and the workspace dialog', async ({ page }) => {
    const sockets: string[] = [];
    page.on('websocket', (ws) => sockets.push(ws.url()));
    await page.goto('/quiet-chat.html');
    await page.getByRole('button', { name: 'Appearance' }).click();
    const appearance = page.getByRole('dialog', { name: 'Appearance' });
    await expect(appearance).toBeVisible();
    await appearance.getByRole('button', { name: 'Close' }).click();
    await page.getByRole('button', { name: 'Workspace settings' }).click();
    await expect(page.getByRole('dialog').filter({ hasText: 'quiet chat' })).toBeVisible();
    await page.screenshot({ path: test.info().outputPath('quiet-chat-workspace.png') });
    expect(sockets).toEqual([]);
  });
});
