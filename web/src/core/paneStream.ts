// Frame handling of a terminal pane's stream, apart from its socket: what one
// received message means, the sequence it advances to and the URL the next
// attempt dials. The owner hands it every received message and tells it when a
// new connection opened; the socket, its reconnect and the wake check live
// with the owner.

import {
  SeqCursor,
  decodeServerFrame,
  isBinaryData,
  latencyPong,
  parsePaneTextFrame,
} from './paneFrames';

export interface PaneStreamHandlers {
  onSnapshot?(payload: Uint8Array, seq: bigint): void;
  /** Screen bytes from before the daemon restarted; never advances the sequence. */
  onHistory?(payload: Uint8Array): void;
  onOutput?(payload: Uint8Array, seq: bigint): void;
  /** null: the daemon did not say how the process ended. */
  onExit?(code: number | null): void;
  /** Latency pongs only; a check pong (negative `t`) is never reported. */
  onPong?(t: number): void;
}

/**
 * The longest text frame read: the daemon's text frames (exit, pong) are a few dozen characters.
 * Binary output of any size goes on to the terminal, which takes it in bounded writes.
 */
export const MAX_PANE_TEXT_FRAME_CHARS = 64 * 1024;

export class PaneFrameReader {
  readonly cursor = new SeqCursor();
  /** Set by the first snapshot or output frame of a connection. */
  private live = false;
  /** A history is drawn at most once per stream. */
  private historyTaken = false;

  constructor(private readonly handlers: PaneStreamHandlers) {}

  get lastSeq(): bigint {
    return this.cursor.lastSeq;
  }

  /** The URL for the next dial: "since" the newest applied frame, once there is one. */
  attemptUrl(streamUrl: string): string {
    return this.cursor.attemptUrl(streamUrl);
  }

  /** A new connection opened: per-connection state starts again. */
  opened(): void {
    this.live = false;
  }

  /** One received message: a string is a text frame, bytes a binary frame. */
  receive(data: unknown): void {
    if (typeof data === 'string') this.receiveText(data);
    else if (isBinaryData(data)) this.receiveBinary(data);
  }

  private receiveText(text: string): void {
    if (text.length > MAX_PANE_TEXT_FRAME_CHARS) return;
    const frame = parsePaneTextFrame(text);
    if (frame === null) return;
    if (frame.type === 'exit') this.handlers.onExit?.(frame.code);
    else if (latencyPong(frame.t)) this.handlers.onPong?.(frame.t);
  }

  private receiveBinary(data: ArrayBuffer | ArrayBufferView): void {
    const decoded = decodeServerFrame(data);
    // A frame too short is dropped and an unknown kind skipped; the stream
    // keeps its socket either way.
    if (!decoded.ok || decoded.frame === null) return;
    const { kind, seq, payload } = decoded.frame;
    if (kind === 'history') {
      // Sent only ahead of the snapshot. A socket that dropped before any
      // output redials without "since" and gets the same history again.
      if (this.live || this.historyTaken) return;
      this.historyTaken = true;
      this.handlers.onHistory?.(payload);
      return;
    }
    this.live = true;
    this.cursor.advance(seq);
    if (kind === 'snapshot') this.handlers.onSnapshot?.(payload, seq);
    else this.handlers.onOutput?.(payload, seq);
  }
}
