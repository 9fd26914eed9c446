// Runs in Chromium: one control client over a scripted in-page socket, a finished hello, then
// "state.changed" frames of a large tree delivered one after another; each delivery is timed from
// the text frame to the published tree. Three streams: the same frame again and again, frames that
// each change one pane (what a daemon sends as its sessions work), and frames that change every
// pane (nothing to keep from the frame before).

import { ControlClient } from '../../web/src/core/controlClient';
import type { SocketDeps } from '../../web/src/core/reconnectingSocket';
import { FakeSocket } from '../../web/src/core/testkit';
import { readMachineState } from '../../web/src/core/stateTree';
import type { MachineState } from '../../web/src/core/types/machineState';
import { largeTree } from '../../tools/devdaemon/src/tree.js';
import { median } from '../../web/src/dev/median';
import { installStateTreePageBench } from '../../web/src/dev/stateTreePageBench';

/** Applies run before timing starts, so the optimising compiler has settled. */
const WARM_UP = 100;

export interface Timing {
  meanMs: number;
  medianMs: number;
  p95Ms: number;
}

export interface BenchResult {
  sessions: number;
  frameBytes: number;
  runs: number;
  /** The same frame delivered again and again. */
  same: Timing;
  /** Each frame one pane's last line newer than the frame before, as a daemon sends them. */
  onePaneChanged: Timing;
  /** Two frames in turn that differ in every pane: nothing can be kept from the frame before. */
  allChanged: Timing;
  /** The whole frame's parse and the tree's read on their own, medians. */
  parseMedianMs: number;
  readMedianMs: number;
  /**
   * Parsing and reading each frame of the every-pane stream whole, timed right after its
   * delivery, so that both sides of the ratio see the same machine state.
   */
  wholeAlongside: Timing;
}

function timing(times: number[]): Timing {
  const sorted = [...times].sort((a, b) => a - b);
  const at = (q: number) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] ?? 0;
  return {
    meanMs: times.reduce((a, b) => a + b, 0) / times.length,
    medianMs: at(0.5),
    p95Ms: at(0.95),
  };
}

type Tree = ReturnType<typeof largeTree>;

function frameOf(tree: Tree): string {
  return JSON.stringify({ type: 'event', event: 'state.changed', state: tree });
}

function panes(tree: Tree): { last_text?: unknown }[] {
  return tree.workspaces.flatMap((w) => w.tabs.flatMap((t) => t.panes as { last_text?: unknown }[]));
}

/** The whole read of a frame's text, as the control client would do it without the piece reader. */
function readWhole(frame: string): void {
  const parsed = JSON.parse(frame) as { state: unknown };
  if (readMachineState(parsed.state) === null) throw new Error('not a tree');
}

/**
 * Delivers `runs` frames (after the warm-up) to a fresh control client, timing each one, and times
 * `alongside` on the same frame right after each delivery.
 */
function deliver(
  runs: number,
  nextFrame: (i: number) => string,
  alongside?: (frame: string) => void,
): { delivered: Timing; alongside: Timing } {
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
  const times: number[] = [];
  const besides: number[] = [];
  for (let i = 0; i < runs + WARM_UP; i++) {
    const frame = nextFrame(i);
    published = null;
    const start = performance.now();
    s.deliver(frame);
    const took = performance.now() - start;
    if (published === null) throw new Error('the tree was not published');
    if (i >= WARM_UP) times.push(took);
    if (alongside) {
      const t0 = performance.now();
      alongside(frame);
      if (i >= WARM_UP) besides.push(performance.now() - t0);
    }
  }
  client.close();
  return { delivered: timing(times), alongside: timing(besides.length > 0 ? besides : [0]) };
}

function run(sessions: number, runs: number): BenchResult {
  const frame = frameOf(largeTree(sessions));
  const same = deliver(runs, () => frame).delivered;

  const changing = largeTree(sessions);
  const changingPanes = panes(changing);
  const onePaneChanged = deliver(runs, (i) => {
    const pane = changingPanes[(i * 37) % changingPanes.length];
    if (pane) pane.last_text = `line ${i} of a busy session`;
    return frameOf(changing);
  }).delivered;

  const other = largeTree(sessions);
  for (const pane of panes(other)) pane.last_text = `${String(pane.last_text)} (later)`;
  const otherFrame = frameOf(other);
  const all = deliver(runs, (i) => (i % 2 ? otherFrame : frame), readWhole);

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
  return {
    sessions,
    frameBytes: frame.length,
    runs,
    same,
    onePaneChanged,
    allChanged: all.delivered,
    wholeAlongside: all.alongside,
    parseMedianMs: median(parses),
    readMedianMs: median(reads),
  };
}

(window as unknown as { stateTreeBench: typeof run }).stateTreeBench = run;
// The whole application's case, on the same page.
installStateTreePageBench();
