import { expect, test, type Locator, type Page } from '@playwright/test';
import {
  loggedRequests,
  nextSocket,
  pointLocalAt,
  startDevDaemon,
  useDevDaemon,
  type DevDaemonProcess,
} from '../lib/devDaemon';
import { rebootPage, shellAvailable, startShell, waitFor, type ShellSession } from '../lib/shellDriver';
import { REAL_SHELL } from '../lib/tags';

// The built page opens the terminal pane of the development daemon's tree over a real pane
// stream: the daemon runs a real shell, typing goes out as input and its output is drawn.

test.describe('a terminal pane over the development daemon', () => {
  const daemon = useDevDaemon();

  test('echo hello shows "hello", and after a drop the pane goes on without drawing anything twice', async ({ page }) => {
    await pointLocalAt(page, daemon.base, { domRenderer: true });
    await page.goto('/');
    // With nothing selected, the session view shows the facade machine's first tab.
    const view = page.getByTestId('session-view');
    await expect(view).toHaveAttribute('data-focused-pane', 'p_shell');
    const pane = view.getByRole('region', { name: 'Terminal pane bash' });
    await expect(pane.locator('.terminal-conn-pill')).toHaveText('connected');
    // Only the command's output is "hello" alone on its row; the echoed command keeps the quotes.
    const rows = pane.locator('.xterm-rows > div');
    // Words typed before the shell's prompt is out are echoed above it, and their output then
    // follows the prompt on its row: each command waits for the one bare prompt.
    const prompt = rows.filter({ hasText: /^[#$]\s*$/ });
    await expect(prompt).toHaveCount(1);
    await pane.locator('.terminal-host').click();
    await page.keyboard.type('echo hel""lo');
    await page.keyboard.press('Enter');
    await expect(rows.filter({ hasText: /^hello\s*$/ })).toHaveCount(1);

    // Until the page has seen the drop it still says "connected": wait for both redials, then
    // for the session to leave its frozen state. The pane's socket is its socket worker's, which
    // the browser's page events do not show: the daemon's record of dials does.
    const control = nextSocket(page, '/ws/control');
    const paneDials = (await dialsSince(daemon)).length;
    await daemon.post('drop');
    await control;
    await expect.poll(async () => (await dialsSince(daemon)).length).toBeGreaterThan(paneDials);
    await expect(view.getByRole('status', { name: 'Connection lost' })).toHaveCount(0);
    await expect(pane.locator('.terminal-conn-pill')).toHaveText('connected');
    await expect(prompt).toHaveCount(1);
    await pane.locator('.terminal-host').click();
    await page.keyboard.type('echo wor""ld');
    await page.keyboard.press('Enter');
    await expect(rows.filter({ hasText: /^world\s*$/ })).toHaveCount(1);
    await expect(rows.filter({ hasText: /^hello\s*$/ })).toHaveCount(1);
  });

  test('a pane stream dropped in the middle of output resumes "since" its last frame, nothing lost or drawn twice', async ({
    page,
  }) => {
    const { pane, rows } = await loopRunning(page, daemon);
    // Chromium reads terminal output through the socket worker.
    expect(page.workers().map((w) => new URL(w.url()).pathname)).toContain(WORKER_PATH);
    const resumed = (await dialsSince(daemon)).length;
    await daemon.post('drop-panes');
    await expect(rows.filter({ hasText: /^n10\s*$/ })).toHaveCount(1);
    await expect.poll(async () => (await dialsSince(daemon)).length).toBeGreaterThan(resumed);
    await loopWhole(page, pane, rows);
  });

  test('a socket worker that ends in the middle of output leaves the pane to redial "since", nothing lost or drawn twice', async ({
    page,
  }) => {
    const { pane, rows } = await loopRunning(page, daemon);
    const worker = page.workers().find((w) => new URL(w.url()).pathname === WORKER_PATH);
    expect(worker, 'the socket worker').toBeDefined();
    // The worker ends as the engine may end one, without a word to the page; the pane's
    // socket then dials on the page itself, where the browser's page events show it.
    const redial = nextSocket(page, '/ws/panes/p_shell');
    const ended = worker!.waitForEvent('close');
    await worker!.evaluate(() => void setTimeout(() => self.close()));
    await ended;
    expect(new URL((await redial).url()).searchParams.get('since')).toMatch(/^\d+$/);
    await expect(rows.filter({ hasText: /^n10\s*$/ })).toHaveCount(1);
    await loopWhole(page, pane, rows);
  });
});

const WORKER_PATH = '/assets/paneSocket.worker.js';

/** The facade's shell pane with a loop printing n1 to n10 that has got as far as n2. */
async function loopRunning(page: Page, daemon: DevDaemonProcess): Promise<{ pane: Locator; rows: Locator }> {
  await pointLocalAt(page, daemon.base, { domRenderer: true });
  await page.goto('/');
  const pane = page.getByTestId('session-view').getByRole('region', { name: 'Terminal pane bash' });
  await expect(pane.locator('.terminal-conn-pill')).toHaveText('connected');
  const rows = pane.locator('.xterm-rows > div');
  await expect(rows.filter({ hasText: /^[#$]\s*$/ })).toHaveCount(1);
  await pane.locator('.terminal-host').click();
  await page.keyboard.type('clear; for i in 1 2 3 4 5 6 7 8 9 10; do echo n$i; sleep 0.2; done');
  await page.keyboard.press('Enter');
  await expect(rows.filter({ hasText: /^n2\s*$/ })).toHaveCount(1);
  return { pane, rows };
}

/** The pane back, every line of the loop drawn once and in order, and typing going out on the new socket. */
async function loopWhole(page: Page, pane: Locator, rows: Locator): Promise<void> {
  await expect(pane.locator('.terminal-conn-pill')).toHaveText('connected');
  const printed = (await rows.allTextContents()).map((t) => t.trimEnd()).filter((t) => /^n\d+$/.test(t));
  expect(printed).toEqual(Array.from({ length: 10 }, (_, i) => `n${i + 1}`));
  await page.keyboard.type('echo a""gain');
  await page.keyboard.press('Enter');
  await expect(rows.filter({ hasText: /^again\s*$/ })).toHaveCount(1);
}

/** The daemon's dials of the shell pane's stream that asked "since" a frame. */
async function dialsSince(daemon: DevDaemonProcess): Promise<unknown[]> {
  const dials = (await daemon.get('dials')) as { pane: string; since: number | null }[];
  return dials.filter((d) => d.pane === 'p_shell' && d.since !== null);
}

// The same pane in the real shell: the session view shows the development daemon's terminal,
// a new window size reaches the daemon as "pane.resize", and a pane stream dropped in the
// middle of output resumes without a line lost or drawn twice.
test.describe('a terminal pane of the session view in the real shell', { tag: REAL_SHELL }, () => {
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
  // Words typed before the shell's prompt is out are echoed above it, and their output then
  // follows the prompt on its row: each command waits for the one bare prompt.
  const type = async (text: string) => {
    await waitFor('the prompt', rows, (r) => r.filter((t) => /^[#$]$/.test(t)).length === 1);
    await shell.typeInto(`${VIEW} .xterm-helper-textarea`, text);
  };
  const ENTER = '\uE007';

  async function resizes(): Promise<{ cols: number; rows: number }[]> {
    return (await loggedRequests(daemon, 'pane.resize'))
      .filter((r) => r.params.pane_id === 'p_shell')
      .map((r) => ({ cols: Number(r.params.cols), rows: Number(r.params.rows) }));
  }

  test('echo hello, a new window size, and a drop in the middle of output', async () => {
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

    // A new window size reaches the daemon, and the shell in the pane runs at that size. On a busy
    // machine the layout may settle in more than one step, each its own "pane.resize": the size
    // is measured again while a resize came in during the measurement.
    const before = await waitFor('the first fitted size', resizes, (r) => r.length > 0);
    const first = before.at(-1)!;
    await shell.setWindowSize(700, 500);
    const header = () =>
      shell.execute<string>(`return document.querySelector(arguments[0] + ' .pane-header-process')?.textContent ?? '';`, [VIEW]);
    for (let measure = 1; ; measure++) {
      // The last size asked for, answered by the daemon in the header's geometry.
      const { asked } = await waitFor(
        'a resize for the new window, shown in the header',
        async () => ({ asked: await resizes(), header: await header() }),
        ({ asked, header }) => {
          const last = asked.at(-1)!;
          return last.cols < first.cols && last.rows < first.rows && header.endsWith(`${last.cols}×${last.rows}`);
        },
      );
      const size = asked.at(-1)!;
      await type(`echo SI""ZE${measure} $(stty size)${ENTER}`);
      const printed = await waitFor(`the pane’s own size (${measure})`, rows, (r) => r.some((t) => t.startsWith(`SIZE${measure} `)));
      if ((await resizes()).length === asked.length) {
        expect(printed).toContain(`SIZE${measure} ${size.rows} ${size.cols}`);
        break;
      }
      // The layout kept changing for as long as it took: that is a resize loop, not a busy machine.
      expect(measure, 'pane.resize still coming after the window settled').toBeLessThan(4);
    }

    // Output runs on while the pane's stream is down; the redial asks "since" the last frame.
    await type(`clear; for i in 1 2 3 4 5 6 7 8 9 10; do echo n$i; sleep 0.2; done${ENTER}`);
    await waitFor('the loop started', rows, (r) => r.includes('n2'));
    await daemon.post('drop-panes');
    await waitFor('the loop ended', rows, (r) => r.includes('n10'));
    await waitFor('the pane stream back', connState, (s) => s === 'connected');
    const dials = (await daemon.get('dials')) as { pane: string; since: number | null }[];
    expect(dials.filter((d) => d.pane === 'p_shell' && d.since !== null).length).toBeGreaterThan(0);
    const printed = (await rows()).filter((t) => /^n\d+$/.test(t));
    expect(printed).toEqual(Array.from({ length: 10 }, (_, i) => `n${i + 1}`));
  });
});
