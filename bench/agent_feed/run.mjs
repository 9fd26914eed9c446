// Loads the benchmark bundle into Debian's Chromium and prints the time per folded event, and the
// time per message appended to the drawn feed.
import { inBundlePage } from '../bundlePage.mjs';

const { figures, drawn } = await inBundlePage('agent_feed.js', 'agent feed bench', async (page) => ({
  figures: await page.evaluate(() => window.agentFeedBench()),
  drawn: await page.evaluate(() => window.feedDrawBench()),
}));
const us = (n) => `${n.toFixed(2)} µs`;
console.log('agent feed fold in Chromium, a working session\'s events, time per event (medians):');
for (const f of figures) {
  console.log(
    `  ${String(f.events).padStart(6)} events (${f.rows} rows): as one list ${us(f.listUs)}, one at a time ${us(f.liveUs)}`,
  );
}
const [small, large] = figures;
console.log(
  `  20,000 beside 2,000: as one list ${(large.listUs / small.listUs).toFixed(2)}x per event ` +
    `(goal: the time per event holds), one at a time ${(large.liveUs / small.liveUs).toFixed(2)}x`,
);
const [few, many] = drawn;
const ms = (f) => `${f.ms.toFixed(2)} ms at ${f.rows} rows`;
console.log(
  `agent feed drawn in Chromium, the page's work per appended message (medians): ${ms(few)}, ${ms(many)}; ` +
    `${(many.ms / few.ms).toFixed(2)}x (goal: the time per message holds)`,
);
