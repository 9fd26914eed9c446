// The one reconnect lifecycle every daemon socket shares: one dial at a time, an exponential
// backoff between attempts that resets on every open, terminal on a close by the owner or a stop
// after a fatal protocol error, and early wake-ups from siblings, the person and the device.

export type ConnState = 'connecting' | 'connected' | 'reconnecting' | 'disconnected';

export interface SocketMessage {
  data: unknown;
}

/** The slice of a WebSocket the client uses, so another transport can stand in. */
export interface SocketLike {
  binaryType: string;
  readonly readyState: number;
  onopen: ((event: unknown) => void) | null;
  onmessage: ((event: SocketMessage) => void) | null;
  onclose: ((event: unknown) => void) | null;
  onerror: ((event: unknown) => void) | null;
  send(data: string | ArrayBufferView | ArrayBuffer): void;
  close(): void;
}

export interface SocketDeps {
  /** May throw (an invalid URL, a transport this host does not have). */
  createSocket(url: string): SocketLike;
  setTimer(callback: () => void, ms: number): number;
  clearTimer(handle: number): void;
}

export interface RetrySchedule {
  attempt: number;
  delayMs: number;
  /** Wall-clock milliseconds when the dial happens. */
  at: number;
}

export interface ReconnectingSocketHandlers {
  /** Asked again for every attempt, so a reconnect can carry resume parameters. */
  url: () => string;
  configure?: (socket: SocketLike) => void;
  onOpen?: () => void;
  onMessage?: (data: unknown) => void;
  /** The current socket dropped; called before any retry is armed. */
  onClosed?: () => void;
  onState?: (state: ConnState) => void;
  onRetry?: (schedule: RetrySchedule | null) => void;
}

export const MIN_BACKOFF_MS = 500;
export const MAX_BACKOFF_MS = 8_000;
/**
 * A dial that has not opened by then is given up and redialled with the backoff. A dial can
 * otherwise hang unanswered for ever (a listener whose accepts are never served, a peer that
 * took the connection and went quiet). Longer than the native splice's own bounds on the
 * machine's TCP connect and TLS handshake (10 s each), so that its answer comes first.
 */
export const DIAL_TIME_LIMIT_MS = 25_000;

const OPEN = 1;
const CONNECTING = 0;

export function secondsUntil(at: number, now: number): number {
  return Math.max(0, Math.ceil((at - now) / 1000));
}

/**
 * Runs every step in order whatever the earlier ones do: a throw from an owner's handler must
 * never keep the socket from its own next step (arming the retry, dialling). The first throw is
 * passed on once all have run, so it still reaches the page's error reporting.
 */
function inTurn(...steps: (() => void)[]): void {
  let failed = false;
  let failure: unknown;
  for (const step of steps) {
    try {
      step();
    } catch (error) {
      if (!failed) failure = error;
      failed = true;
    }
  }
  if (failed) throw failure;
}

export class ReconnectingSocket {
  private socket: SocketLike | null = null;
  private nextBackoff = MIN_BACKOFF_MS;
  private closedByOwner = false;
  private stopped = false;
  private started = false;
  private retryTimer: number | null = null;
  private dialTimer: number | null = null;
  private attempt = 0;
  private schedule: RetrySchedule | null = null;
  /** The backoff an outage had earned before the last open reset it. */
  private earned = { backoff: MIN_BACKOFF_MS, attempt: 0 };

  constructor(
    private readonly handlers: ReconnectingSocketHandlers,
    private readonly deps: SocketDeps,
    private readonly now: () => number = Date.now,
  ) {}

  get isStopped(): boolean {
    return this.closedByOwner || this.stopped;
  }
  get isOpen(): boolean {
    return this.socket?.readyState === OPEN;
  }
  get isDialling(): boolean {
    return this.socket?.readyState === CONNECTING;
  }
  get retrySchedule(): RetrySchedule | null {
    return this.schedule;
  }

  connect(): void {
    if (this.isStopped || this.socket !== null) return;
    this.cancelRetry();
    if (!this.started) {
      this.started = true;
      this.handlers.onState?.('connecting');
    }
    let socket: SocketLike;
    try {
      socket = this.deps.createSocket(this.handlers.url());
    } catch {
      this.armRetry();
      return;
    }
    this.socket = socket;
    this.dialTimer = this.deps.setTimer(() => {
      this.dialTimer = null;
      if (this.socket === socket && socket.readyState === CONNECTING) this.giveUpDial();
    }, DIAL_TIME_LIMIT_MS);
    // The handlers go on first, so a `configure` that throws cannot leave a current socket whose
    // close nobody hears (and so a machine that never redials).
    socket.onopen = () => {
      if (this.socket !== socket) return;
      this.cancelDialLimit();
      this.earned = { backoff: this.nextBackoff, attempt: this.attempt };
      this.nextBackoff = MIN_BACKOFF_MS;
      this.attempt = 0;
      this.report(null);
      inTurn(
        () => this.handlers.onState?.('connected'),
        () => this.handlers.onOpen?.(),
      );
    };
    socket.onmessage = (event) => {
      if (this.socket !== socket) return;
      this.handlers.onMessage?.(event.data);
    };
    socket.onclose = () => {
      if (this.socket !== socket) return;
      this.socket = null;
      this.cancelDialLimit();
      this.ended();
    };
    socket.onerror = () => {};
    this.handlers.configure?.(socket);
  }

  /** True only when the current socket was open and the frame was written; nothing is queued. */
  send(frame: string | ArrayBufferView | ArrayBuffer): boolean {
    const socket = this.socket;
    if (socket === null || socket.readyState !== OPEN) return false;
    try {
      socket.send(frame);
      return true;
    } catch {
      return false;
    }
  }

  /** Close the current socket without stopping; the ordinary close path redials. */
  bounce(): void {
    try {
      this.socket?.close();
    } catch {
      // The close event still follows, or the socket was already gone.
    }
  }

  /**
   * The open socket cannot be used (the daemon refused the handshake): close it and let the next
   * attempt wait the backoff the outage had earned, as if this open had never happened.
   */
  rejectOpen(): void {
    if (this.socket === null) return;
    this.nextBackoff = this.earned.backoff;
    this.attempt = this.earned.attempt;
    this.bounce();
  }

  retryNow(): void {
    if (this.isStopped || this.socket !== null) return;
    this.connect();
  }

  resume(): void {
    if (this.isStopped || !this.started) return;
    this.nextBackoff = MIN_BACKOFF_MS;
    this.attempt = 0;
    if (this.socket === null) this.connect();
  }

  wake(recycle: boolean): void {
    if (this.isStopped || !this.started) return;
    this.nextBackoff = MIN_BACKOFF_MS;
    this.attempt = 0;
    if (this.socket === null) {
      this.connect();
      return;
    }
    if (!recycle) return;
    this.discard();
    inTurn(
      () => this.handlers.onClosed?.(),
      () => this.handlers.onState?.('reconnecting'),
      () => this.connect(),
    );
  }

  stop(): void {
    this.stopped = true;
    this.cancelRetry();
  }

  close(): void {
    this.closedByOwner = true;
    this.cancelRetry();
    this.discard();
    this.handlers.onState?.('disconnected');
  }

  /** The current dial hung past its limit: closed unheard, and redialled as a failed one is. */
  private giveUpDial(): void {
    this.discard();
    this.ended();
  }

  /** The current socket is gone: its owner hears of it, then the next dial is armed. */
  private ended(): void {
    inTurn(
      () => this.handlers.onClosed?.(),
      () => {
        if (this.isStopped) this.handlers.onState?.('disconnected');
        else this.armRetry();
      },
    );
  }

  /** Closes the current socket unheard. */
  private discard(): void {
    const old = this.detach();
    try {
      old?.close();
    } catch {
      // A socket that cannot even close is dropped all the same.
    }
  }

  private cancelDialLimit(): void {
    if (this.dialTimer !== null) {
      this.deps.clearTimer(this.dialTimer);
      this.dialTimer = null;
    }
  }

  private detach(): SocketLike | null {
    this.cancelDialLimit();
    const socket = this.socket;
    this.socket = null;
    if (socket) {
      socket.onopen = null;
      socket.onmessage = null;
      socket.onclose = null;
      socket.onerror = null;
    }
    return socket;
  }

  private cancelRetry(): void {
    if (this.retryTimer !== null) {
      this.deps.clearTimer(this.retryTimer);
      this.retryTimer = null;
    }
    this.report(null);
  }

  private armRetry(): void {
    const wait = this.nextBackoff;
    this.nextBackoff = Math.min(wait * 2, MAX_BACKOFF_MS);
    this.attempt += 1;
    // The timer is armed before anyone hears of it: it fires on a later turn in any case, and
    // a listener that throws cannot leave the socket without its next dial.
    const timer = this.deps.setTimer(() => {
      this.retryTimer = null;
      this.connect();
    }, wait);
    this.retryTimer = timer;
    const attempt = this.attempt;
    inTurn(
      () => this.handlers.onState?.('reconnecting'),
      () => {
        // A listener may have dialled already (and so cancelled this retry).
        if (this.retryTimer === timer)
          this.report({ attempt, delayMs: wait, at: this.now() + wait });
      },
    );
  }

  private report(schedule: RetrySchedule | null): void {
    if (schedule === null && this.schedule === null) return;
    this.schedule = schedule;
    this.handlers.onRetry?.(schedule);
  }
}
