// Loads the benchmark bundle into Debian's Chromium and prints the time per apply.
import { createRequire } from 'node:module';
import { join } from 'node:path';

// playwright-core comes with the end-to-end suite's packages.
const { chromium } = createRequire(new URL('../../e2e/package.json', import.meta.url))('playwright-core');

const bundle = join(process.env.TARVO_BENCH_OUT, 'state_tree.js');
const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM_PATH ?? '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
});
try {
  const page = await browser.newPage();
  await page.setContent('<!doctype html><title>state tree bench</title>');
  await page.addScriptTag({ path: bundle });
  const result = await page.evaluate(() => window.stateTreeBench(1000, 300));
  const f = (ms) => ms.toFixed(3);
  const line = (name, t) =>
    `  ${name}: median ${f(t.medianMs)} ms, mean ${f(t.meanMs)} ms, p95 ${f(t.p95Ms)} ms (goal: under 2 ms)`;
  console.log(
    `state.changed apply, ${result.sessions} sessions (${(result.frameBytes / 1024).toFixed(0)} KiB frame), ` +
      `${result.runs} runs each in Chromium, from the text frame to the published tree:`,
  );
  console.log(line('same frame again        ', result.same));
  console.log(line('one pane changed a frame', result.onePaneChanged));
  console.log(line('every pane changed      ', result.allChanged));
  console.log(
    `  the whole frame on its own: JSON parse ${f(result.parseMedianMs)} ms and tree read ${f(result.readMedianMs)} ms (medians)`,
  );
} finally {
  await browser.close();
}
