// Benchmark page for a huge tree (bench/state_tree.sh): the whole application over scripted
// in-page sockets, one local machine whose daemon answers the hello and the tree, then a
// "state.changed" frame naming tens of thousands of workspaces. What is timed is the page's main
// thread from the frame's delivery until the page is quiet again, beside JSON.parse of the same
// text on the same page. Driven through `window.stateTreePageBench`.

import '../theme/base.css';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from '../App';
import type { SocketDeps } from '../core/reconnectingSocket';
import { FakeSocket } from '../core/testkit';
import { localEndpoints, LocalPresence, MachineRegistry } from '../machines/registry';
import { applyAppearance, readAppearance } from '../theme/appearance';
import { median } from './median';

const LOCAL_BASE = 'ws://127.0.0.1:9700';
/**
 * A gap between two turns of the watching timer longer than this counts as the page at work;
 * shorter ones come and go on a loaded machine whatever the page does.
 */
const BUSY_GAP_MS = 12;
/** The page counts as quiet once this long has passed without a gap of a long task. */
const QUIET_MS = 1_000;
/** A gap this long is a long task of the page, not a loaded machine passing it over. */
const LONG_TASK_MS = 50;
const PARSE_RUNS = 7;

export interface PageResult {
  workspaces: number;
  frameBytes: number;
  /** Workspaces the sidebar's tree says it holds once the page is quiet. */
  shownWorkspaces: number;
  /** Main-thread time in gaps longer than BUSY_GAP_MS, from the delivery until the page is quiet. */
  busyMs: number;
  /** The longest of those gaps: at least as long as the longest task. */
  longestMs: number;
  /** How many such gaps there were. */
  gaps: number;
  /** JSON.parse of the frame's text, median. */
  parseMs: number;
}

/** A tree's JSON text of `count` workspaces of one terminal session each. */
export function treeText(count: number): string {
  const workspaces: string[] = [];
  for (let w = 0; w < count; w++) {
    workspaces.push(
      `{"id":"w${w}","name":"workspace ${w}","cwd":"/","tabs":[{"id":"t${w}","name":"session ${w}","panes":[{"id":"p${w}","kind":"terminal","title":"sh ${w}","status":"running"}]}]}`,
    );
  }
  return `{"workspaces":[${workspaces.join(',')}]}`;
}

const stateChanged = (tree: string) => `{"type":"event","event":"state.changed","state":${tree}}`;

/**
 * The local daemon's control socket: answers the hello, the tree and pings as a daemon would,
 * refuses anything else, each answer a turn later as a network would bring it.
 */
class ControlSocket extends FakeSocket {
  tree = treeText(2);
  greeted = false;

  override send(data: string | ArrayBufferView | ArrayBuffer): void {
    super.send(data);
    if (typeof data !== 'string') return;
    const request = JSON.parse(data) as { id?: unknown; type?: unknown; protocols?: unknown };
    const { id, type } = request;
    if (typeof id !== 'number') return;
    let answer: string;
    if (type === 'hello') {
      this.greeted = true;
      const offered = Array.isArray(request.protocols) ? request.protocols : [];
      const result = {
        daemon: 'tarvod',
        protocol: offered.includes(2) ? 2 : 1,
        build: { version: '0.0.0-dev', revision: 'bench' },
        name: 'bench',
        machine_id: 'm_0123456789abcdef0123456789abcdef',
        connection_id: 'c0',
        features: [],
      };
      answer = JSON.stringify({ id, type: 'ok', result });
    } else if (type === 'state.get') {
      answer = `{"id":${id},"type":"ok","result":{"state":${this.tree}}}`;
    } else if (type === 'ping' || type === 'pane.resize') {
      answer = JSON.stringify({ id, type: 'ok', result: {} });
    } else {
      const message = `unknown request type ${JSON.stringify(type)}`;
      answer = JSON.stringify({ id, error: { code: 'bad_request', message } });
    }
    setTimeout(() => {
      if (this.readyState === 1) this.deliver(answer);
    }, 0);
  }
}

/** Resolves once `done` holds, looking at each turn of a timer. */
function until(done: () => boolean, limitMs = 30_000): Promise<void> {
  const start = performance.now();
  return new Promise((resolve, reject) => {
    const look = () => {
      if (done()) resolve();
      else if (performance.now() - start > limitMs) reject(new Error('the page never got there'));
      else setTimeout(look, 10);
    };
    look();
  });
}

/**
 * Runs `start`, then watches the page's thread with a timer that turns as often as it may: each
 * gap between turns longer than BUSY_GAP_MS is the page at work. Ends once `settled` holds and
 * QUIET_MS have passed without a long task.
 */
function watchBusy(
  start: () => void,
  settled: () => boolean,
): Promise<{ busyMs: number; longestMs: number; gaps: number }> {
  return new Promise((resolve) => {
    let busyMs = 0;
    let longestMs = 0;
    let gaps = 0;
    let last = performance.now();
    let lastBusy = last;
    const turn = () => {
      const now = performance.now();
      const gap = now - last;
      last = now;
      if (gap > BUSY_GAP_MS) {
        busyMs += gap;
        longestMs = Math.max(longestMs, gap);
        gaps += 1;
      }
      if (gap > LONG_TASK_MS) lastBusy = now;
      if (now - lastBusy > QUIET_MS && settled()) resolve({ busyMs, longestMs, gaps });
      else setTimeout(turn, 0);
    };
    start();
    setTimeout(turn, 0);
  });
}

function shownWorkspaces(): number {
  return Number(
    document.querySelector('[data-testid="local-tree"]')?.getAttribute('data-workspaces') ?? -1,
  );
}

async function runPage(count: number): Promise<PageResult> {
  applyAppearance(readAppearance(), document.documentElement);
  const host = document.createElement('div');
  host.id = 'root';
  document.body.append(host);
  let control: ControlSocket | null = null;
  const deps: SocketDeps = {
    createSocket(url) {
      if (!url.includes('/ws/control')) return new FakeSocket(url);
      const socket = new ControlSocket(url);
      control = socket;
      setTimeout(() => socket.open(), 0);
      return socket;
    },
    setTimer: (cb, ms) => window.setTimeout(cb, ms),
    clearTimer: (h) => window.clearTimeout(h),
  };
  const makeRegistry = () =>
    new MachineRegistry({
      transport: null,
      locals: localEndpoints(false, true, LOCAL_BASE).map((endpoint) => ({
        endpoint,
        presence: new LocalPresence(null),
      })),
    });
  createRoot(host).render(
    <StrictMode>
      <App makeRegistry={makeRegistry} deps={deps} />
    </StrictMode>,
  );
  await until(() => shownWorkspaces() === 2);
  // The page settles on its first tree before the large one comes.
  await watchBusy(
    () => {},
    () => true,
  );

  const frame = stateChanged(treeText(count));
  const socket = control as ControlSocket | null;
  if (socket === null || !socket.greeted) throw new Error('the page never said hello');
  const watched = await watchBusy(
    () => socket.deliver(frame),
    () => shownWorkspaces() > 2,
  );
  // The parse after the frame, so that the garbage of its runs is not the frame's to collect.
  const parses: number[] = [];
  for (let i = 0; i < PARSE_RUNS; i++) {
    const t0 = performance.now();
    JSON.parse(frame);
    parses.push(performance.now() - t0);
  }
  return {
    workspaces: count,
    frameBytes: frame.length,
    shownWorkspaces: shownWorkspaces(),
    ...watched,
    parseMs: median(parses),
  };
}

/** Puts the benchmark on the page as `window.stateTreePageBench`. */
export function installStateTreePageBench(): void {
  (window as unknown as { stateTreePageBench: typeof runPage }).stateTreePageBench = runPage;
}
