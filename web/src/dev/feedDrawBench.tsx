// Benchmark page for the drawn agent transcript (bench/agent_feed.sh): a working session's feed of
// about 200 rows and of about 2,000 drawn as the agent pane draws it (the full view, following the
// end), then one assistant message after another appended, each timed as the work the page does
// for it: the render with its effects, and the next frame's style, layout, paint and observers
// (the wait for the frame left out). The time per message should hold as the feed grows. And a
// pane opened on a feed of about 200 items and of about 5,000: the first render and the work of
// the two frames after it (the feed measures what it drew and may draw once more).

import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import '../theme/base.css';
import { seeded } from '../core/testkit';
import { Feed } from '../agent/Feed';
import { emptyFeed, type FeedState } from '../agent/feedState';
import { SESSION_WEIGHTS, eventRun, said } from '../agent/feedTestkit';
import { applyEvent } from '../agent/reducer';
import { median } from './median';

export interface DrawnFigure {
  rows: number;
  /** Milliseconds per appended message, the median of the runs. */
  ms: number;
  /** Of which the render with its effects (the rest is the frame's own work). */
  renderMs: number;
}

/** A session's feed of at least `rows` rows, with a turn open. */
function feedOf(rows: number): FeedState {
  let state = emptyFeed();
  for (const event of eventRun(seeded(rows), rows * 4, SESSION_WEIGHTS)) {
    state = applyEvent(state, event);
    if (state.rows.length >= rows && state.turn !== 'idle') break;
  }
  return state;
}

const frame = () => new Promise<void>((done) => requestAnimationFrame(() => done()));

/** The next frame's own work: from its animation callbacks to the first task after it. */
const frameWork = () =>
  new Promise<number>((done) =>
    requestAnimationFrame(() => {
      const t0 = performance.now();
      const channel = new MessageChannel();
      channel.port1.onmessage = () => done(performance.now() - t0);
      channel.port2.postMessage(null);
    }),
  );

/** An element of the agent pane's size in a window of 1280 by 800, in the page. */
function paneHost(): HTMLDivElement {
  const host = document.createElement('div');
  host.style.cssText = 'display:flex;flex-direction:column;width:900px;height:640px';
  document.body.append(host);
  return host;
}

async function appended(rows: number, messages: number, runs: number): Promise<DrawnFigure> {
  const start = feedOf(rows);
  const host = paneHost();
  const times: number[] = [];
  const renders: number[] = [];
  for (let r = 0; r < runs; r++) {
    const root = createRoot(host);
    let state = start;
    flushSync(() => root.render(<Feed feed={state} />));
    await frame();
    let at = state.rows.at(-1)?.at ?? 0;
    let ms = 0;
    let rendering = 0;
    for (let i = 0; i < messages; i++) {
      at += 50;
      state = applyEvent(state, said(at, `Step ${i + 1} of ${messages}`));
      const next = state;
      const t0 = performance.now();
      flushSync(() => root.render(<Feed feed={next} />));
      const rendered = performance.now() - t0;
      rendering += rendered;
      ms += rendered + (await frameWork());
    }
    times.push(ms / messages);
    renders.push(rendering / messages);
    root.unmount();
  }
  host.remove();
  return { rows: start.rows.length, ms: median(times), renderMs: median(renders) };
}

/** Milliseconds from a feed of about `rows` rows handed to a new pane to its drawn frames. */
async function opened(rows: number, runs: number): Promise<DrawnFigure> {
  const start = feedOf(rows);
  const host = paneHost();
  const times: number[] = [];
  const renders: number[] = [];
  for (let r = 0; r < runs; r++) {
    const root = createRoot(host);
    const t0 = performance.now();
    flushSync(() => root.render(<Feed feed={start} />));
    const rendered = performance.now() - t0;
    renders.push(rendered);
    times.push(rendered + (await frameWork()) + (await frameWork()));
    root.unmount();
    await frame();
  }
  host.remove();
  return { rows: start.rows.length, ms: median(times), renderMs: median(renders) };
}

export interface DrawnFigures {
  /** Per appended message at about 200 rows and about 2,000. */
  appended: DrawnFigure[];
  /** Opening a pane at about 200 rows and about 5,000. */
  opened: DrawnFigure[];
}

async function run(): Promise<DrawnFigures> {
  // Warm the optimising compiler first.
  await appended(100, 40, 1);
  await opened(100, 2);
  return {
    appended: [await appended(200, 60, 5), await appended(2000, 60, 5)],
    opened: [await opened(200, 7), await opened(5000, 7)],
  };
}

/** One run of appended messages at about `rows` rows, for a profile. */
const one = (rows: number) => appended(rows, 60, 1);

/** Puts the benchmark on the page as `window.feedDrawBench`. */
export function installFeedDrawBench(): void {
  const page = window as unknown as { feedDrawBench: typeof run; feedDrawOne: typeof one };
  page.feedDrawBench = run;
  page.feedDrawOne = one;
}
