// Loads the benchmark bundle into Debian's Chromium and prints the time per apply.
import { inBundlePage } from '../bundlePage.mjs';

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
