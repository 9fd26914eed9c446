// The page's side of a socket relayed through a dedicated worker (socketRelay.ts): a `SocketLike`
// whose frames arrive in batches and are dispatched one message event each, in order, so
// nothing above the socket seam sees a difference. A worker that cannot run (none in this host,
// refused by the page's policy, a script that fails to load) leaves every socket on a plain
// WebSocket; sockets already waiting for it move to one before they have seen any event. A
// worker that ends once it ran takes its sockets' connections with it without a word to the
// page: the page hears of it (its liveness lock comes free, or it reports an error) and closes
// those sockets as dropped, so their owners redial.

import type { SocketLike, SocketMessage } from './reconnectingSocket';
import {
  isRelayReady,
  type RelayEvent,
  type RelayOpen,
  type RelayPort,
  type RelayRequest,
} from './socketRelay';

const CONNECTING = 0;
const OPEN = 1;
const CLOSING = 2;
const CLOSED = 3;

/** Runs every delivery whatever the earlier ones throw; the first throw is passed on after. */
function deliverAll<T>(items: readonly T[], deliver: (item: T) => boolean): void {
  let failed = false;
  let failure: unknown;
  for (const item of items) {
    try {
      if (!deliver(item)) break;
    } catch (error) {
      if (!failed) failure = error;
      failed = true;
    }
  }
  if (failed) throw failure;
}

export class RelayedSocket implements SocketLike {
  binaryType = 'blob';
  onopen: ((event: unknown) => void) | null = null;
  onmessage: ((event: SocketMessage) => void) | null = null;
  onclose: ((event: unknown) => void) | null = null;
  onerror: ((event: unknown) => void) | null = null;
  private state = CONNECTING;
  /** The plain socket this one moved to, when the worker could not run. */
  private plain: SocketLike | null = null;
  /** Something came from the worker: this socket stays relayed. */
  private heard = false;

  constructor(
    private readonly port: RelayPort,
    /** Told once, when this socket closes. */
    private readonly ended: () => void = () => {},
  ) {
    port.onmessage = (event) => this.receive(event.data as RelayEvent);
  }

  get readyState(): number {
    return this.plain?.readyState ?? this.state;
  }

  /** False once this socket moved to a plain WebSocket. */
  get relayed(): boolean {
    return this.plain === null;
  }

  send(data: string | ArrayBufferView | ArrayBuffer): void {
    if (this.plain) return this.plain.send(data);
    // As a WebSocket: a send before the open is a fault, one after the close goes nowhere.
    if (this.state === CONNECTING)
      throw new DOMException('the socket is not open', 'InvalidStateError');
    if (this.state === OPEN) this.request({ op: 'send', data });
  }

  close(): void {
    if (this.plain) return this.plain.close();
    if (this.state >= CLOSING) return;
    this.state = CLOSING;
    this.request({ op: 'close' });
  }

  /**
   * The worker will never answer: the same socket on `open(url)` instead, unless this one was
   * closed already (its close is then reported here).
   */
  moveTo(open: () => SocketLike): void {
    if (this.heard || this.plain || this.state === CLOSED) return;
    this.port.onmessage = null;
    this.port.close();
    if (this.state === CLOSING) {
      this.finish();
      return;
    }
    let plain: SocketLike;
    try {
      plain = open();
    } catch {
      this.onerror?.({});
      this.finish();
      return;
    }
    plain.binaryType = this.binaryType;
    plain.onopen = (event) => this.onopen?.(event);
    plain.onmessage = (event) => this.onmessage?.(event);
    plain.onerror = (event) => this.onerror?.(event);
    plain.onclose = (event) => this.onclose?.(event);
    this.plain = plain;
  }

  /**
   * The worker ended: the connection went with it, and nothing more will come. As a WebSocket
   * whose connection broke: an error (unless the page was closing it already), then the close.
   */
  drop(): void {
    if (this.plain || this.state === CLOSED) return;
    const closing = this.state === CLOSING;
    try {
      if (!closing) this.onerror?.({});
    } finally {
      this.finish();
    }
  }

  private request(request: RelayRequest): void {
    this.port.postMessage(request);
  }

  private receive(event: RelayEvent): void {
    this.heard = true;
    if (this.state === CLOSED) return;
    switch (event.ev) {
      case 'open':
        if (this.state !== CONNECTING) return;
        this.state = OPEN;
        this.onopen?.({});
        return;
      case 'frames':
        try {
          // As a WebSocket: nothing more is dispatched once the page closed it.
          deliverAll(event.frames, (frame) => {
            if (this.state !== OPEN) return false;
            const data =
              this.binaryType === 'blob' && typeof frame !== 'string' ? new Blob([frame]) : frame;
            this.onmessage?.({ data });
            return true;
          });
        } finally {
          if (this.state !== CLOSED) this.request({ op: 'taken' });
        }
        return;
      case 'error':
        this.onerror?.({});
        return;
      case 'close':
        this.finish();
        return;
    }
  }

  private finish(): void {
    if (this.state === CLOSED) return;
    this.state = CLOSED;
    this.port.onmessage = null;
    this.port.close();
    this.ended();
    this.onclose?.({});
  }
}

/** The slice of a dedicated worker the factory uses. */
export interface RelayWorker {
  onmessage: ((event: { data: unknown }) => void) | null;
  onerror: ((event: unknown) => void) | null;
  postMessage(message: RelayOpen, transfer: Transferable[]): void;
  terminate(): void;
}

export interface RelayDeps {
  /** May throw or answer null: no worker, then. */
  startWorker(): RelayWorker | null;
  /** A fresh channel: `page` stays here, `worker` is transferred. */
  createChannel(): { page: RelayPort; worker: Transferable };
  openPlain(url: string): SocketLike;
  /**
   * Settles once the lock named `lock` is free: the worker that holds it has ended. Absent where
   * the engine has no locks.
   */
  outlived?: (lock: string) => Promise<unknown>;
}

/**
 * A socket factory that relays through one shared worker, started on the first socket. Once that
 * worker cannot start, or has ended after it ran, every later socket is a plain WebSocket: an
 * engine that ended the worker once (short of memory, say) would end the next one too.
 */
export function relayedSocketFactory(deps: RelayDeps): (url: string) => SocketLike {
  let worker: RelayWorker | null = null;
  let state: 'unstarted' | 'starting' | 'ready' | 'failed' = 'unstarted';
  /** Sockets opened before the worker said it runs, with their URLs. */
  let waiting: [RelayedSocket, string][] = [];
  /** The worker's sockets that have not closed yet. */
  const live = new Set<RelayedSocket>();

  const fail = () => {
    if (state === 'ready' || state === 'failed') return;
    state = 'failed';
    worker = null;
    const moving = waiting;
    waiting = [];
    live.clear();
    for (const [socket, url] of moving) socket.moveTo(() => deps.openPlain(url));
  };

  /** The running worker `gone` ended: its sockets are dropped, and it is ended for good. */
  const died = (gone: RelayWorker) => {
    if (worker !== gone || state !== 'ready') return;
    state = 'failed';
    worker = null;
    try {
      // After an error it may still run, holding connections nobody reads.
      gone.terminate();
    } finally {
      const dropped = [...live];
      live.clear();
      deliverAll(dropped, (socket) => {
        socket.drop();
        return true;
      });
    }
  };

  const start = () => {
    state = 'starting';
    try {
      worker = deps.startWorker();
    } catch {
      worker = null;
    }
    if (worker === null) {
      state = 'failed';
      return;
    }
    const started = worker;
    started.onmessage = (event) => {
      if (!isRelayReady(event.data) || state !== 'starting') return;
      state = 'ready';
      waiting = [];
      const lock = event.data.alive;
      if (lock !== null && deps.outlived)
        void deps.outlived(lock).then(
          () => died(started),
          () => {},
        );
    };
    // Before it runs: a load error or a refusal by the policy. Once it runs: a fault it did not
    // catch, after which its sockets cannot be trusted to go on.
    started.onerror = () => (state === 'starting' ? fail() : died(started));
  };

  return (url) => {
    if (state === 'unstarted') start();
    if (state === 'failed' || worker === null) return deps.openPlain(url);
    const channel = deps.createChannel();
    const socket = new RelayedSocket(channel.page, () => live.delete(socket));
    live.add(socket);
    worker.postMessage({ url }, [channel.worker]);
    if (state === 'starting') waiting.push([socket, url]);
    return socket;
  };
}
