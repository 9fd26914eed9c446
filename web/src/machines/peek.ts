// Peeks: a control connection to a daemon for one short exchange (read its hello, send one
// request or a short sequence, or drive a daemon update to its restart), never the pool's live
// connection. All of them stand on one skeleton, so the parts that must not drift are written
// once: every callback fires at most once and none after the socket is closed, one close on
// every path, the handshake timer, and every way a throwaway connection fails mapped onto three
// words.

import { controlErrorOf } from '../core/controlError';
import { parseDaemonUpdate, type DaemonUpdateEvent } from '../core/controlEvents';
import { helloFrame, parseHello, type DaemonInfo } from '../core/hello';
import type { RequestType } from '../core/protocol';
import type { SocketDeps, SocketLike } from '../core/reconnectingSocket';
import { asObject, type JsonObject } from '../core/shape';
import { ABORTED, type LiveRequest, type RequestBudget } from './identities';

export const PEEK_TIMEOUT_MS = 3_000;
/** Silence allowed once an update or restart was accepted; every phase resets it. */
export const UPDATE_IDLE_TIMEOUT_MS = 60_000;
/** The longest browser timer: a held connection has no deadline. */
export const HELD_IDLE_MS = 2_147_483_647;
export const PEEK_HELLO_ID = 1;
export const FIRST_REQUEST_ID = 2;
/** The first protocol that carries "daemon.update". */
export const UPDATE_PROTOCOL = 2;

export const PEEK_CLOSED = 'peek connection already closed';
export const ONE_AT_A_TIME = 'one request at a time over a peek connection';

export type HandshakeFailure = 'timeout' | 'malformed' | 'unreachable';

export interface PeekHandle {
  /** One JSON text frame; a socket that refuses it ends the exchange as "unreachable". */
  send(frame: JsonObject): void;
  /** Replaces the pending timeout with a fresh one. */
  arm(ms: number): void;
  /** Ends the exchange: disarms, closes, silences every later callback. */
  settle(): void;
}

export interface HandshakeHooks {
  timeoutMs: number;
  helloId?: number;
  onHello(info: DaemonInfo, handle: PeekHandle): void;
  onFrame?(frame: JsonObject, handle: PeekHandle): void;
  /** The socket is already closed when this runs. */
  onFail(reason: HandshakeFailure): void;
  /** The socket ended before the exchange did; without it that is a failure "unreachable". */
  onClose?(handle: PeekHandle): void;
}

/** Opens one socket, says hello and hands on what comes back; never throws. */
export function openHandshakeSocket(
  url: string,
  deps: SocketDeps,
  hooks: HandshakeHooks,
): PeekHandle {
  let settled = false;
  let socket: SocketLike | null = null;
  let timer: number | null = null;

  const disarm = () => {
    if (timer !== null) deps.clearTimer(timer);
    timer = null;
  };
  const settle = () => {
    if (settled) return;
    settled = true;
    disarm();
    const open = socket;
    socket = null;
    if (open !== null) {
      open.onopen = open.onmessage = open.onclose = open.onerror = null;
      try {
        open.close();
      } catch {
        // already gone
      }
    }
  };
  const fail = (reason: HandshakeFailure) => {
    if (settled) return;
    settle();
    hooks.onFail(reason);
  };
  const handle: PeekHandle = {
    send(frame) {
      if (settled || socket === null) return;
      try {
        socket.send(JSON.stringify(frame));
      } catch {
        fail('unreachable');
      }
    },
    arm(ms) {
      if (settled) return;
      disarm();
      timer = deps.setTimer(() => {
        timer = null;
        fail('timeout');
      }, ms);
    },
    settle,
  };

  handle.arm(hooks.timeoutMs);
  try {
    socket = deps.createSocket(url);
  } catch {
    fail('unreachable');
    return handle;
  }
  const helloId = hooks.helloId ?? PEEK_HELLO_ID;
  let greeted = false;
  socket.onopen = () => handle.send(helloFrame(helloId) as unknown as JsonObject);
  socket.onmessage = (event) => {
    if (settled) return;
    if (typeof event.data !== 'string') return fail('malformed');
    let parsed: unknown;
    try {
      parsed = JSON.parse(event.data);
    } catch {
      return fail('malformed');
    }
    const frame = asObject(parsed);
    if (frame === null) return fail('malformed');
    const isHello = !greeted && (hooks.helloId === undefined || frame.id === helloId);
    if (!isHello) {
      hooks.onFrame?.(frame, handle);
      return;
    }
    const info = frame.type === 'ok' ? parseHello(frame.result) : null;
    if (info === null) return fail('malformed');
    greeted = true;
    hooks.onHello(info, handle);
  };
  socket.onerror = () => fail('unreachable');
  socket.onclose = () => {
    if (settled) return;
    if (hooks.onClose) {
      const close = hooks.onClose;
      settle();
      close(handle);
    } else fail('unreachable');
  };
  return handle;
}

export type PeekResult = { ok: true; info: DaemonInfo } | { ok: false; reason: HandshakeFailure };

/** The daemon's hello over a throwaway connection; never rejects. */
export function peekDaemon(url: string, deps: SocketDeps): Promise<PeekResult> {
  return new Promise((resolve) => {
    openHandshakeSocket(url, deps, {
      timeoutMs: PEEK_TIMEOUT_MS,
      // Matched by its id, so an event the daemon sends ahead of the reply is never read as it.
      helloId: PEEK_HELLO_ID,
      onHello: (info, handle) => {
        handle.settle();
        resolve({ ok: true, info });
      },
      onFail: (reason) => resolve({ ok: false, reason }),
    });
  });
}

export type UpdateRequest = 'daemon.update' | 'daemon.restart';
export type UpdateFailure =
  'failed' | 'refused' | 'unreachable' | 'malformed' | 'timeout' | 'closed' | 'unsupported';
export type UpdateResult = { ok: true } | { ok: false; reason: UpdateFailure; message?: string };

/**
 * Asks a daemon to update (or restart) itself and follows its phases to the restart: resolves
 * ok once the daemon reported "restarting" and closed the connection; never rejects.
 */
export function updateDaemonOverPeek(
  url: string,
  deps: SocketDeps,
  onEvent: (event: DaemonUpdateEvent) => void,
  request: UpdateRequest = 'daemon.update',
): Promise<UpdateResult> {
  return new Promise((resolve) => {
    let accepted = false;
    let restarting = false;
    let done = false;
    const dropped = (): UpdateResult =>
      restarting ? { ok: true } : { ok: false, reason: accepted ? 'closed' : 'unreachable' };
    const finish = (result: UpdateResult, handle?: PeekHandle) => {
      if (done) return;
      done = true;
      handle?.settle();
      resolve(result);
    };
    openHandshakeSocket(url, deps, {
      timeoutMs: PEEK_TIMEOUT_MS,
      helloId: PEEK_HELLO_ID,
      onHello: (info, handle) => {
        if (info.protocol < UPDATE_PROTOCOL) {
          finish({ ok: false, reason: 'unsupported' }, handle);
          return;
        }
        // The acknowledgement shares what is left of the hello's budget.
        handle.send({ id: FIRST_REQUEST_ID, type: request, confirm: true });
      },
      onFrame: (frame, handle) => {
        if (frame.type === 'event') {
          if (frame.event !== 'daemon.update') return;
          const event = parseDaemonUpdate(frame);
          if (event === null) return;
          // A download takes minutes: what says the machine is gone is silence, not elapsed time.
          handle.arm(UPDATE_IDLE_TIMEOUT_MS);
          onEvent(event);
          if (event.phase === 'failed') {
            const message = event.message;
            finish({ ok: false, reason: 'failed', ...(message ? { message } : {}) }, handle);
          } else if (event.phase === 'restarting') restarting = true;
          return;
        }
        if (frame.id !== FIRST_REQUEST_ID) return;
        if (frame.type === 'ok') {
          accepted = true;
          handle.arm(UPDATE_IDLE_TIMEOUT_MS);
          return;
        }
        const message = asObject(frame.error)?.message;
        finish(
          { ok: false, reason: 'refused', ...(typeof message === 'string' ? { message } : {}) },
          handle,
        );
      },
      onClose: () => finish(dropped()),
      // A connection that errors on its way down was dropped all the same.
      onFail: (reason) => finish(reason === 'unreachable' ? dropped() : { ok: false, reason }),
    });
  });
}

export interface PeekOptions {
  /** Idle time between requests; `PEEK_TIMEOUT_MS` unless given. */
  idleMs?: number;
  /** Every event frame the daemon broadcasts on this connection. */
  onEvent?: (frame: JsonObject) => void;
}

/** A request over a peek connection: one at a time, each with its own budget. */
export type PeekRequester = LiveRequest;

interface Awaited {
  id: number;
  resolve(result: unknown): void;
  reject(error: unknown): void;
}

/**
 * Opens a connection, runs `run` with a requester on it and the daemon's hello, and closes the
 * connection when `run` settles, settling the same way. A refusal rejects with a `ControlError`;
 * a connection that could not be had or was lost rejects with "unreachable", "malformed",
 * "timeout" or "aborted".
 */
export function withPeekConnection<T>(
  url: string,
  run: (request: PeekRequester, hello: DaemonInfo) => Promise<T>,
  deps: SocketDeps,
  signal?: AbortSignal,
  options: PeekOptions = {},
): Promise<T> {
  if (signal?.aborted) return Promise.reject(new Error(ABORTED));
  return new Promise<T>((resolve, reject) => {
    let handle: PeekHandle | null = null;
    let socket: PeekHandle | null = null;
    let failure: string | null = null;
    let finished = false;
    let awaited: Awaited | null = null;
    let nextId = FIRST_REQUEST_ID;
    const idleMs = options.idleMs ?? PEEK_TIMEOUT_MS;

    const end = () => {
      finished = true;
      signal?.removeEventListener('abort', onAbort);
      socket?.settle();
    };
    const lose = (reason: string) => {
      if (finished || failure !== null) return;
      failure = reason;
      const waiting = awaited;
      awaited = null;
      if (waiting !== null) waiting.reject(new Error(reason));
      else {
        end();
        reject(new Error(reason));
      }
    };
    const onAbort = () => {
      socket?.settle();
      lose(ABORTED);
    };

    const request: PeekRequester = (type: RequestType, params = {}, budget: RequestBudget = {}) => {
      if (failure !== null) return Promise.reject(new Error(failure));
      if (finished) return Promise.reject(new Error(PEEK_CLOSED));
      if (awaited !== null) return Promise.reject(new Error(ONE_AT_A_TIME));
      const open = handle;
      if (open === null) return Promise.reject(new Error('unreachable'));
      const id = nextId++;
      return new Promise((resolveRequest, rejectRequest) => {
        awaited = { id, resolve: resolveRequest, reject: rejectRequest };
        open.arm(budget.timeoutMs ?? PEEK_TIMEOUT_MS);
        const frame: JsonObject = {};
        for (const key of Object.keys(params))
          if (key !== 'id' && key !== 'type') frame[key] = params[key];
        open.send({ id, type, ...frame });
      });
    };

    socket = openHandshakeSocket(url, deps, {
      timeoutMs: PEEK_TIMEOUT_MS,
      helloId: PEEK_HELLO_ID,
      onHello: (info, open) => {
        if (signal?.aborted) {
          lose(ABORTED);
          return;
        }
        handle = open;
        // A held connection may sit idle before its first request.
        if (options.idleMs !== undefined) open.arm(idleMs);
        let running: Promise<T>;
        try {
          running = run(request, info);
        } catch (error) {
          running = Promise.reject(error);
        }
        running.then(
          (value) => {
            if (finished) return;
            end();
            resolve(value);
          },
          (error: unknown) => {
            if (finished) return;
            end();
            reject(error);
          },
        );
      },
      onFrame: (frame, open) => {
        if (frame.type === 'event') {
          options.onEvent?.(frame);
          return;
        }
        const waiting = awaited;
        if (waiting === null || frame.id !== waiting.id) return;
        awaited = null;
        open.arm(idleMs);
        if (frame.type === 'ok') waiting.resolve(frame.result);
        else waiting.reject(controlErrorOf(frame.error));
      },
      onFail: (reason) => lose(reason),
    });
    // A socket that could not be made has ended it all already.
    if (!finished) signal?.addEventListener('abort', onAbort, { once: true });
  });
}

/** One request over its own peek connection. */
export function requestOverPeek(
  url: string,
  type: RequestType,
  params: Record<string, unknown>,
  deps: SocketDeps,
): Promise<unknown> {
  return withPeekConnection(url, (request) => request(type, params), deps);
}
