import { expect, test, type Page } from '@playwright/test';
import { pointLocalAt } from '../lib/devDaemon';
import { startHostileDaemon, stateChanged, type HostileDaemon } from '../lib/hostileDaemon';

// The page against a daemon that sends what no sound daemon would. Whatever it sends, the
// machine redials after a drop, the terminal keeps drawing, and the page keeps answering.

/** A tree's JSON text of `count` workspaces of one terminal session each; `first` names the first. */
function treeText(count: number, first = 'first'): string {
  const workspaces: string[] = [];
  for (let w = 0; w < count; w++) {
    const name = w === 0 ? first : `workspace ${w}`;
    workspaces.push(
      `{"id":"w${w}","name":${JSON.stringify(name)},"cwd":"/","tabs":[{"id":"t${w}","name":"session ${w}","panes":[{"id":"p${w}","kind":"terminal","title":"sh ${w}","status":"running"}]}]}`,
    );
  }
  return `{"workspaces":[${workspaces.join(',')}]}`;
}

// Frames of megabytes take a while on a loaded machine (the browser also mirrors every frame to
// the test driver): each wait is generous. What fails on a page without the bounds is what it
// shows, not how long it took.
const FRAME_READ_MS = 60_000;

/** The session list answers a click: the selection follows it. Fails when the page hangs. */
async function answersAClick(page: Page, tab: string): Promise<void> {
  await page.locator(`[data-testid="session-row"][data-tab="${tab}"]`).click({ timeout: 20_000 });
  await expect(page.getByTestId('selection')).toHaveAttribute('data-tab', tab, { timeout: 20_000 });
}

test.describe('a hostile daemon', () => {
  test.describe.configure({ timeout: 150_000 });
  let daemon: HostileDaemon;
  test.beforeEach(async ({ page }) => {
    daemon = await startHostileDaemon();
    daemon.setTree(treeText(2));
    daemon.pane('p0', 'ready\r\n');
    await pointLocalAt(page, daemon.base, { domRenderer: true });
    await page.goto('/');
    await expect(page.getByTestId('local-conn')).toHaveAttribute('data-state', 'connected');
    await expect(page.getByTestId('local-conn')).toHaveAttribute('data-workspaces', '2');
    await expect(page.getByTestId('local-conn')).toHaveAttribute('data-sessions', '2');
  });
  test.afterEach(async () => {
    await daemon.close();
  });

  test('after a block nested 50,000 deep and a drop, the machine redials and shows the next tree', async ({
    page,
  }) => {
    const deep = `${'{"q":'.repeat(50_000)}1${'}'.repeat(50_000)}`;
    daemon.sendControl(stateChanged(treeText(3).replace(/}$/, `,"card_queues":${deep}}`)));
    await expect(page.getByTestId('local-conn')).toHaveAttribute('data-workspaces', '3', {
      timeout: FRAME_READ_MS,
    });
    await expect(page.getByTestId('local-conn')).toHaveAttribute('data-sessions', '3', {
      timeout: FRAME_READ_MS,
    });
    daemon.setTree(treeText(4));
    daemon.dropControl();
    await expect(page.getByTestId('local-conn')).toHaveAttribute('data-workspaces', '4', {
      timeout: FRAME_READ_MS,
    });
    await expect(page.getByTestId('local-conn')).toHaveAttribute('data-sessions', '4', {
      timeout: FRAME_READ_MS,
    });
    await expect(page.getByTestId('local-conn')).toHaveAttribute('data-state', 'connected');
    expect(daemon.controlDials).toBe(2);
  });

  test('after a 64 MiB pane frame, a later marker line is drawn', async ({ page }) => {
    test.setTimeout(240_000);
    const pane = page.getByRole('region', { name: 'Terminal pane sh 0' });
    await expect(pane.locator('.terminal-conn-pill')).toHaveText('connected');
    await expect(pane.locator('.xterm-rows')).toContainText('ready');
    const line = `${'y'.repeat(78)}\r\n`;
    const flood = Buffer.from(line.repeat(Math.ceil((64 * 1024 * 1024) / line.length)));
    daemon.pane('p0').output(flood);
    daemon.pane('p0').output('\r\nmarker after the flood\r\n');
    await expect(pane.locator('.xterm-rows')).toContainText('marker after the flood', {
      timeout: 200_000,
    });
  });

  test('a tree of 56,000 workspaces leaves the page answering, with the rows it keeps', async ({
    page,
  }) => {
    daemon.sendControl(stateChanged(treeText(56_000)));
    await expect(page.getByTestId('local-conn')).toHaveAttribute('data-workspaces', '10000', {
      timeout: FRAME_READ_MS,
    });
    await answersAClick(page, 't1');
    // Only the rows on screen are in the document.
    expect(await page.getByTestId('session-row').count()).toBeLessThan(200);
  });

  test('a name of 10 MB in the tree leaves the page answering, the name cut for display', async ({
    page,
  }) => {
    daemon.sendControl(stateChanged(treeText(2, 'n'.repeat(10_000_000))));
    const head = page.locator('.workspace-name').first();
    await expect(head).toHaveText(`${'n'.repeat(511)}…`, { timeout: FRAME_READ_MS });
    await answersAClick(page, 't1');
  });

  test('a hello whose names are 10 MB long leaves the page answering, the names cut', async ({
    page,
  }) => {
    daemon.setHello({ daemon: 'd'.repeat(10_000_000), build: { version: 'v'.repeat(5_000_000) } });
    daemon.dropControl();
    await page.getByTestId('machines-summary').click();
    const line = page.getByTestId('local-daemon');
    await expect(line).toHaveText(`${'d'.repeat(255)}… ${'v'.repeat(255)}… · protocol 2`, {
      timeout: FRAME_READ_MS,
    });
    await page.keyboard.press('Escape');
    await answersAClick(page, 't1');
  });
});
