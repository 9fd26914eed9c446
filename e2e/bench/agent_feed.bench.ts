import { test } from '@playwright/test';
import { writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { pollBounded } from '../lib/bounded';
import { startShell, type ShellSession } from '../lib/shellDriver';

// The agent feed in Chromium and in the WebKitGTK web view the shell runs on (the start-up
// benchmark's bare window): a working session's events folded by the feed's reducer, 20,000
// beside 2,000; the drawn feed's work per appended message at about 2,000 rows beside 200; and a
// pane opened on about 5,000 rows beside 200. The page is bench/agent_feed, built by
// bench/agent_feed.sh. With TARVO_BENCH_PROFILE_DIR, Chromium's timeline of the drawn feed at
// 2,000 rows is summed there by event (agent_feed_<rows>.txt).
const OUT = process.env.TARVO_BENCH_OUT ?? '';
const BUILD = process.env.TARVO_BENCH_BUILD ?? resolve(import.meta.dirname, '../../build-release');
const PROFILE_DIR = process.env.TARVO_BENCH_PROFILE_DIR ?? '';
/** How often the WebKitGTK side looks whether a call into its page has finished, and how long it waits. */
const POLL_MS = 50;
const CALL_LIMIT_MS = 240_000;

interface FoldFigure {
  events: number;
  rows: number;
  listUs: number;
  liveUs: number;
}
interface DrawnFigure {
  rows: number;
  ms: number;
  renderMs: number;
}
interface Figures {
  fold: FoldFigure[];
  drawn: { appended: DrawnFigure[]; opened: DrawnFigure[] };
}

const GOAL_APPEND = 1.3;
const GOAL_OPEN = 1.5;

function report(engine: string, { fold, drawn }: Figures): void {
  const us = (n: number) => `${n.toFixed(2)} µs`;
  const [small, large] = fold as [FoldFigure, FoldFigure];
  console.log(
    `${engine}: agent feed fold, time per event (medians): ` +
      fold
        .map(
          (f) =>
            `${f.events} events (${f.rows} rows) as one list ${us(f.listUs)}, one at a time ${us(f.liveUs)}`,
        )
        .join('; ') +
      `; 20,000 beside 2,000: as one list ${(large.listUs / small.listUs).toFixed(2)}x, one at a time ` +
      `${(large.liveUs / small.liveUs).toFixed(2)}x (goal: the time per event holds)`,
  );
  const ms = (f: DrawnFigure) =>
    `${f.ms.toFixed(2)} ms at ${f.rows} rows (render ${f.renderMs.toFixed(2)} ms)`;
  const ratio = (a: DrawnFigure, b: DrawnFigure, goal: number) => {
    const r = b.ms / a.ms;
    return `${r.toFixed(2)}x (goal: at most ${goal}x, ${r <= goal ? 'met' : 'missed'})`;
  };
  const [few, many] = drawn.appended as [DrawnFigure, DrawnFigure];
  console.log(
    `${engine}: agent feed drawn, work per appended message (medians): ${ms(few)}, ${ms(many)}; ${ratio(few, many, GOAL_APPEND)}`,
  );
  const [short, long] = drawn.opened as [DrawnFigure, DrawnFigure];
  console.log(
    `${engine}: agent feed opened, render and its frames (medians): ${ms(short)}, ${ms(long)}; ${ratio(short, long, GOAL_OPEN)}`,
  );
}

function writePage(): void {
  writeFileSync(
    join(OUT, 'index.html'),
    '<!doctype html><meta charset="utf-8"><title>agent feed bench</title>' +
      '<link rel="stylesheet" href="agent_feed.css"><div id="root"><p>agent feed bench</p></div>' +
      '<script src="agent_feed.js"></script>',
  );
}

/** Both benchmarks of the page, run by the page itself; the answer is picked up when it is ready. */
const START = `window.__agentFeedBench = null;
  Promise.resolve()
    .then(async () => ({ fold: window.agentFeedBench(), drawn: await window.feedDrawBench() }))
    .then((value) => (window.__agentFeedBench = { value }),
          (error) => (window.__agentFeedBench = { error: String(error) }));`;

async function inWebKit(session: ShellSession): Promise<Figures> {
  await session.execute(START);
  const done = await pollBounded(
    'the agent feed bench in WebKitGTK',
    () => session.execute<{ value?: Figures; error?: string } | null>('return window.__agentFeedBench').then((d) => d ?? undefined),
    POLL_MS,
    CALL_LIMIT_MS,
  );
  if (done.error !== undefined) throw new Error(`agent feed bench in WebKitGTK: ${done.error}`);
  return done.value!;
}

test('the agent feed folded and drawn in Chromium', async ({ page }) => {
  test.skip(OUT === '', 'bench/agent_feed.sh builds the page and sets TARVO_BENCH_OUT');
  writePage();
  await page.goto(`file://${join(OUT, 'index.html')}`);
  await page.evaluate(START);
  await page.waitForFunction(
    () => (window as unknown as { __agentFeedBench: unknown }).__agentFeedBench !== null,
    null,
    {
      timeout: CALL_LIMIT_MS,
      polling: 200,
    },
  );
  const done = await page.evaluate(
    () =>
      (
        window as unknown as {
          __agentFeedBench: { value?: Figures; error?: string };
        }
      ).__agentFeedBench,
  );
  if (done.error !== undefined) throw new Error(done.error);
  report('Chromium', done.value!);
  if (PROFILE_DIR === '') return;
  for (const rows of [200, 2000]) {
    const cdp = await page.context().newCDPSession(page);
    const events: { ph: string; name: string; dur?: number }[] = [];
    cdp.on('Tracing.dataCollected', (d) => events.push(...(d.value as unknown as typeof events)));
    const ended = new Promise((r) => cdp.once('Tracing.tracingComplete', r));
    await cdp.send('Tracing.start', {
      categories: 'devtools.timeline',
      transferMode: 'ReportEvents',
    });
    await page.evaluate(
      (n) => (window as unknown as { feedDrawOne: (n: number) => Promise<unknown> }).feedDrawOne(n),
      rows,
    );
    await cdp.send('Tracing.end');
    await ended;
    const by = new Map<string, number>();
    for (const e of events)
      if (e.ph === 'X' && e.dur !== undefined) by.set(e.name, (by.get(e.name) ?? 0) + e.dur / 1000);
    const lines = [...by]
      .sort((a, b) => b[1] - a[1])
      .map(([name, total]) => `${name}\t${total.toFixed(1)} ms`);
    writeFileSync(join(PROFILE_DIR, `agent_feed_${rows}.txt`), lines.join('\n') + '\n');
    await cdp.detach();
  }
});

test('the agent feed folded and drawn in WebKitGTK', async () => {
  test.skip(OUT === '', 'bench/agent_feed.sh builds the page and sets TARVO_BENCH_OUT');
  test.setTimeout(CALL_LIMIT_MS + 60_000);
  writePage();
  const session = await startShell({
    binary: resolve(BUILD, 'bench/bare_webview'),
    env: { BARE_WEB_ROOT: OUT },
  });
  try {
    report('WebKitGTK', await inWebKit(session));
  } finally {
    await session.close();
  }
});
