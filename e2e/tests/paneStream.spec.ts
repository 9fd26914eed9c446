import { expect, test } from '@playwright/test';
import { startDevDaemon, type DevDaemonProcess } from '../lib/devDaemon';

// The built page opens the terminal pane of the development daemon's tree over a real pane
// stream: the daemon runs a real shell, typing goes out as input and its output is drawn.

test.describe('a terminal pane over the development daemon', () => {
  let daemon: DevDaemonProcess;
  test.beforeEach(async () => {
    daemon = await startDevDaemon();
  });
  test.afterEach(async () => {
    await daemon.stop();
  });

  test('echo hello shows "hello", and after a drop the pane goes on without drawing anything twice', async ({ page }) => {
    await page.addInitScript((base) => {
      (window as unknown as { __TARVO_TEST_LOCAL_BASE__: string }).__TARVO_TEST_LOCAL_BASE__ = base;
      // The DOM renderer draws rows the test can read; the WebGL one draws pixels only.
      delete (window as { WebGL2RenderingContext?: unknown }).WebGL2RenderingContext;
    }, daemon.base);
    await page.goto('/');
    const pane = page.getByTestId('local-terminal');
    await expect(pane).toHaveAttribute('data-pane', 'p_shell');
    await expect(pane.locator('.terminal-conn-pill')).toHaveText('connected');
    await pane.locator('.terminal-host').click();
    await page.keyboard.type('echo hel""lo');
    await page.keyboard.press('Enter');
    // Only the command's output is "hello" alone on its row; the echoed command keeps the quotes.
    const rows = pane.locator('.xterm-rows > div');
    await expect(rows.filter({ hasText: /^hello\s*$/ })).toHaveCount(1);

    await daemon.post('drop');
    await expect(pane.locator('.terminal-conn-pill')).toHaveText('connected', { timeout: 15_000 });
    await pane.locator('.terminal-host').click();
    await page.keyboard.type('echo wor""ld');
    await page.keyboard.press('Enter');
    await expect(rows.filter({ hasText: /^world\s*$/ })).toHaveCount(1);
    await expect(rows.filter({ hasText: /^hello\s*$/ })).toHaveCount(1);
  });
});
