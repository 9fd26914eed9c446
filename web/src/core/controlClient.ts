// One machine's control channel: hello first, then the whole state tree, then requests matched to
// replies by a per-connection id, each within its time limit. Requests still waiting when the
// connection drops are rejected, never replayed. Reconnecting belongs to the ReconnectingSocket.

import type { AccountCredits } from './events';
import { isAccountCredits } from './validator';
import { ControlError, controlErrorOf as errorOf } from './controlError';
import { readEventFrame, type EventFrame } from './controlEvents';
import { recordDiagnostic, type RequestTimings } from './diagnostics';
import { helloFrame, parseHello, type DaemonInfo } from './hello';
import { attachToHub, type HubSeat } from './machineHub';
import {
  HANDSHAKE_TIMEOUT_MS,
  STATE_GET_RETRY_MS,
  requestTimeoutMs,
  type RequestType,
} from './protocol';
import {
  ReconnectingSocket,
  type ConnState,
  type RetrySchedule,
  type SocketDeps,
} from './reconnectingSocket';
import {
  BUSY_RETRY_DELAYS_MS,
  busyMessage,
  bypassesCap,
  flightKey,
  isCoalesced,
  isIdempotentWrite,
  nextToSend,
  retriesOnBusy,
  supersedeKeys,
  supersededMessage,
  type RequestOptions,
} from './requestFlow';
import { nestsWithin, type Overrun } from './bounded';
import { asObject, hasOwn, isFiniteNumber, type JsonObject } from './shape';
import { StateFrameReader } from './stateFrame';
import { readMachineState } from './stateTree';
import type { MachineState } from './types/machineState';

export { ControlError, isUnsupportedRefusal } from './controlError';
export { parseDaemonUpdate, parseProviderUpdate, parseSessionArchived } from './controlEvents';
export type {
  EventFrame,
  DaemonUpdateEvent,
  ProviderUpdateEvent,
  SessionArchivedEvent,
} from './controlEvents';

export const SLOW_REPLY_MS = 2_000;
export const PING_FAILURES_BEFORE_RECONNECT = 3;
export const CLIENT_CLOSED = 'control client closed';
export const CONNECTION_CLOSED = 'control connection closed';
/**
 * The longest control frame read, in characters: about 40 times the 1,000-session benchmark tree
 * (430 KiB). A daemon's replies that carry content come in chunks of at most 512 KiB, so only a
 * tree comes near it. A longer frame is dropped unread.
 */
export const MAX_CONTROL_FRAME_CHARS = 16 * 1024 * 1024;
/** Nesting of an event forwarded unread (its readers are elsewhere); a deeper one is dropped. */
export const MAX_EVENT_DEPTH = 96;
/** Requests whose refusals their sender records itself, once, rather than one per refusal. */
const SENDER_RECORDS_REFUSALS: ReadonlySet<string> = new Set(['client.machines.report']);

const OVERRUN_CODES = {
  depth: 'malformed_block',
  count: 'over_limit',
  length: 'over_limit',
} as const satisfies Record<Overrun, string>;

export interface ControlHandlers {
  onStateChanged?: (state: MachineState) => void;
  onEvent?: (event: EventFrame) => void;
  onConnState?: (state: ConnState) => void;
  onRetry?: (schedule: RetrySchedule | null) => void;
  onDaemonInfo?: (info: DaemonInfo | null) => void;
  /** A hello the daemon refused (other than a protocol mismatch), or null once a hello succeeds. */
  onHandshakeError?: (error: ControlError | null) => void;
}

interface Request {
  type: RequestType;
  params: JsonObject;
  background: boolean;
  askedAt: number;
  sentAt?: number;
  id?: number;
  generation?: number;
  connectionId?: string;
  timer: number | null;
  resolve: (result: unknown) => void;
  reject: (error: unknown) => void;
}

interface Hello {
  id: number;
  timer: number;
}

/** The Codex credits block of an account, read for the credit barrier. */
function readCredits(value: unknown): AccountCredits | null {
  return isAccountCredits(value) ? value : null;
}

function codexAccount(tree: MachineState): Record<string, unknown> | null {
  const account = tree.account;
  return account && hasOwn(account, 'codex') ? (account.codex ?? null) : null;
}

/**
 * The last tree as it is shown through an outage: no agent claims live work and the Codex
 * credits are unknown. Only the records on the way to a change are copied (a tree is never
 * changed once published, so the rest is shared), and nothing here walks a block of unknown
 * shape, so it cannot fail on whatever the daemon put in one.
 */
function outageTree(tree: MachineState): MachineState {
  let workspacesChanged = false;
  const workspaces = tree.workspaces.map((workspace) => {
    let tabsChanged = false;
    const tabs = workspace.tabs.map((tab) => {
      let panesChanged = false;
      const panes = tab.panes.map((pane) => {
        if (pane.agent?.working_since === undefined) return pane;
        panesChanged = true;
        const agent = { ...pane.agent };
        delete agent.working_since;
        return { ...pane, agent };
      });
      if (!panesChanged) return tab;
      tabsChanged = true;
      return { ...tab, panes };
    });
    if (!tabsChanged) return workspace;
    workspacesChanged = true;
    return { ...workspace, tabs };
  });
  const out: MachineState = workspacesChanged ? { ...tree, workspaces } : { ...tree };
  const codex = codexAccount(tree);
  if (codex !== null && tree.account) {
    out.account = { ...tree.account, codex: { ...codex, credits: null } };
  }
  return out;
}

export class ControlClient {
  private readonly socket: ReconnectingSocket;
  private readonly seat: HubSeat;
  private nextId = 1;
  private handshakeDone = false;
  private closed = false;
  private fatal: ControlError | null = null;
  private hello: Hello | null = null;
  private readonly pending = new Map<number, Request>();
  private readonly queue: Request[] = [];
  private conn: ConnState = 'connecting';
  private protocol: number | null = null;
  private info: DaemonInfo | null = null;
  private infoReported: DaemonInfo | null = null;
  private generation = 0;
  private treeSeq = 0;
  private lastTree: MachineState | null = null;
  /** Reads large "state.changed" frames parsing only what changed since the last one. */
  private readonly stateFrames = new StateFrameReader((kind) => this.overrun(kind));
  /** Incidents of what the daemon sent past a bound, each recorded once for this client. */
  private readonly recordedOverruns = new Set<string>();
  private creditBarrier: number | null = null;
  private awaitingCredits = false;
  private pingFailures = 0;
  private readonly flights = new Map<string, Promise<unknown>>();
  private writeNumber = 0;
  private readonly newestWrite = new Map<string, number>();
  private handshakeError: ControlError | null = null;

  constructor(
    readonly url: string,
    private readonly handlers: ControlHandlers,
    private readonly deps: SocketDeps,
    private readonly now: () => number = Date.now,
  ) {
    this.socket = new ReconnectingSocket(
      {
        url: () => this.url,
        onOpen: () => this.opened(),
        onMessage: (data) => this.received(data),
        onClosed: () => this.dropped(),
        onState: (state) => {
          this.conn = state;
          this.handlers.onConnState?.(state);
        },
        onRetry: (schedule) => this.handlers.onRetry?.(schedule),
      },
      deps,
      now,
    );
    this.seat = attachToHub(url, {
      resume: () => this.socket.resume(),
      wake: (recycle) => this.socket.wake(recycle),
    });
  }

  get connState(): ConnState {
    return this.conn;
  }
  get retrySchedule(): RetrySchedule | null {
    return this.socket.retrySchedule;
  }
  get protocolVersion(): number | null {
    return this.protocol;
  }
  get daemonInfo(): DaemonInfo | null {
    return this.info;
  }
  /** The refusal of the last hello, while the connection has not completed one since. */
  get lastHandshakeError(): ControlError | null {
    return this.handshakeError;
  }

  connect(): void {
    this.socket.connect();
  }

  retryNow(): void {
    this.socket.retryNow();
  }

  request(
    type: RequestType,
    params: JsonObject = {},
    options: RequestOptions = {},
  ): Promise<unknown> {
    const dead = this.deadReason();
    if (dead) return Promise.reject(dead);
    const key = flightKey(type, params);
    if (key !== null) {
      const flying = this.flights.get(key);
      if (flying) {
        if (isCoalesced(type)) return flying;
        return Promise.reject(
          new ControlError('busy', `${type} is already waiting for this machine to answer`),
        );
      }
    }
    const background = options.background === true;
    const answer = retriesOnBusy(type)
      ? this.withBusyRetry(type, params, background)
      : this.attempt(type, params, background);
    if (key !== null) {
      this.flights.set(key, answer);
      const settle = () => {
        if (this.flights.get(key) === answer) this.flights.delete(key);
      };
      answer.then(settle, settle);
    }
    return answer;
  }

  /** Whether the connection still reaches the daemon: a ping answered within the deadline. */
  probe(deadlineMs: number): Promise<boolean> {
    if (this.conn !== 'connected' || !this.handshakeDone || this.deadReason())
      return Promise.resolve(false);
    return new Promise((resolve) => {
      const timer = this.deps.setTimer(() => resolve(false), deadlineMs);
      this.request('ping').then(
        () => {
          this.deps.clearTimer(timer);
          resolve(true);
        },
        () => {
          this.deps.clearTimer(timer);
          resolve(false);
        },
      );
    });
  }

  close(): void {
    if (this.closed) return;
    this.closed = true;
    this.generation += 1;
    this.seat.leave();
    this.stateFrames.clear();
    this.rejectAll(new Error(CLIENT_CLOSED));
    this.socket.close();
  }

  private deadReason(): Error | null {
    if (this.closed) return new Error(CLIENT_CLOSED);
    return this.fatal;
  }

  private async withBusyRetry(
    type: RequestType,
    params: JsonObject,
    background: boolean,
  ): Promise<unknown> {
    const keys = supersedeKeys(type, params);
    if (isIdempotentWrite(type)) {
      this.writeNumber += 1;
      for (const key of keys) this.newestWrite.set(key, this.writeNumber);
    }
    const mine = this.writeNumber;
    for (let tries = 0; ; tries++) {
      try {
        return await this.attempt(type, params, background);
      } catch (error) {
        if (!(error instanceof ControlError) || error.code !== 'busy') throw error;
        const delay = BUSY_RETRY_DELAYS_MS[tries];
        if (delay === undefined)
          throw new ControlError('busy', busyMessage(type, error.message), error.data);
        await new Promise<void>((resolve) => this.deps.setTimer(resolve, delay));
        const dead = this.deadReason();
        if (dead) throw dead;
        if (keys.some((key) => (this.newestWrite.get(key) ?? 0) > mine)) {
          throw new ControlError('busy', supersededMessage(type), error.data);
        }
      }
    }
  }

  private attempt(type: RequestType, params: JsonObject, background: boolean): Promise<unknown> {
    const dead = this.deadReason();
    if (dead) return Promise.reject(dead);
    return new Promise((resolve, reject) => {
      const request: Request = {
        type,
        params,
        background,
        askedAt: this.now(),
        timer: null,
        resolve,
        reject,
      };
      const wait = requestTimeoutMs(type);
      request.timer = this.deps.setTimer(() => this.timedOut(request, wait), wait);
      this.queue.push(request);
      this.pump();
    });
  }

  private outstanding(): { all: number; background: number } {
    let all = 0;
    let background = 0;
    for (const request of this.pending.values()) {
      if (bypassesCap(request.type)) continue;
      all += 1;
      if (request.background) background += 1;
    }
    return { all, background };
  }

  private pump(): void {
    while (this.handshakeDone && this.socket.isOpen && this.queue.length > 0) {
      let index = this.queue.findIndex((r) => bypassesCap(r.type));
      if (index === -1) {
        const { all, background } = this.outstanding();
        index = nextToSend(this.queue, all, background);
      }
      if (index === -1) return;
      const request = this.queue[index] as Request;
      const id = this.nextId;
      const frame: JsonObject = { id, type: request.type };
      for (const key of Object.keys(request.params)) {
        if (key !== 'id' && key !== 'type') frame[key] = request.params[key];
      }
      if (!this.socket.send(JSON.stringify(frame))) return;
      this.nextId += 1;
      this.queue.splice(index, 1);
      request.id = id;
      request.sentAt = this.now();
      request.generation = this.generation;
      if (this.info?.connectionId) request.connectionId = this.info.connectionId;
      this.pending.set(id, request);
    }
  }

  private timings(request: Request, reply?: JsonObject): RequestTimings {
    const now = this.now();
    const timings: RequestTimings = {
      stage: request.sentAt === undefined ? 'queued' : 'sent',
      queuedMs: Math.round((request.sentAt ?? now) - request.askedAt),
    };
    if (request.generation !== undefined) timings.generation = request.generation;
    if (request.id !== undefined) timings.requestId = request.id;
    if (request.sentAt !== undefined) timings.waitedMs = Math.round(now - request.sentAt);
    if (request.connectionId !== undefined) timings.connection = request.connectionId;
    const split = asObject(reply?.timing);
    if (split && isFiniteNumber(split.queued_ms) && isFiniteNumber(split.handler_ms)) {
      timings.daemonQueuedMs = Math.round(split.queued_ms);
      timings.handlerMs = Math.round(split.handler_ms);
    }
    return timings;
  }

  private timedOut(request: Request, wait: number): void {
    request.timer = null;
    const sent = request.sentAt !== undefined;
    if (sent) {
      if (request.id === undefined || this.pending.get(request.id) !== request) return;
      this.pending.delete(request.id);
    } else {
      const index = this.queue.indexOf(request);
      if (index === -1) return;
      this.queue.splice(index, 1);
    }
    this.pump();
    if (request.type !== 'client.incident.report') {
      recordDiagnostic('control', 'request_refused', {
        request: request.type,
        reason: 'timeout',
        timings: this.timings(request),
      });
    }
    const where = sent ? 'waiting for the daemon' : 'before it could be sent';
    request.reject(
      new ControlError('timeout', `${request.type} timed out after ${wait}ms ${where}`),
    );
    if (request.type === 'ping' && sent) this.pingTimedOut(request);
  }

  private pingTimedOut(request: Request): void {
    if (request.generation !== this.generation || !this.handshakeDone || !this.socket.isOpen)
      return;
    this.pingFailures += 1;
    if (this.pingFailures < PING_FAILURES_BEFORE_RECONNECT) return;
    this.pingFailures = 0;
    recordDiagnostic('connection', 'unhealthy', {
      request: 'ping',
      reason: 'timeout',
      timings: { generation: this.generation },
    });
    this.socket.bounce();
  }

  private reportInfo(info: DaemonInfo | null): void {
    this.info = info;
    if (info === null && this.infoReported === null) return;
    this.infoReported = info;
    this.handlers.onDaemonInfo?.(info);
  }

  private setHandshakeError(error: ControlError | null): void {
    if (error === null && this.handshakeError === null) return;
    this.handshakeError = error;
    this.handlers.onHandshakeError?.(error);
  }

  private opened(): void {
    this.generation += 1;
    this.nextId = 1;
    this.handshakeDone = false;
    this.pingFailures = 0;
    this.seat.opened();
    this.handshake();
  }

  private handshake(): void {
    const id = this.nextId++;
    this.protocol = null;
    this.reportInfo(null);
    const generation = this.generation;
    const timer = this.deps.setTimer(() => {
      if (this.hello?.id !== id || this.generation !== generation) return;
      this.hello = null;
      this.socket.bounce();
    }, HANDSHAKE_TIMEOUT_MS);
    this.hello = { id, timer };
    this.socket.send(JSON.stringify(helloFrame(id)));
  }

  private helloAnswered(reply: JsonObject): void {
    if (reply.type === 'ok') {
      this.handshakeDone = true;
      this.setHandshakeError(null);
      const info = parseHello(reply.result);
      this.protocol = info?.protocol ?? null;
      if (info) this.reportInfo(info);
      this.pullState(true);
      this.pump();
      return;
    }
    const error = errorOf(reply.error);
    if (error.code === 'protocol_mismatch') {
      // The daemon closes after this; retrying cannot help.
      this.fatal = error;
      this.socket.stop();
      this.setHandshakeError(error);
      this.rejectQueued(error);
      return;
    }
    // Any other refusal leaves a connection that can never carry requests: record it, show it and
    // try again with the backoff the outage has earned.
    recordDiagnostic('connection', 'unhealthy', {
      reason: error.code,
      error,
      timings: { generation: this.generation },
    });
    this.setHandshakeError(error);
    this.socket.rejectOpen();
  }

  private pullState(first: boolean): void {
    const generation = this.generation;
    const seq = this.treeSeq;
    const current = () =>
      !this.closed && this.handshakeDone && this.generation === generation && this.treeSeq === seq;
    this.attempt('state.get', {}, false).then(
      (result) => {
        const state = asObject(result)?.state;
        if (state !== undefined && current()) this.publish(state);
      },
      (error: unknown) => {
        if (error instanceof ControlError && error.code === 'protocol_mismatch') return;
        // Refusals and timeouts were recorded where they were read; a drop is recorded here.
        if (!(error instanceof ControlError)) {
          recordDiagnostic('control', 'request_refused', { request: 'state.get', error });
        }
        if (!first || !current()) return;
        this.deps.setTimer(() => {
          if (current()) this.pullState(false);
        }, STATE_GET_RETRY_MS);
      },
    );
  }

  /** Records one incident per kind of bound for the life of this client, however often it happens. */
  private overrun(kind: Overrun | 'frame'): void {
    const code = kind === 'frame' ? 'frame_too_large' : OVERRUN_CODES[kind];
    if (this.recordedOverruns.has(code)) return;
    this.recordedOverruns.add(code);
    recordDiagnostic('control', code, { stage: 'connection' });
  }

  private publish(raw: unknown): void {
    // The reader keeps an agent's working-since only in its parsed form.
    const tree = readMachineState(raw, (kind) => this.overrun(kind));
    if (tree !== null) this.publishTree(tree);
  }

  private publishTree(tree: MachineState): void {
    this.treeSeq += 1;
    this.applyCreditBarrier(tree);
    this.lastTree = tree;
    this.handlers.onStateChanged?.(tree);
  }

  private applyCreditBarrier(tree: MachineState): void {
    const codex = codexAccount(tree);
    if (codex === null || !hasOwn(codex, 'credits')) return;
    const value = codex.credits;
    if (value === null) {
      this.creditBarrier = null;
      this.awaitingCredits = false;
      return;
    }
    const credits = readCredits(value);
    if (credits === null) {
      delete codex.credits;
      return;
    }
    if (!this.awaitingCredits) return;
    if (this.creditBarrier === null || credits.observed_at > this.creditBarrier) {
      this.awaitingCredits = false;
    } else {
      codex.credits = null;
    }
  }

  private dropped(): void {
    this.generation += 1;
    this.handshakeDone = false;
    if (this.hello) {
      this.deps.clearTimer(this.hello.timer);
      this.hello = null;
    }
    const last = this.lastTree;
    if (last) {
      const seen = readCredits(codexAccount(last)?.credits);
      if (seen) this.creditBarrier = seen.observed_at;
      this.awaitingCredits = this.creditBarrier !== null;
      // An outage retires the claims of live work; this republication keeps the tree sequence.
      const copy = outageTree(last);
      this.lastTree = copy;
      this.handlers.onStateChanged?.(copy);
    }
    this.reportInfo(null);
    this.rejectAll(this.fatal ?? new Error(CONNECTION_CLOSED));
  }

  private rejectQueued(error: Error): void {
    for (const request of this.queue.splice(0)) {
      if (request.timer !== null) this.deps.clearTimer(request.timer);
      request.reject(error);
    }
  }

  private rejectAll(error: Error): void {
    if (this.hello) {
      this.deps.clearTimer(this.hello.timer);
      this.hello = null;
    }
    const pending = [...this.pending.values()];
    this.pending.clear();
    for (const request of pending) {
      if (request.timer !== null) this.deps.clearTimer(request.timer);
      request.reject(error);
    }
    this.rejectQueued(error);
  }

  private received(data: unknown): void {
    if (typeof data !== 'string') return;
    if (data.length > MAX_CONTROL_FRAME_CHARS) {
      // A reply it held is answered by its request's time limit.
      this.overrun('frame');
      return;
    }
    const tree = this.stateFrames.read(data);
    if (tree !== undefined) {
      this.publishTree(tree);
      return;
    }
    let parsed: unknown;
    try {
      parsed = JSON.parse(data);
    } catch {
      return;
    }
    const frame = asObject(parsed);
    if (frame === null) return;
    if (frame.type === 'event') {
      this.receivedEvent(frame);
      return;
    }
    const id = frame.id;
    if (typeof id !== 'number') return;
    if (this.hello?.id === id) {
      this.deps.clearTimer(this.hello.timer);
      this.hello = null;
      this.helloAnswered(frame);
      return;
    }
    const request = this.pending.get(id);
    if (!request) return;
    this.pending.delete(id);
    if (request.timer !== null) this.deps.clearTimer(request.timer);
    request.timer = null;
    this.pump();
    const quiet = request.type === 'client.incident.report';
    if (frame.type === 'ok') {
      if (request.type === 'ping') this.pingFailures = 0;
      if (!quiet && this.now() - request.askedAt >= SLOW_REPLY_MS) {
        recordDiagnostic('control', 'request_slow', {
          request: request.type,
          timings: this.timings(request, frame),
        });
      }
      request.resolve(frame.result);
      return;
    }
    const error = errorOf(frame.error);
    if (!quiet && !SENDER_RECORDS_REFUSALS.has(request.type)) {
      recordDiagnostic('control', 'request_refused', {
        request: request.type,
        reason: error.code,
        error,
        timings: this.timings(request, frame),
      });
    }
    request.reject(error);
  }

  private receivedEvent(frame: JsonObject): void {
    if (frame.event === 'state.changed') {
      if (asObject(frame.state) !== null) this.publish(frame.state);
      return;
    }
    const event = readEventFrame(frame);
    if (event === null) return;
    // Events this client does not model go on whole; a block nested without end would follow
    // them into every copy and walk of the views that keep them.
    if (!nestsWithin(event, MAX_EVENT_DEPTH)) {
      this.overrun('depth');
      return;
    }
    this.handlers.onEvent?.(event);
  }
}
