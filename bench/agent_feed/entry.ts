// Runs in the page, in Chromium or WebKitGTK: a seeded run of a working session's events (streamed
// replies, tool calls and results, thinking, lanes, usage, the odd card and note) folded by the
// feed reducer, as a list and one event at a time, each timed per event; and the drawn feed, timed
// per appended message and as a pane opened on it.

import { seeded } from '../../web/src/core/testkit';
import { SESSION_WEIGHTS, eventRun } from '../../web/src/agent/feedTestkit';
import { emptyFeed } from '../../web/src/agent/feedState';
import { applyEvent, reduceEvents } from '../../web/src/agent/reducer';
import { installFeedDrawBench } from '../../web/src/dev/feedDrawBench';
import { median } from '../../web/src/dev/median';

export interface Figure {
  events: number;
  rows: number;
  /** Microseconds per event, the median of the runs. */
  listUs: number;
  liveUs: number;
}

function measure(count: number, runs: number): Figure {
  const events = eventRun(seeded(count), count, SESSION_WEIGHTS);
  // Warm the optimising compiler on a run of its own before timing.
  reduceEvents(eventRun(seeded(1), 2000, SESSION_WEIGHTS));
  const list: number[] = [];
  const live: number[] = [];
  let rows = 0;
  for (let r = 0; r < runs; r++) {
    let t0 = performance.now();
    const folded = reduceEvents(events);
    list.push(((performance.now() - t0) * 1000) / count);
    rows = folded.rows.length;
    t0 = performance.now();
    let state = emptyFeed();
    for (const event of events) state = applyEvent(state, event);
    live.push(((performance.now() - t0) * 1000) / count);
  }
  return { events: count, rows, listUs: median(list), liveUs: median(live) };
}

function run(): Figure[] {
  return [measure(2000, 9), measure(20_000, 5)];
}

(window as unknown as { agentFeedBench: typeof run }).agentFeedBench = run;
installFeedDrawBench();
