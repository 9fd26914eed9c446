import { expect, test } from '@playwright/test';
import { pointLocalAt, startDevDaemon, type DevDaemonProcess } from '../lib/devDaemon';
import { rebootPage, shellAvailable, startShell, until, type ShellSession } from '../lib/shellDriver';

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
    await pointLocalAt(page, daemon.base, { domRenderer: true });
    await page.goto('/');
    // With nothing selected, the session view shows the facade machine's first tab.
    const view = page.getByTestId('session-view');
    await expect(view).toHaveAttribute('data-focused-pane', 'p_shell');
    const pane = view.getByRole('region', { name: 'Terminal pane bash' });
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

// The same pane in the real shell: the session view shows the development daemon's terminal,
// a new window size reaches the daemon as "pane.resize", and a pane stream dropped in the
// middle of output resumes without a line lost or drawn twice.
test.describe('a terminal pane of the session view in the real shell', () => {
  test.skip(!shellAvailable(), 'needs build/shell/tarvo, WebKitWebDriver and a display');

  let daemon: DevDaemonProcess;
  let shell: ShellSession;
  test.afterEach(async () => {
    await shell?.close();
    await daemon?.stop();
  });

  const VIEW = '[data-testid="session-view"]';

  /** The terminal's rows as text, trimmed at the end. */
  const rows = () =>
    shell.execute<string[]>(
      `return [...document.querySelectorAll(arguments[0] + ' .xterm-rows > div')].map((r) => r.textContent.trimEnd());`,
      [VIEW],
    );
  const connState = () =>
    shell.execute<string>(`return document.querySelector(arguments[0] + ' .terminal-conn-pill')?.textContent ?? '';`, [VIEW]);
  const type = (text: string) => shell.typeInto(`${VIEW} .xterm-helper-textarea`, text);
  const ENTER = '\uE007';

  async function resizes(): Promise<{ cols: number; rows: number }[]> {
    const log = (await daemon.get('requests')) as { type: string; params: Record<string, unknown> }[];
    return log
      .filter((r) => r.type === 'pane.resize' && r.params.pane_id === 'p_shell')
      .map((r) => ({ cols: Number(r.params.cols), rows: Number(r.params.rows) }));
  }

  async function waitFor<T>(what: string, read: () => Promise<T>, ok: (value: T) => boolean): Promise<T> {
    let last: T | undefined;
    try {
      await until(async () => ok((last = await read())), 20_000);
    } catch {
      throw new Error(`${what}: last seen ${JSON.stringify(last)}`);
    }
    return last as T;
  }

  test('echo hello, a new window size, and a drop in the middle of output', async () => {
    test.setTimeout(90_000);
    daemon = await startDevDaemon();
    shell = await startShell();
    await rebootPage(shell, daemon.base, { domRenderer: true });
    await waitFor(
      'the facade machine’s first tab on screen',
      () => shell.execute<string>(`return document.querySelector(arguments[0])?.dataset.focusedPane ?? '';`, [VIEW]),
      (pane) => pane === 'p_shell',
    );
    await waitFor('the pane stream', connState, (s) => s === 'connected');

    await type(`echo hel""lo${ENTER}`);
    // Only the command's output is "hello" alone on its row; the echoed command keeps the quotes.
    await waitFor('hello drawn', rows, (r) => r.filter((t) => t === 'hello').length === 1);

    // A new window size reaches the daemon, and the shell in the pane runs at that size.
    const before = await waitFor('the first fitted size', resizes, (r) => r.length > 0);
    const first = before.at(-1)!;
    await shell.setWindowSize(700, 500);
    const after = await waitFor('a resize for the new window', resizes, (r) => {
      const last = r.at(-1);
      return last !== undefined && last.cols < first.cols && last.rows < first.rows;
    });
    const size = after.at(-1)!;
    await type(`echo SI""ZE $(stty size)${ENTER}`);
    await waitFor('the pane’s own size', rows, (r) => r.includes(`SIZE ${size.rows} ${size.cols}`));
    await waitFor(
      'the header geometry',
      () => shell.execute<string>(`return document.querySelector(arguments[0] + ' .pane-header-process')?.textContent ?? '';`, [VIEW]),
      (text) => text.endsWith(`${size.cols}×${size.rows}`),
    );

    // Output runs on while the pane's stream is down; the redial asks "since" the last frame.
    await type(`clear; for i in 1 2 3 4 5 6 7 8 9 10; do echo n$i; sleep 0.2; done${ENTER}`);
    await waitFor('the loop started', rows, (r) => r.includes('n2'));
    await daemon.post('drop-panes');
    await waitFor('the loop ended', rows, (r) => r.includes('n10'));
    expect(await connState()).toBe('connected');
    const printed = (await rows()).filter((t) => /^n\d+$/.test(t));
    expect(printed).toEqual(Array.from({ length: 10 }, (_, i) => `n${i + 1}`));
  });
});
