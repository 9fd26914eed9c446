// Wire format of a pane stream, and the "since" bookkeeping every pane stream
// shares.
//
// Server binary frame: one kind byte, an unsigned 64-bit big-endian sequence
// number, then the payload. Sequence numbers are held as bigint so that every
// value the daemon can send (up to 2^64 - 1) is kept exactly: a rounded number
// would make a reconnect ask for the wrong "since" and lose or repeat output.
// The client's binary frames are raw terminal input with no header; its text
// frames are JSON (ping); the daemon answers with text frames (pong, exit).

export const KIND_SNAPSHOT = 0x01;
export const KIND_OUTPUT = 0x02;
export const KIND_HISTORY = 0x03;
export const HEADER_BYTES = 9;

export const MAX_SEQ = (1n << 64n) - 1n;

export type ServerFrameKind = 'snapshot' | 'output' | 'history';

export interface ServerFrame {
  kind: ServerFrameKind;
  seq: bigint;
  payload: Uint8Array;
}

export class FrameDecodeError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'FrameDecodeError';
  }
}

/**
 * A decoded binary frame. `frame` is null for a kind this client does not
 * know: a later daemon may add kinds, and the stream skips them.
 */
export type DecodedFrame =
  { ok: true; frame: ServerFrame | null } | { ok: false; error: FrameDecodeError };

const KIND_NAMES: Record<number, ServerFrameKind> = {
  [KIND_SNAPSHOT]: 'snapshot',
  [KIND_OUTPUT]: 'output',
  [KIND_HISTORY]: 'history',
};
const KIND_BYTES: Record<ServerFrameKind, number> = {
  snapshot: KIND_SNAPSHOT,
  output: KIND_OUTPUT,
  history: KIND_HISTORY,
};

/** Bytes of a received binary message, without copying. */
export function bytesOf(data: ArrayBuffer | ArrayBufferView): Uint8Array {
  if (ArrayBuffer.isView(data))
    return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  return new Uint8Array(data);
}

/** Binary message data: a buffer or a view on one (also from another realm). */
export function isBinaryData(data: unknown): data is ArrayBuffer | ArrayBufferView {
  return (
    ArrayBuffer.isView(data) || Object.prototype.toString.call(data) === '[object ArrayBuffer]'
  );
}

export function decodeServerFrame(data: ArrayBuffer | ArrayBufferView): DecodedFrame {
  const bytes = bytesOf(data);
  if (bytes.byteLength < HEADER_BYTES) {
    return {
      ok: false,
      error: new FrameDecodeError(
        `pane frame of ${bytes.byteLength} bytes is shorter than its ${HEADER_BYTES}-byte header`,
      ),
    };
  }
  const kind = KIND_NAMES[bytes[0] ?? 0];
  if (kind === undefined) return { ok: true, frame: null };
  const seq = new DataView(bytes.buffer, bytes.byteOffset, HEADER_BYTES).getBigUint64(1, false);
  return { ok: true, frame: { kind, seq, payload: bytes.subarray(HEADER_BYTES) } };
}

/** The daemon's side of the format; used by tests and development stand-ins. */
export function encodeServerFrame(frame: ServerFrame): Uint8Array<ArrayBuffer> {
  if (frame.seq < 0n || frame.seq > MAX_SEQ) {
    // DataView would silently wrap the value; refuse it instead.
    throw new RangeError(`pane frame sequence ${frame.seq} is outside 0 to 2^64 - 1`);
  }
  const out = new Uint8Array(HEADER_BYTES + frame.payload.byteLength);
  out[0] = KIND_BYTES[frame.kind];
  new DataView(out.buffer).setBigUint64(1, frame.seq, false);
  out.set(frame.payload, HEADER_BYTES);
  return out;
}

const utf8 = new TextEncoder();

/** Raw terminal input: the bytes exactly as typed, text as UTF-8, no header. */
export function encodeInput(input: Uint8Array | string): Uint8Array {
  return typeof input === 'string' ? utf8.encode(input) : input;
}

/** A ping text frame; the wake check's ping carries -1. */
export function pingFrame(t: number): string {
  return JSON.stringify({ type: 'ping', t });
}

export const CHECK_PING_T = -1;

/**
 * A daemon text frame of a terminal pane. An exit `code` of null means the
 * daemon did not say how the process ended: an unknown outcome, not success.
 * A pong's `t` is null when it carried no number.
 */
export type PaneTextFrame =
  { type: 'exit'; code: number | null } | { type: 'pong'; t: number | null };

export function parsePaneTextFrame(text: string): PaneTextFrame | null {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return null;
  const frame = value as Record<string, unknown>;
  if (frame.type === 'exit') return { type: 'exit', code: readExitCode(frame.code) };
  if (frame.type === 'pong') {
    return {
      type: 'pong',
      t: typeof frame.t === 'number' && Number.isFinite(frame.t) ? frame.t : null,
    };
  }
  return null;
}

/** An exit code is a whole number; anything else (or nothing) is unknown. */
export function readExitCode(code: unknown): number | null {
  return typeof code === 'number' && Number.isSafeInteger(code) ? code : null;
}

/** A pong that answers a latency ping: a number that is not negative. */
export function latencyPong(t: number | null): t is number {
  return t !== null && t >= 0;
}

/** The stream URL of one attempt: with "since" once a frame was applied. */
export function streamAttemptUrl(streamUrl: string, since: bigint | null): string {
  if (since === null) return streamUrl;
  return `${streamUrl}${streamUrl.includes('?') ? '&' : '?'}since=${since}`;
}

/**
 * The newest applied sequence number of one stream. Advanced only for frames
 * that were accepted, so a reconnect asks the daemon to replay exactly what
 * this stream has not drawn.
 */
export class SeqCursor {
  private applied: bigint | null = null;

  /** The newest applied sequence number, 0 before any. */
  get lastSeq(): bigint {
    return this.applied ?? 0n;
  }

  get hasApplied(): boolean {
    return this.applied !== null;
  }

  advance(seq: bigint): void {
    this.applied = seq;
  }

  attemptUrl(streamUrl: string): string {
    return streamAttemptUrl(streamUrl, this.applied);
  }
}
