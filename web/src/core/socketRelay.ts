// The worker's side of a relayed socket: it owns the WebSocket and hands the page what arrives in
// batches, so that the page's thread gets one message event per batch rather than one per frame.
// At most one batch is in flight: everything received while the page works through one goes out
// together, as one message with its buffers transferred, once the page says it took the last.
// Each socket talks over a port of its own; opening, sends, close and the socket's events pass
// through unchanged and in order.

/** What the page asks of a relayed socket. */
export type RelayRequest =
  | { op: 'send'; data: string | ArrayBuffer | ArrayBufferView }
  | { op: 'close' }
  /** The page has dispatched the last batch; the next may go. */
  | { op: 'taken' };

/** What a relayed socket tells the page, in the order it happened. */
export type RelayEvent =
  | { ev: 'open' }
  | { ev: 'frames'; frames: (string | ArrayBuffer)[] }
  | { ev: 'error' }
  | { ev: 'close' };

/** The page asks the worker to open a socket on `port`. */
export interface RelayOpen {
  url: string;
}

/**
 * The worker's first word to the page: its script runs. `alive` names a lock the worker holds
 * for as long as it lives (null where the engine has no locks).
 */
export interface RelayReady {
  ready: true;
  alive: string | null;
}

export function isRelayReady(message: unknown): message is RelayReady {
  return typeof message === 'object' && message !== null && (message as RelayReady).ready === true;
}

/** The slice of the engine's lock manager the worker's liveness lock takes. */
export interface RelayLocks {
  request(name: string, callback: () => Promise<unknown>): Promise<unknown>;
}

/**
 * Tells the page the worker runs. Where there are locks the worker first takes one of its own and
 * never lets it go: the engine frees it when the worker ends, however it ends (closed, ended by
 * the engine, its thread gone), which no event tells the page of. The page waits on that lock.
 */
export function announceReady(
  post: (message: RelayReady) => void,
  locks: RelayLocks | undefined,
  name: string,
): void {
  if (locks === undefined) {
    post({ ready: true, alive: null });
    return;
  }
  let held = false;
  locks
    .request(name, () => {
      held = true;
      post({ ready: true, alive: name });
      return new Promise<never>(() => {});
    })
    .catch(() => {
      // Locks refused here (a page that is not a secure context): only errors tell of a death.
      if (!held) post({ ready: true, alive: null });
    });
}

/** One end of a message channel, as both sides use it. */
export interface RelayPort {
  onmessage: ((event: { data: unknown }) => void) | null;
  postMessage(message: unknown, transfer?: Transferable[]): void;
  close(): void;
}

/** The slice of a WebSocket the relay drives. */
export interface RelayedSocket {
  binaryType: string;
  readonly readyState: number;
  onopen: ((event: unknown) => void) | null;
  onmessage: ((event: { data: unknown }) => void) | null;
  onerror: ((event: unknown) => void) | null;
  onclose: ((event: unknown) => void) | null;
  send(data: string | ArrayBuffer | ArrayBufferView): void;
  close(): void;
}

const OPEN = 1;

/** Opens `url` and relays it over `port` until the socket closes. */
export function relaySocket(
  port: RelayPort,
  url: string,
  createSocket: (url: string) => RelayedSocket,
): void {
  const post = (event: RelayEvent, transfer: Transferable[] = []) =>
    port.postMessage(event, transfer);
  let socket: RelayedSocket;
  try {
    socket = createSocket(url);
  } catch {
    // As a WebSocket that fails at once: an error, then its close.
    post({ ev: 'error' });
    post({ ev: 'close' });
    port.close();
    return;
  }
  socket.binaryType = 'arraybuffer';
  let pending: (string | ArrayBuffer)[] = [];
  let inFlight = false;
  let closed = false;

  const flush = () => {
    if (inFlight || pending.length === 0) return;
    const frames = pending;
    pending = [];
    inFlight = true;
    post(
      { ev: 'frames', frames },
      frames.filter((f): f is ArrayBuffer => typeof f !== 'string'),
    );
  };

  socket.onopen = () => post({ ev: 'open' });
  socket.onmessage = (event) => {
    const data = event.data;
    if (typeof data !== 'string' && !(data instanceof ArrayBuffer)) return;
    pending.push(data);
    flush();
  };
  socket.onerror = () => post({ ev: 'error' });
  socket.onclose = () => {
    closed = true;
    // What arrived before the close is the page's before the close, batch in flight or not.
    if (pending.length > 0) {
      inFlight = false;
      flush();
    }
    post({ ev: 'close' });
    port.close();
  };
  port.onmessage = (event) => {
    const request = event.data as RelayRequest;
    if (closed) return;
    if (request.op === 'taken') {
      inFlight = false;
      flush();
    } else if (request.op === 'send') {
      // As a WebSocket's send after the far end closed: the data goes nowhere.
      if (socket.readyState === OPEN) socket.send(request.data);
    } else if (request.op === 'close') {
      socket.close();
    }
  };
}
