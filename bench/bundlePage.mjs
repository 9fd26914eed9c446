// Opens Debian's Chromium on a blank page holding one benchmark bundle, runs `measure` on the
// page, and closes the browser whatever happens.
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
    await page.setContent(`<!doctype html><title>${title}</title>`);
    await page.addScriptTag({ path: join(process.env.TARVO_BENCH_OUT, file) });
    return await measure(page);
  } finally {
    await browser.close();
  }
}
