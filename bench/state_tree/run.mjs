// Loads the benchmark bundle into Debian's Chromium and prints the time per apply, then the
// whole application's cost of one huge frame against parsing that frame.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { inBundlePage } from '../bundlePage.mjs';
import { HUGE_WORKSPACES, hugeLine } from './huge.mjs';

/** Pages the huge frame is timed in: a run's figures swing by a third on a loaded machine. */
const HUGE_RUNS = Number(process.env.TARVO_BENCH_RUNS ?? 5);
/**
 * A folder outside the repository: with it, one more run of the huge frame is sampled and its
 * profile written there as state_tree_page.cpuprofile (its figures are not printed).
 */
const PROFILE_DIR = process.env.TARVO_BENCH_PROFILE_DIR ?? '';

const result = await inBundlePage('state_tree.js', 'state tree bench', (page) =>
  page.evaluate(() => window.stateTreeBench(1000, 300)),
);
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
  `  every pane changed against parsing and reading each of those frames whole right after it: ` +
    `${f(result.allChanged.medianMs)} ms against ${f(result.wholeAlongside.medianMs)} ms (medians), ` +
    `ratio ${(result.allChanged.medianMs / result.wholeAlongside.medianMs).toFixed(2)} (goal at most 1.2)`,
);
console.log(
  `  the whole frame on its own: JSON parse ${f(result.parseMedianMs)} ms and tree read ${f(result.readMedianMs)} ms (medians)`,
);

/** The huge frame in a fresh page of its own: the application is mounted once per page. */
const hugeFrame = (sample) =>
  inBundlePage('state_tree.js', 'state tree page bench', async (page) => {
    await page.setViewportSize({ width: 1280, height: 720 });
    const cdp = sample ? await page.context().newCDPSession(page) : null;
    if (cdp) {
      await cdp.send('Profiler.enable');
      await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
      await cdp.send('Profiler.start');
    }
    const huge = await page.evaluate((count) => window.stateTreePageBench(count), HUGE_WORKSPACES);
    if (cdp) {
      const { profile } = await cdp.send('Profiler.stop');
      mkdirSync(PROFILE_DIR, { recursive: true });
      writeFileSync(join(PROFILE_DIR, 'state_tree_page.cpuprofile'), JSON.stringify(profile));
    }
    return huge;
  });

const runs = [];
for (let i = 0; i < HUGE_RUNS; i++) runs.push(await hugeFrame(false));
const kept = runs.map((r) => r.shownWorkspaces).find((n) => n !== 10_000);
if (kept !== undefined) throw new Error(`the tree kept ${kept} workspaces`);
console.log(hugeLine('Chromium', runs));
if (PROFILE_DIR !== '') await hugeFrame(true);
