// Opens Debian's Chromium on a blank page holding one benchmark bundle (and its style sheet, when
// the bundle has one), runs `measure` on the page, and closes the browser whatever happens. The
// page is cross-origin isolated, so its clock reads to a few microseconds rather than to a tenth
// of a millisecond.
import { existsSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';

// playwright-core comes with the end-to-end suite's packages.
const { chromium } = createRequire(new URL('../e2e/package.json', import.meta.url))('playwright-core');

/** @template T @param {string} file @param {string} title @param {(page: any) => Promise<T>} measure */
export async function inBundlePage(file, title, measure) {
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM_PATH ?? '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
  });
  try {
    const page = await browser.newPage();
    const url = 'http://127.0.0.1/';
    await page.route(url, (route) =>
      route.fulfill({
        contentType: 'text/html',
        headers: { 'cross-origin-opener-policy': 'same-origin', 'cross-origin-embedder-policy': 'require-corp' },
        body: `<!doctype html><title>${title}</title>`,
      }),
    );
    await page.goto(url);
    if (!(await page.evaluate(() => crossOriginIsolated))) throw new Error('the bench page is not cross-origin isolated');
    const css = join(process.env.TARVO_BENCH_OUT, file.replace(/\.js$/, '.css'));
    if (existsSync(css)) await page.addStyleTag({ path: css });
    await page.addScriptTag({ path: join(process.env.TARVO_BENCH_OUT, file) });
    return await measure(page);
  } finally {
    await browser.close();
  }
}
