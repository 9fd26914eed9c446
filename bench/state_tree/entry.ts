// Runs in Chromium: one control client over a scripted in-page socket, a finished hello, then the same
// "state.changed" frame of a large tree delivered again and again; each delivery is timed from the
// text frame to the published tree.

import { ControlClient } from '../../web/src/core/controlClient';
import type { SocketDeps } from '../../web/src/core/reconnectingSocket';
import { FakeSocket } from '../../web/src/core/testkit';
import { readMachineState } from '../../web/src/core/stateTree';
import type { MachineState } from '../../web/src/core/types/machineState';
import { largeTree } from '../../tools/devdaemon/src/tree.js';

/** Applies run before timing starts, so the optimising compiler has settled. */
const WARM_UP = 100;

export interface BenchResult {
  sessions: number;
  frameBytes: number;
  runs: number;
  meanMs: number;
  medianMs: number;
  p95Ms: number;
  /** The same split into the text's parse and the tree's read, medians. */
  parseMedianMs: number;
  readMedianMs: number;
}

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)] ?? 0;
}

function run(sessions: number, runs: number): BenchResult {
  let socket: FakeSocket | null = null;
  const deps: SocketDeps = {
    createSocket: (url) => (socket = new FakeSocket(url)),
    setTimer: (cb, ms) => window.setTimeout(cb, ms),
    clearTimer: (h) => window.clearTimeout(h),
  };
  let published: MachineState | null = null;
  const client = new ControlClient('ws://127.0.0.1:1/ws/control', { onStateChanged: (s) => (published = s) }, deps);
  client.connect();
  const s = socket as FakeSocket | null;
  if (!s) throw new Error('no socket');
  s.open();
  s.deliver({ id: 1, type: 'ok', result: { protocol: 2 } });
  const frame = JSON.stringify({ type: 'event', event: 'state.changed', state: largeTree(sessions) });
  const times: number[] = [];
  for (let i = 0; i < runs + WARM_UP; i++) {
    published = null;
    const start = performance.now();
    s.deliver(frame);
    const took = performance.now() - start;
    if (published === null) throw new Error('the tree was not published');
    if (i >= WARM_UP) times.push(took);
  }
  client.close();
  const parses: number[] = [];
  const reads: number[] = [];
  for (let i = 0; i < runs; i++) {
    const t0 = performance.now();
    const parsed = JSON.parse(frame) as { state: unknown };
    const t1 = performance.now();
    if (readMachineState(parsed.state) === null) throw new Error('not a tree');
    reads.push(performance.now() - t1);
    parses.push(t1 - t0);
  }
  times.sort((a, b) => a - b);
  const at = (q: number) => times[Math.min(times.length - 1, Math.floor(q * times.length))] ?? 0;
  return {
    sessions,
    frameBytes: frame.length,
    runs,
    meanMs: times.reduce((a, b) => a + b, 0) / times.length,
    medianMs: at(0.5),
    p95Ms: at(0.95),
    parseMedianMs: median(parses),
    readMedianMs: median(reads),
  };
}

(window as unknown as { stateTreeBench: typeof run }).stateTreeBench = run;
