import { expect, test } from '@playwright/test';

// The two development pages: the fixture player drives the agent pane with no daemon, and the
// page opens no socket of any kind.

test.describe('the development pages', () => {
  test('mock.html plays a fixture, stops at its permission card, and folds the answer back', async ({ page }) => {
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

  test('quiet-chat.html draws the permission fixture up to its request with pending', async ({ page }) => {
    const sockets: string[] = [];
    page.on('websocket', (ws) => sockets.push(ws.url()));
    await page.goto('/quiet-chat.html?pending');
    const pane = page.getByTestId('agent-pane');
    await expect(pane.getByText('Run the tests and fix what fails.')).toBeVisible();
    await expect(pane.getByText('All 12 tests pass.')).toHaveCount(0);
    expect(sockets).toEqual([]);
  });
});
