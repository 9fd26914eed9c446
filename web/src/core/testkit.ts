// Test helpers: a scripted socket and socket dependencies over the (fake) global timers.

import type { SocketDeps, SocketLike, SocketMessage } from './reconnectingSocket';

export class FakeSocket implements SocketLike {
  binaryType = 'blob';
  readyState = 0;
  onopen: ((event: unknown) => void) | null = null;
  onmessage: ((event: SocketMessage) => void) | null = null;
  onclose: ((event: unknown) => void) | null = null;
  onerror: ((event: unknown) => void) | null = null;
  readonly sent: unknown[] = [];
  closedByClient = false;

  constructor(readonly url: string) {}

  send(data: string | ArrayBufferView | ArrayBuffer): void {
    if (this.readyState !== 1) throw new Error('not open');
    this.sent.push(data);
  }
  close(): void {
    if (this.readyState === 3) return;
    this.closedByClient = true;
    this.readyState = 3;
    this.onclose?.({});
  }
  /** The server side. */
  open(): void {
    this.readyState = 1;
    this.onopen?.({});
  }
  drop(): void {
    if (this.readyState === 3) return;
    this.readyState = 3;
    this.onerror?.({});
    this.onclose?.({});
  }
  deliver(frame: unknown): void {
    this.onmessage?.({ data: typeof frame === 'string' ? frame : JSON.stringify(frame) });
  }
  frames(): Record<string, unknown>[] {
    return this.sent.filter((s): s is string => typeof s === 'string').map((s) => JSON.parse(s));
  }
  lastFrame(): Record<string, unknown> {
    const all = this.frames();
    const last = all[all.length - 1];
    if (!last) throw new Error('nothing sent');
    return last;
  }
}

export interface FakeNet {
  deps: SocketDeps;
  sockets: FakeSocket[];
  last(): FakeSocket;
  failCreate: boolean;
}

export function fakeNet(): FakeNet {
  const net: FakeNet = {
    sockets: [],
    failCreate: false,
    last() {
      const socket = net.sockets[net.sockets.length - 1];
      if (!socket) throw new Error('no socket created');
      return socket;
    },
    deps: {
      createSocket(url) {
        if (net.failCreate) throw new Error('cannot create');
        const socket = new FakeSocket(url);
        net.sockets.push(socket);
        return socket;
      },
      setTimer: (callback, ms) => setTimeout(callback, ms) as unknown as number,
      clearTimer: (handle) => clearTimeout(handle),
    },
  };
  return net;
}

/** A small seeded generator of numbers in [0, 1), so a failing sequence can be replayed. */
export function seeded(seed: number): () => number {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

/** A promise with its settle functions, for fakes whose answers a test gives when it likes. */
export function deferred<T = unknown>(): {
  promise: Promise<T>;
  resolve: (value: T) => void;
  reject: (error: unknown) => void;
} {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
