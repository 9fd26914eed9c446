import { expect, test } from '@playwright/test';
import { useDevDaemon } from '../lib/devDaemon';
import { openPhoneHost, type PhoneHost } from '../lib/phoneHost';

// The terminal on the phone: Chromium as the Android app, driven by touch and soft-keyboard
// events through the browser's own input domain.
test.describe('the terminal on a touch screen', () => {
  const daemon = useDevDaemon();
  let host: PhoneHost;

  test.afterEach(async () => {
    await host?.close();
  });

  test('a swipe scrolls, a tap focuses the field, composed text echoes once, resizes are throttled, ctrl then c interrupts', async ({ browser }) => {
    host = await openPhoneHost(browser, { base: daemon.base });
    const { page } = host;
    const cdp = await host.context.newCDPSession(page);
    await page.goto('/');
    await page.locator('[data-testid="session-row"][data-tab="t_agent"]').click();
    const screen = page.getByTestId('phone-session');
    await screen.getByRole('region', { name: 'Panes' }).getByRole('button', { name: 'Open build, Terminal' }).click();
    await expect(screen.locator('.terminal-pane .terminal-conn-pill')).toHaveText('connected');
    const rows = screen.locator('.terminal-pane .xterm-rows > div');
    const row = (text: RegExp) => rows.filter({ hasText: text });
    const field = screen.locator('.terminal-pane textarea');
    const box = (await screen.locator('.terminal-pane .xterm-screen').boundingBox())!;
    const at = { x: box.x + box.width / 2, y: box.y + box.height / 2 };

    const touch = async (type: 'touchStart' | 'touchMove' | 'touchEnd', y: number) =>
      cdp.send('Input.dispatchTouchEvent', {
        type,
        touchPoints: type === 'touchEnd' ? [] : [{ x: at.x, y }],
      });

    // A tap raises the keyboard: the hidden field takes the focus.
    await touch('touchStart', at.y);
    await touch('touchEnd', at.y);
    await expect(field).toBeFocused();

    // Input waits for the restored screen to be parsed: the shell's prompt is drawn by then.
    await expect(row(/^[#$] *$/).first()).toBeVisible();
    // Fill the scrollback, then swipe down: earlier lines come into view.
    await cdp.send('Input.insertText', { text: 'seq 1 200' });
    await page.keyboard.press('Enter');
    await expect(row(/^200\s*$/)).toHaveCount(1);
    await expect(row(/^150\s*$/)).toHaveCount(0);
    await touch('touchStart', box.y + 20);
    for (let y = box.y + 40; y <= box.y + box.height - 20; y += 20) await touch('touchMove', y);
    await touch('touchEnd', box.y + box.height - 20);
    await expect(row(/^200\s*$/)).toHaveCount(0);

    // A composed word reported through the composition and the input event is typed once.
    await cdp.send('Input.imeSetComposition', { text: 'ech', selectionStart: 3, selectionEnd: 3 });
    await cdp.send('Input.insertText', { text: 'echo' });
    await cdp.send('Input.insertText', { text: ' once' });
    await page.keyboard.press('Enter');
    await expect(row(/^once\s*$/)).toHaveCount(1);
    await expect(row(/echoecho|once once/)).toHaveCount(0);

    // A keyboard opening and closing reaches the daemon as a bounded number of resizes, the
    // last one the size the terminal ends with.
    const resizes = async () => {
      const log = (await daemon.get('requests')) as {
        type: string;
        params: { pane_id?: string; rows?: number };
      }[];
      return log.filter((r) => r.type === 'pane.resize' && r.params.pane_id === 'p_build');
    };
    const before = (await resizes()).length;
    const rowsBefore = await rows.count();
    for (const height of [700, 650, 600, 560, 520]) await page.setViewportSize({ width: 400, height });
    await expect
      .poll(async () => {
        const now = await rows.count();
        return now !== rowsBefore && (await resizes()).at(-1)?.params.rows === now;
      })
      .toBe(true);
    const added = (await resizes()).length - before;
    expect(added).toBeGreaterThanOrEqual(1);
    expect(added).toBeLessThanOrEqual(2);

    // Ctrl from the strip, then "c" from the soft keyboard, ends a sleep.
    await cdp.send('Input.insertText', { text: 'sleep 100' });
    await page.keyboard.press('Enter');
    const keys = screen.getByRole('toolbar', { name: 'Terminal keys' });
    await keys.getByRole('button', { name: 'Ctrl' }).click();
    await cdp.send('Input.insertText', { text: 'c' });
    await cdp.send('Input.insertText', { text: 'echo after' });
    await page.keyboard.press('Enter');
    // Typed ahead of the prompt, the output can follow the shell's new prompt on its row.
    await expect(row(/^(?:[#$] +)?after\s*$/)).toHaveCount(1);
    await page.screenshot({ path: test.info().outputPath('phone-touch-terminal.png') });
  });
});
