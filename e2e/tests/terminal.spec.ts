import { expect, test, type Page } from '@playwright/test';

// One terminal pane on the development page, against the page's own stand-in
// of a pane stream (no daemon): output is drawn, typing goes out as input, a
// flood reaches the screen whole.

async function openHarness(page: Page) {
  const warnings: string[] = [];
  page.on('console', (message) => {
    if (message.type() === 'warning' || message.type() === 'error') warnings.push(message.text());
  });
  await page.goto('/#dev/terminal');
  await expect(page.getByRole('region', { name: 'Terminal pane harness' })).toBeVisible();
  await expect(page.locator('.terminal-conn-pill')).toHaveText('connected');
  return warnings;
}

function tail(page: Page, lines: number): Promise<string> {
  return page.evaluate((n) => window.__terminalHarness?.api()?.tailLines(n) ?? '', lines);
}

declare global {
  interface Window {
    __terminalHarness?: {
      daemon: {
        inputs: string[];
        resizes: [number, number][];
        dials: string[];
        flood(lines: number, width?: number): void;
      };
      api: () => { tailLines(count: number): string; openSearch(): void } | null;
    };
  }
}

test('draws the snapshot, sends typed input and draws its echo', async ({ page }) => {
  await openHarness(page);
  await expect.poll(() => tail(page, 5)).toContain('Welcome to the harness');
  await page.locator('.terminal-host').click();
  await page.keyboard.type('echo hi');
  await page.keyboard.press('Enter');
  await expect
    .poll(() => page.evaluate(() => window.__terminalHarness!.daemon.inputs.join('')))
    .toBe('echo hi\r');
  await expect.poll(() => tail(page, 1)).toBe('$ echo hi');
  // The fitted size went out once the pane had a layout.
  const resizes = await page.evaluate(() => window.__terminalHarness!.daemon.resizes);
  expect(resizes.length).toBeGreaterThan(0);
  expect(resizes.at(-1)![0]).toBeGreaterThan(20);
});

test('a flood of output reaches the screen in order, with nothing dropped', async ({ page }) => {
  // Seven megabytes through the widget take tens of seconds on a busy two-core machine.
  test.setTimeout(120_000);
  const warnings = await openHarness(page);
  const lines = 120_000; // about 7 MB
  await page.evaluate((n) => window.__terminalHarness!.daemon.flood(n), lines);
  await expect.poll(() => tail(page, 1), { timeout: 90_000 }).toContain(`line ${lines} `);
  const last = (await tail(page, 4000)).split('\n');
  const numbers = last.map((l) => Number(/^line (\d+) /.exec(l)?.[1]));
  expect(numbers.at(-1)).toBe(lines);
  numbers.forEach((n, i) => expect(n).toBe(lines - last.length + 1 + i));
  expect(warnings.filter((w) => w.includes('discarded'))).toEqual([]);
  // Reading was held back and resumed "since" a sequence number.
  const dials = await page.evaluate(() => window.__terminalHarness!.daemon.dials);
  expect(dials.some((d) => /[?&]since=\d+$/.test(d))).toBe(true);
});
