// Benchmark page for the terminal pane (bench/terminal.sh): one terminal pane on a real pane
// stream of the development daemon, and beside it a bare terminal widget that gets the same bytes
// written straight in (throughput) or talks to a plain WebSocket echo server (echo latency). Both
// widgets come from the same factory, so they parse and draw alike; what differs is the pane's
// path: socket, frame reader, link, pacer and React. A plain socket that only counts the flood
// shows what the transport alone costs, and one that writes it straight into the bare widget what
// the transport and the parse cost together on one thread, with nothing of the pane between.
// Driven through `window.__terminalBench`. Floods are asked for over a WebSocket relay to the
// daemon's scripting interface, so that a page whose policy allows it sockets only (the shell's
// own page) runs the same bench.

import { Terminal } from '@xterm/xterm';
import { useMemo } from 'react';
import { createRoot } from 'react-dom/client';
import { HEADER_BYTES, KIND_OUTPUT } from '../core/paneFrames';
import type { SocketDeps, SocketLike } from '../core/reconnectingSocket';
import { RelayedSocket } from '../core/relayedSocket';
import { streamSocketDeps } from '../core/streamSockets';
import { browserDeps, relayedOutputDeps, terminalOutputDeps } from '../hooks/browserDeps';
import { createTerminal } from '../ui/sessionView/createTerminal';
import {
  DEFAULT_TERMINAL_HOST,
  TerminalHostContext,
  type TerminalHost,
} from '../ui/sessionView/terminalHost';
import { TerminalPane } from '../ui/sessionView/TerminalPane';

/** The development daemon's flood output, handed in by the bench's entry. */
export interface FloodSource {
  floodFrames(totalBytes: number, frameBytes: number): Iterable<Uint8Array>;
  /** The OSC number of the marks that end every block of flood lines. */
  floodOsc: number;
}

export interface FloodResult {
  ms: number;
  /** Block marks parsed, and marks that did not follow the one before. */
  marks: number;
  outOfOrder: number;
}

/** A pane flood, with the dials its stream made during it: every hold ends with one. */
export interface PaneFloodResult extends FloodResult {
  dials: number;
}

const PALETTE = { background: '#101010', foreground: '#e0e0e0' };
/** The bare page keeps this much written ahead of the parser, as the widget's guide suggests. */
const BARE_HIGH_WATER = 4 * 1024 * 1024;
/**
 * The bare widget's frames by flood size, made once: a timed run then writes bytes that are
 * already in memory, rather than 50 MiB made right before it and collected while it runs.
 */
const cachedFrames = new Map<string, Uint8Array[]>();
const FLOOD_END = 'end';
const utf8 = new TextEncoder();

/** Watches one widget's parser for the flood's block marks and its end mark. */
class MarkWatch {
  private expected = 1;
  private marks = 0;
  private outOfOrder = 0;
  private ended: ((at: number) => void) | null = null;

  constructor(term: Terminal, osc: number) {
    term.parser.registerOscHandler(osc, (data) => {
      if (data === FLOOD_END) {
        this.ended?.(performance.now());
        this.ended = null;
        return true;
      }
      const n = Number(data);
      if (n !== this.expected) this.outOfOrder += 1;
      this.expected = n + 1;
      this.marks += 1;
      return true;
    });
  }

  /** Resolves with the time the end mark was parsed. */
  next(): Promise<{ at: number; marks: number; outOfOrder: number }> {
    this.expected = 1;
    this.marks = 0;
    this.outOfOrder = 0;
    return new Promise((resolve) => {
      this.ended = (at) => resolve({ at, marks: this.marks, outOfOrder: this.outOfOrder });
    });
  }
}

/** Types into one widget, timing each key from its keydown to the first write parsed after it. */
class EchoWatch {
  private sentAt: number | null = null;
  private done: ((ms: number) => void) | null = null;

  constructor(
    term: Terminal,
    private readonly input: HTMLElement,
  ) {
    term.onWriteParsed(() => {
      if (this.sentAt === null) return;
      const ms = performance.now() - this.sentAt;
      this.sentAt = null;
      this.done?.(ms);
    });
  }

  /** One key as the widget's input element gets it from the keyboard: keydown, then keyup. */
  press(key: string, keyCode: number): Promise<number> {
    const echoed = new Promise<number>((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no echo of ${key}`)), 5_000);
      this.done = (ms) => {
        clearTimeout(timer);
        resolve(ms);
      };
    });
    this.sentAt = performance.now();
    const init = { key, keyCode, bubbles: true, cancelable: true };
    this.input.dispatchEvent(new KeyboardEvent('keydown', init));
    this.input.dispatchEvent(new KeyboardEvent('keyup', init));
    return echoed;
  }
}

// Every widget the page opens, the pane's included: the pane builds its own and keeps it to itself.
const opened: Terminal[] = [];
const open = Terminal.prototype.open;
Terminal.prototype.open = function (this: Terminal, parent: HTMLElement) {
  opened.push(this);
  open.call(this, parent);
};

function inputOf(element: Element): HTMLElement {
  const input = element.querySelector<HTMLElement>('.xterm-helper-textarea');
  if (!input) throw new Error('the widget has no input element');
  return input;
}

function rendererOf(element: Element): string {
  return element.querySelector('.xterm-screen canvas') ? 'WebGL' : 'DOM';
}

const noRegister = () => {};

/** Dials of the pane's stream, the only stream the pane view opens. */
let paneDials = 0;
let paneSocket: SocketLike | null = null;
/** The pane's sockets: the application's, plain WebSockets, or relayed through the worker. */
const PANE_SOCKETS = { app: terminalOutputDeps, plain: browserDeps, worker: relayedOutputDeps };
let paneSockets: SocketDeps = terminalOutputDeps;
const countedDeps: SocketDeps = {
  ...browserDeps,
  createSocket: (url) => {
    paneDials += 1;
    paneSocket = paneSockets.createSocket(url);
    return paneSocket;
  },
};

function PaneView({ wsBase, paneId }: { wsBase: string; paneId: string }) {
  const host = useMemo<TerminalHost>(
    () => ({ ...DEFAULT_TERMINAL_HOST, streams: streamSocketDeps(countedDeps) }),
    [],
  );
  return (
    <TerminalHostContext.Provider value={host}>
      <TerminalPane
        pane={{ id: paneId, title: 'bench', status: 'running' }}
        wsBase={wsBase}
        machineId="bench"
        palette={PALETTE}
        themeId="dark"
        onResize={() => {}}
        onRestart={() => Promise.resolve()}
        restartRequest={0}
        onRegister={noRegister}
      />
    </TerminalHostContext.Provider>
  );
}

function until(ready: () => boolean, what: string, timeoutMs = 15_000): Promise<void> {
  const start = performance.now();
  return new Promise((resolve, reject) => {
    const check = () => {
      if (ready()) resolve();
      else if (performance.now() - start > timeoutMs) reject(new Error(`timed out: ${what}`));
      else setTimeout(check, 10);
    };
    check();
  });
}

/** Resolves once the widget has parsed nothing for `quietMs`. */
function quiet(term: Terminal, quietMs = 300): Promise<void> {
  let last = performance.now();
  const sub = term.onWriteParsed(() => (last = performance.now()));
  return until(() => performance.now() - last >= quietMs, 'a quiet terminal', 60_000).finally(() =>
    sub.dispose(),
  );
}

/** A plain WebSocket on a pane's stream, once open. */
async function openPaneSocket(wsBase: string, paneId: string): Promise<WebSocket> {
  const socket = new WebSocket(`${wsBase}/ws/panes/${encodeURIComponent(paneId)}`);
  socket.binaryType = 'arraybuffer';
  await new Promise((resolve, reject) => {
    socket.onopen = resolve;
    socket.onerror = reject;
  });
  return socket;
}

interface Side {
  term: Terminal;
  marks: MarkWatch;
  echo: EchoWatch;
}

export function installTerminalBench(source: FloodSource): void {
  document.body.style.margin = '0';
  const row = document.createElement('div');
  row.style.cssText = 'display:flex;width:100vw;height:100vh';
  const paneBox = document.createElement('div');
  const bareBox = document.createElement('div');
  for (const box of [paneBox, bareBox]) {
    box.style.cssText = 'flex:1;min-width:0;position:relative';
    row.append(box);
  }
  document.body.append(row);

  let pane: Side | null = null;
  let bare: Side | null = null;
  let echoSocket: WebSocket | null = null;
  const kept: { host: HTMLElement; term: Terminal }[] = [];
  let floodRelay: WebSocket | null = null;

  /** Asks the daemon for a flood through the relay; resolves once the daemon has answered. */
  const requestFlood = (request: Record<string, unknown>): Promise<void> => {
    const relay = floodRelay;
    if (!relay) return Promise.reject(new Error('the flood relay is not connected'));
    return new Promise((resolve, reject) => {
      relay.onmessage = (e) => (e.data === 'sent' ? resolve() : reject(new Error(String(e.data))));
      relay.send(JSON.stringify(request));
    });
  };

  /** A flood of `paneId` ending with the end mark, timed from its request to the mark's parse on `s`. */
  const timedFlood = async (
    s: Side,
    paneId: string,
    bytes: number,
    frameBytes: number,
  ): Promise<FloodResult> => {
    const done = s.marks.next();
    const start = performance.now();
    await requestFlood({
      pane_id: paneId,
      bytes,
      frame_bytes: frameBytes,
      end: `\x1b]${source.floodOsc};${FLOOD_END}\x07`,
    });
    const end = await done;
    return { ms: end.at - start, marks: end.marks, outOfOrder: end.outOfOrder };
  };

  const side = (which: 'pane' | 'bare'): Side => {
    const s = which === 'pane' ? pane : bare;
    if (!s) throw new Error(`the ${which} terminal is not mounted`);
    return s;
  };

  const bench = {
    /** Mounts the terminal pane on the daemon's pane stream; resolves once its screen is drawn. */
    async mountPane(wsBase: string, paneId: string, sockets: keyof typeof PANE_SOCKETS = 'app') {
      paneSockets = PANE_SOCKETS[sockets];
      const before = opened.length;
      createRoot(paneBox).render(<PaneView wsBase={wsBase} paneId={paneId} />);
      await until(() => opened.length > before, 'the pane widget');
      const term = opened[opened.length - 1]!;
      await until(
        () => paneBox.querySelector('.terminal-conn-pill')?.textContent === 'connected',
        'a connected pane',
      );
      await quiet(term);
      const element = paneBox.querySelector<HTMLElement>('.terminal-host')!;
      pane = {
        term,
        marks: new MarkWatch(term, source.floodOsc),
        echo: new EchoWatch(term, inputOf(element)),
      };
      const relayed = paneSocket instanceof RelayedSocket && paneSocket.relayed;
      return {
        cols: term.cols,
        rows: term.rows,
        renderer: rendererOf(element),
        sockets: relayed ? 'relayed through the socket worker' : 'plain WebSockets',
      };
    },

    /** Mounts the bare widget at the pane's size. */
    mountBare() {
      const p = side('pane');
      const host = document.createElement('div');
      host.style.cssText = 'position:absolute;inset:0;padding:4px';
      bareBox.append(host);
      const parts = createTerminal(host, PALETTE);
      parts.term.resize(p.term.cols, p.term.rows);
      bare = {
        term: parts.term,
        marks: new MarkWatch(parts.term, source.floodOsc),
        echo: new EchoWatch(parts.term, inputOf(host)),
      };
      return { cols: parts.term.cols, rows: parts.term.rows, renderer: rendererOf(host) };
    },

    /** Opens the relay that carries flood requests to the development daemon. */
    async connectFlood(url: string) {
      const socket = new WebSocket(url);
      await new Promise((resolve, reject) => {
        socket.onopen = resolve;
        socket.onerror = reject;
      });
      floodRelay = socket;
    },

    /** The daemon floods the pane; timed from the request to the end mark's parse. */
    async floodPane(paneId: string, bytes: number, frameBytes: number): Promise<PaneFloodResult> {
      const p = side('pane');
      await quiet(p.term, 100);
      const before = paneDials;
      const result = await timedFlood(p, paneId, bytes, frameBytes);
      return { ...result, dials: paneDials - before };
    },

    /** The same bytes in the same frames written into the bare widget, timed the same way. */
    async floodBare(bytes: number, frameBytes: number): Promise<FloodResult> {
      const b = side('bare');
      await quiet(b.term, 100);
      const key = `${bytes}/${frameBytes}`;
      let frames = cachedFrames.get(key);
      if (!frames) {
        frames = [...source.floodFrames(bytes, frameBytes)];
        frames.push(utf8.encode(`\x1b]${source.floodOsc};${FLOOD_END}\x07`));
        cachedFrames.set(key, frames);
      }
      const done = b.marks.next();
      const start = performance.now();
      let next = 0;
      let pending = 0;
      const pump = () => {
        while (next < frames.length && pending < BARE_HIGH_WATER) {
          const frame = frames[next++]!;
          pending += frame.byteLength;
          b.term.write(frame, () => {
            pending -= frame.byteLength;
            pump();
          });
        }
      };
      pump();
      const end = await done;
      return { ms: end.at - start, marks: end.marks, outOfOrder: end.outOfOrder };
    },

    /**
     * The transport alone: a plain WebSocket on the pane stream of another pane gets the same
     * flood, and its bytes are counted, not drawn.
     */
    async floodSocket(
      wsBase: string,
      paneId: string,
      bytes: number,
      frameBytes: number,
    ): Promise<{ ms: number }> {
      const socket = await openPaneSocket(wsBase, paneId);
      // A fresh dial starts with a snapshot; the output frames after it are the flood.
      let received = 0;
      const done = new Promise<number>((resolve) => {
        socket.onmessage = (e) => {
          if (!(e.data instanceof ArrayBuffer) || new Uint8Array(e.data)[0] !== KIND_OUTPUT) return;
          received += e.data.byteLength - HEADER_BYTES;
          if (received >= bytes) resolve(performance.now());
        };
      });
      const start = performance.now();
      await requestFlood({ pane_id: paneId, bytes, frame_bytes: frameBytes });
      const end = await done;
      socket.close();
      return { ms: end - start };
    },

    /**
     * The transport and the parse without the pane: a plain WebSocket on the pane stream of
     * another pane writes the flood's output frames straight into the bare widget, timed as the
     * pane is. A socket cannot be held back, so frames the widget has not taken wait in a queue
     * and go in as it parses, as in the bare run: a widget more than its own buffer (50 MB)
     * behind refuses writes, and an engine slower to parse than the socket delivers then lost
     * the flood's end mark and never finished.
     */
    async floodSocketBare(
      wsBase: string,
      paneId: string,
      bytes: number,
      frameBytes: number,
    ): Promise<FloodResult> {
      const b = side('bare');
      await quiet(b.term, 100);
      const socket = await openPaneSocket(wsBase, paneId);
      const waiting: Uint8Array[] = [];
      let pending = 0;
      const pump = () => {
        while (waiting.length > 0 && pending < BARE_HIGH_WATER) {
          const frame = waiting.shift()!;
          pending += frame.byteLength;
          b.term.write(frame, () => {
            pending -= frame.byteLength;
            pump();
          });
        }
      };
      // The snapshot of the fresh dial is that pane's screen, not the flood.
      socket.onmessage = (e) => {
        if (!(e.data instanceof ArrayBuffer) || new Uint8Array(e.data)[0] !== KIND_OUTPUT) return;
        waiting.push(new Uint8Array(e.data, HEADER_BYTES));
        pump();
      };
      try {
        return await timedFlood(b, paneId, bytes, frameBytes);
      } finally {
        socket.close();
      }
    },

    /** Connects the bare widget to a plain WebSocket echo server. */
    async connectEcho(url: string) {
      const b = side('bare');
      const socket = new WebSocket(url);
      socket.binaryType = 'arraybuffer';
      await new Promise((resolve, reject) => {
        socket.onopen = resolve;
        socket.onerror = reject;
      });
      socket.onmessage = (e) =>
        b.term.write(typeof e.data === 'string' ? e.data : new Uint8Array(e.data as ArrayBuffer));
      b.term.onData((data) => socket.send(utf8.encode(data)));
      echoSocket = socket;
    },

    /**
     * Types `keys` times "x" and a backspace into one side, a few milliseconds apart; answers the
     * latency of every "x" (the backspace only keeps the line short).
     */
    async echo(which: 'pane' | 'bare', keys: number): Promise<number[]> {
      const watch = side(which).echo;
      const out: number[] = [];
      for (let i = 0; i < keys; i++) {
        out.push(await watch.press('x', 88));
        await watch.press('Backspace', 8);
        await new Promise((resolve) => setTimeout(resolve, 5));
      }
      return out;
    },

    /**
     * One more widget in the page, with `bytes` of the daemon's flood lines written into it:
     * with `keep`, as a client that held every pane it showed would keep it (the newest in view,
     * the earlier ones hidden); without, the earlier ones are disposed first, as the client lets
     * a pane go. Answers how many widgets the page holds once the writes are parsed.
     */
    async keepWidget(bytes: number, keep: boolean): Promise<number> {
      for (const earlier of kept.splice(0)) {
        if (keep) {
          earlier.host.style.display = 'none';
          kept.push(earlier);
        } else {
          earlier.term.dispose();
          earlier.host.remove();
        }
      }
      const host = document.createElement('div');
      host.style.cssText = 'position:absolute;inset:0;padding:4px';
      bareBox.append(host);
      const { term } = createTerminal(host, PALETTE);
      kept.push({ host, term });
      const frames = [...source.floodFrames(bytes, 16 * 1024)];
      await new Promise<void>((resolve) => {
        frames.forEach((frame, i) =>
          term.write(frame, i === frames.length - 1 ? resolve : undefined),
        );
      });
      return kept.length;
    },

    close() {
      echoSocket?.close();
      floodRelay?.close();
    },
  };
  (window as unknown as { __terminalBench: typeof bench }).__terminalBench = bench;
}
