// What every pane stream shares whatever its framing: one reconnecting socket,
// the "since" URL each attempt dials, the ping, the close, the seat in the
// machine's hub and the wake check that replaces a socket which looks open but
// hears nothing.
//
// The socket is handed in as a factory so this stands apart from the
// reconnecting socket itself; the framing is a `StreamFrameReader`.

import { AgentFrameReader, type AgentStreamHandlers, type StreamConnState } from './agentStream';
import { CHECK_PING_T, encodeInput, pingFrame } from './paneFrames';
import { PaneFrameReader, type PaneStreamHandlers } from './paneStream';

/** The slice of a freshly created WebSocket a stream configures. */
export interface ConfigurableSocket {
  binaryType: string;
}

/** What a stream gives its reconnecting socket; `url` is asked again for every attempt. */
export interface StreamSocketHandlers {
  url: () => string;
  configure: (socket: ConfigurableSocket) => void;
  onOpen: () => void;
  onMessage: (data: unknown) => void;
  onClosed: () => void;
  onState: (state: StreamConnState) => void;
  /** The machine's wake reaching this stream; `beforeCheck` marks the dials a later check compares with. */
  wake: (recycle: boolean, beforeCheck: boolean) => void;
  /** The machine's wake check of this stream's socket, after its control connection answered. */
  check: (deadlineMs: number) => void;
}

/** The reconnecting socket as a stream uses it. */
export interface StreamSocket {
  connect(): void;
  close(): void;
  /** True only when the socket was open and the frame was written. */
  send(frame: string | Uint8Array): boolean;
  /** With `recycle`, replace the current socket by a fresh dial at once. */
  wake(recycle: boolean): void;
  readonly isOpen: boolean;
  readonly isDialling: boolean;
}

export interface StreamTimers {
  setTimer(callback: () => void, ms: number): number;
  clearTimer(handle: number): void;
}

/** The stream's seat in its machine's hub. */
export interface StreamHubSeat {
  /** This stream's socket reached the daemon (whatever started the dial). */
  reached(): void;
  leave(): void;
}

export interface StreamFrameReader {
  attemptUrl(streamUrl: string): string;
  opened(): void;
  receive(data: unknown): void;
}

export interface SeqStreamOptions {
  streamUrl: string;
  reader: StreamFrameReader;
  openSocket: (handlers: StreamSocketHandlers) => StreamSocket;
  timers: StreamTimers;
  onStateChange?: (state: StreamConnState) => void;
  hub?: StreamHubSeat;
  binaryType?: 'arraybuffer';
}

export class SeqStream {
  private readonly socket: StreamSocket;
  private dials = 0;
  private dialsAtWake: number | null = null;
  private checkTimer: number | null = null;

  constructor(private readonly options: SeqStreamOptions) {
    const { reader, streamUrl, binaryType } = options;
    this.socket = options.openSocket({
      url: () => reader.attemptUrl(streamUrl),
      configure: (socket) => {
        this.dials += 1;
        if (binaryType !== undefined) socket.binaryType = binaryType;
      },
      onOpen: () => {
        options.hub?.reached();
        reader.opened();
      },
      onMessage: (data) => {
        this.endCheck();
        reader.receive(data);
      },
      onClosed: () => this.endCheck(),
      onState: (state) => options.onStateChange?.(state),
      wake: (recycle, beforeCheck) => this.wake(recycle, beforeCheck),
      check: (deadlineMs) => this.check(deadlineMs),
    });
  }

  connect(): void {
    this.socket.connect();
  }

  /** For good: leave the hub first, drop any check, then close the socket. */
  close(): void {
    this.options.hub?.leave();
    this.endCheck();
    this.socket.close();
  }

  transmit(frame: string | Uint8Array): boolean {
    return this.socket.send(frame);
  }

  ping(t: number): boolean {
    return this.transmit(pingFrame(t));
  }

  /** A wake marked `beforeCheck` records the dial count a later check compares with. */
  wake(recycle: boolean, beforeCheck = false): void {
    if (beforeCheck) this.dialsAtWake = this.dials;
    this.socket.wake(recycle);
  }

  /** After the machine's control connection answered a wake check. */
  check(deadlineMs: number): void {
    if (this.checkTimer !== null) return;
    if (this.socket.isDialling) {
      // A dial from before the wake may hang on a network the device has
      // left; one started since is new and left alone.
      if (this.dials === this.dialsAtWake) this.socket.wake(true);
      return;
    }
    // A socket waiting out a backoff was already dialled by the wake.
    if (!this.ping(CHECK_PING_T)) return;
    this.checkTimer = this.options.timers.setTimer(() => {
      this.checkTimer = null;
      // Nothing at all arrived: replace the socket; the redial asks "since".
      if (this.socket.isOpen) this.socket.wake(true);
    }, deadlineMs);
  }

  private endCheck(): void {
    if (this.checkTimer === null) return;
    this.options.timers.clearTimer(this.checkTimer);
    this.checkTimer = null;
  }
}

type StreamEnvironment = Omit<SeqStreamOptions, 'reader' | 'binaryType' | 'onStateChange'>;

/** A terminal pane's stream: binary frames, raw input. */
export class PaneStream extends SeqStream {
  readonly frames: PaneFrameReader;

  constructor(
    env: StreamEnvironment,
    handlers: PaneStreamHandlers & { onStateChange?: (state: StreamConnState) => void },
  ) {
    const frames = new PaneFrameReader(handlers);
    super({
      ...env,
      reader: frames,
      binaryType: 'arraybuffer',
      ...(handlers.onStateChange ? { onStateChange: handlers.onStateChange } : {}),
    });
    this.frames = frames;
  }

  get lastSeq(): bigint {
    return this.frames.lastSeq;
  }

  sendInput(input: Uint8Array | string): boolean {
    return this.transmit(encodeInput(input));
  }
}

/** An agent pane's stream: JSON text frames; `frames` carries the typed operations. */
export class AgentStream extends SeqStream {
  readonly frames: AgentFrameReader;

  constructor(
    env: StreamEnvironment,
    handlers: AgentStreamHandlers,
    warn?: (message: string) => void,
  ) {
    // The reader writes through the stream's socket, which exists only once
    // the base is built; until then nothing can leave.
    let send: (frame: string) => boolean = () => false;
    const frames = new AgentFrameReader(handlers, (frame) => send(frame), warn);
    super({ ...env, reader: frames, onStateChange: (state) => frames.stateChanged(state) });
    send = (frame) => this.transmit(frame);
    this.frames = frames;
  }

  get lastSeq(): number {
    return this.frames.lastSeq;
  }
}
