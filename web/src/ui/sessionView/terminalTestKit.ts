// Test doubles for the terminal pane: a stream socket the test drives, manual
// timers and a widget that parses only when told, answering queries the way
// the real one does (through its data event, before the write callback).

import { encodeServerFrame, type ServerFrameKind } from '../../core/paneFrames';
import type { StreamSocket, StreamSocketHandlers, StreamTimers } from '../../core/seqStream';
import type { PaneStreamDeps } from './paneLink';
import type { BufferLike } from './terminalBuffer';
import type { TerminalLiveFlags, TerminalWidget } from './terminalController';

export class FakeStreamSocket implements StreamSocket {
  readonly sent: (string | Uint8Array)[] = [];
  readonly urls: string[] = [];
  isOpen = false;
  isDialling = false;
  closed = false;
  constructor(readonly handlers: StreamSocketHandlers) {}
  connect(): void {
    this.isDialling = true;
    this.urls.push(this.handlers.url());
    this.handlers.configure({ binaryType: 'blob' });
    this.handlers.onState('connecting');
  }
  close(): void {
    this.closed = true;
    this.isOpen = false;
    this.handlers.onState('disconnected');
  }
  send(frame: string | Uint8Array): boolean {
    if (!this.isOpen) return false;
    this.sent.push(frame);
    return true;
  }
  wake(): void {}
  /** The daemon accepted the dial. */
  open(): void {
    this.isDialling = false;
    this.isOpen = true;
    this.handlers.onOpen();
    this.handlers.onState('connected');
  }
  /** The connection dropped; the socket redials after its backoff. */
  drop(): void {
    this.isOpen = false;
    this.handlers.onClosed();
    this.handlers.onState('reconnecting');
  }
  /** The backoff ran out: the next dial. */
  redial(): void {
    this.urls.push(this.handlers.url());
    this.handlers.configure({ binaryType: 'blob' });
  }
  frame(kind: ServerFrameKind, seq: bigint, payload: string | Uint8Array): void {
    const bytes = typeof payload === 'string' ? new TextEncoder().encode(payload) : payload;
    const frame = encodeServerFrame({ kind, seq, payload: bytes });
    this.handlers.onMessage(frame.buffer);
  }
  text(value: unknown): void {
    this.handlers.onMessage(JSON.stringify(value));
  }
  /** Input frames as text. */
  inputs(): string[] {
    return this.sent
      .filter((f) => typeof f !== 'string')
      .map((f) => new TextDecoder().decode(f as Uint8Array));
  }
}

export class ManualTimers implements StreamTimers {
  private next = 1;
  private readonly pending = new Map<number, { at: number; run: () => void }>();
  now = 0;
  setTimer(callback: () => void, ms: number): number {
    const handle = this.next++;
    this.pending.set(handle, { at: this.now + ms, run: callback });
    return handle;
  }
  clearTimer(handle: number): void {
    this.pending.delete(handle);
  }
  advance(ms: number): void {
    const end = this.now + ms;
    for (;;) {
      let first: [number, { at: number; run: () => void }] | undefined;
      for (const entry of this.pending)
        if (entry[1].at <= end && (!first || entry[1].at < first[1].at)) first = entry;
      if (!first) break;
      this.pending.delete(first[0]);
      this.now = first[1].at;
      first[1].run();
    }
    this.now = end;
  }
}

export function fakeDeps(timers = new ManualTimers()): {
  deps: PaneStreamDeps;
  sockets: FakeStreamSocket[];
  timers: ManualTimers;
} {
  const sockets: FakeStreamSocket[] = [];
  return {
    sockets,
    timers,
    deps: {
      openSocket: (handlers) => {
        const socket = new FakeStreamSocket(handlers);
        sockets.push(socket);
        return socket;
      },
      timers,
    },
  };
}

type Listener<T> = (value: T) => void;

function emitter<T>() {
  const listeners = new Set<Listener<T>>();
  return {
    on(listener: Listener<T>) {
      listeners.add(listener);
      return { dispose: () => void listeners.delete(listener) };
    },
    fire(value: T) {
      for (const l of [...listeners]) l(value);
    },
    get size() {
      return listeners.size;
    },
  };
}

/** A running pane this device may type into, no agent driving it, default preferences. */
export const LIVE_FLAGS: Readonly<TerminalLiveFlags> = {
  stopped: false,
  mayType: true,
  driver: null,
  confirmedSince: null,
  copyOnSelect: false,
  ctrlCCopies: true,
};

const DA1_QUERY = '\x1b[c';
export const DA1_REPLY = '\x1b[?1;2c';

export class FakeWidget implements TerminalWidget {
  cols = 80;
  rows = 24;
  /** What was drawn: "reset", "clear" and the text of every parsed write, in order. */
  readonly screen: string[] = [];
  readonly parsing: { data: string | Uint8Array; callback: (() => void) | undefined }[] = [];
  readonly pasted: string[] = [];
  selection = '';
  lines: string[] = [];
  modes = { mouseTrackingMode: 'none' };
  keyHandler: ((event: KeyboardEvent) => boolean) | null = null;
  readonly data = emitter<string>();
  readonly binaryData = emitter<string>();
  readonly selectionChange = emitter<void>();

  get buffer(): { active: BufferLike } {
    const lines = this.lines;
    return {
      active: {
        length: lines.length,
        getLine: (i) =>
          lines[i] === undefined ? undefined : { translateToString: () => lines[i]! },
      },
    };
  }

  write(data: string | Uint8Array, callback?: () => void): void {
    this.parsing.push({ data, callback });
  }
  /** Parses the oldest write: its queries are answered before its callback runs. */
  parseOne(): boolean {
    const next = this.parsing.shift();
    if (!next) return false;
    const text = typeof next.data === 'string' ? next.data : new TextDecoder().decode(next.data);
    this.screen.push(text);
    if (text.includes(DA1_QUERY)) this.data.fire(DA1_REPLY);
    next.callback?.();
    return true;
  }
  parseAll(): void {
    while (this.parseOne());
  }
  /**
   * Parses until nothing is left, letting through the writes that wait for the microtask after
   * a completion callback (the pane never writes from inside one).
   */
  async settle(): Promise<void> {
    for (;;) {
      this.parseAll();
      await Promise.resolve();
      if (this.parsing.length === 0) return;
    }
  }
  reset(): void {
    this.screen.push('reset');
  }
  clear(): void {
    this.screen.push('clear');
  }
  paste(text: string): void {
    this.pasted.push(text);
    this.data.fire(text);
  }
  focus(): void {}
  hasSelection(): boolean {
    return this.selection !== '';
  }
  getSelection(): string {
    return this.selection;
  }
  clearSelection(): void {
    this.selection = '';
  }
  selectAll(): void {
    this.selection = this.lines.join('\n');
  }
  onData(listener: (data: string) => void) {
    return this.data.on(listener);
  }
  onBinary(listener: (data: string) => void) {
    return this.binaryData.on(listener);
  }
  onSelectionChange(listener: () => void) {
    return this.selectionChange.on(() => listener());
  }
  attachCustomKeyEventHandler(handler: (event: KeyboardEvent) => boolean): void {
    this.keyHandler = handler;
  }
  /** A keystroke the person typed. */
  type(text: string): void {
    this.data.fire(text);
  }
}
