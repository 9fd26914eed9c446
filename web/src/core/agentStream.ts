// Frames of an agent pane's stream, apart from its socket. The stream is the
// only door through which an agent event reaches the feed: every event passes
// `checkAgentEvent` here before any handler sees it.
//
// `AgentFrameReader` is handed every received message, told when a connection
// opened and when the connection state changed, and writes its own frames
// through `transmit` (true only when the frame left on an open socket). The
// socket, its reconnect and the wake check stay with the owner.

import { checkAgentEvent } from './validator';
import { cutText } from './bounded';
import { isPlainObject, readEvery } from './read';
import type {
  AgentEvent,
  ImagePayload,
  PermissionBehavior,
  QuestionAnswers,
  ReviewAction,
  SkillRef,
  TruncatedIn,
} from './events';
import { SeqCursor, latencyPong, pingFrame, readExitCode } from './paneFrames';

/** The connection states of a daemon socket. */
export type StreamConnState = 'connecting' | 'connected' | 'reconnecting' | 'disconnected';

export type HistoryErrorCode = 'stale' | 'busy' | 'failed';

export interface HistoryPage {
  cursor: string;
  error?: { code: HistoryErrorCode; message: string };
  events?: AgentEvent[];
  older?: string;
  warnings?: string[];
}

export interface UnqueuedPrompt {
  id: string;
  text: string;
  images: { media_type: string; data: string }[];
  skills: SkillRef[];
  origin?: string;
}

export type UnqueueAnswer =
  { promptId: string; taken: false } | { promptId: string; taken: true; prompt: UnqueuedPrompt };

/** For callers: "unsent" (the frame never left), "unanswered" (no answer in time). */
export type UnqueueOutcome = UnqueueAnswer | 'unsent' | 'unanswered';

export interface AgentStreamHandlers {
  onSnapshot?(
    events: AgentEvent[],
    seq: number,
    truncated: boolean,
    older: string | undefined,
    truncatedIn: TruncatedIn | undefined,
  ): void;
  onEvent?(event: AgentEvent, seq: number): void;
  /** null: the daemon did not say how the process ended. */
  onExit?(code: number | null): void;
  onTruncated?(older: string | undefined, truncatedIn: TruncatedIn | undefined): void;
  onHistory?(page: HistoryPage): void;
  onStateChange?(state: StreamConnState): void;
  /** Latency pongs only; a check pong (negative `t`) is never reported. */
  onPong?(t: number): void;
  /** The running count of events this connection dropped as invalid; 0 again on a new one. */
  onDropped?(count: number): void;
  onUnqueued?(answer: UnqueueAnswer): void;
}

export const MAX_CURSOR_BYTES = 512;
export const HISTORY_DISCONNECTED = 'Older history was disconnected. Try again.';

const utf8 = new TextEncoder();

/** A history cursor the daemon may be asked for: non-empty, at most 512 UTF-8 bytes. */
export function isUsableCursor(cursor: unknown): cursor is string {
  return (
    typeof cursor === 'string' &&
    cursor.length > 0 &&
    utf8.encode(cursor).byteLength <= MAX_CURSOR_BYTES
  );
}

/** An `older` value offers history only as an object with a usable cursor. */
export function readOlderCursor(value: unknown): string | undefined {
  return isPlainObject(value) && isUsableCursor(value.cursor) ? value.cursor : undefined;
}

/** "earlier" or "current"; anything else reads as absent (the current conversation). */
export function readTruncatedIn(value: unknown): TruncatedIn | undefined {
  return value === 'earlier' || value === 'current' ? value : undefined;
}

// A sequence number must be a whole number the daemon could count to; a
// fraction or an out-of-range value would make the resume query meaningless.
function readSeq(value: unknown): number | null {
  return typeof value === 'number' && Number.isSafeInteger(value) && value >= 0 ? value : null;
}

const HISTORY_ERROR_CODES = new Set<string>(['stale', 'busy', 'failed']);

/** The most of an unknown frame's type a warning repeats. */
export const MAX_LOGGED_TYPE_CHARS = 64;

/**
 * An unknown frame's type as a warning names it: a text cut short, a plain value as it reads.
 * A list or an object is named by its kind only: spelt out it could be megabytes, or nested
 * deep enough to overflow the stack while it is turned into text.
 */
function loggedType(type: unknown): string {
  if (typeof type === 'string') return cutText(type, MAX_LOGGED_TYPE_CHARS);
  if (Array.isArray(type)) return '(a list)';
  if (typeof type === 'object' && type !== null) return '(an object)';
  return String(type);
}

// ---- Client frames -----------------------------------------------------------

export const HELLO_FRAME = JSON.stringify({ type: 'hello', client_features: ['question_secret'] });

/** A prompt. The text travels before the images: the model ignores images sent ahead of it. */
export function sendFrame(
  text: string,
  images: ImagePayload[] = [],
  ref?: string,
  skills: SkillRef[] = [],
): string {
  return JSON.stringify({
    type: 'send',
    text,
    ...(images.length > 0 ? { images } : {}),
    ...(ref !== undefined ? { ref } : {}),
    ...(skills.length > 0 ? { skills } : {}),
  });
}

/** A message into the running turn; never carries skills. */
export function steerFrame(text: string, images: ImagePayload[] = [], ref?: string): string {
  return JSON.stringify({
    type: 'steer',
    text,
    ...(images.length > 0 ? { images } : {}),
    ...(ref !== undefined ? { ref } : {}),
  });
}

export function permissionFrame(
  requestId: string,
  behavior: PermissionBehavior,
  always: boolean,
  answers?: QuestionAnswers,
): string {
  return JSON.stringify({
    type: 'permission',
    request_id: requestId,
    behavior,
    always,
    ...(answers !== undefined ? { answers } : {}),
  });
}

export function reviewFrame(reviewId: string, action: ReviewAction): string {
  return JSON.stringify({
    type: action === 'approve' ? 'review_approve' : 'review_dismiss',
    review_id: reviewId,
  });
}

const frameOf = (type: string, fields: Record<string, unknown> = {}) =>
  JSON.stringify({ type, ...fields });

// ---- The reader --------------------------------------------------------------

export class AgentFrameReader {
  readonly cursor = new SeqCursor();
  private warned = false;
  private dropped = 0;
  private pendingCursor: string | null = null;

  constructor(
    private readonly handlers: AgentStreamHandlers,
    private readonly transmit: (frame: string) => boolean,
    private readonly warn: (message: string) => void = (m) => console.warn(m),
  ) {}

  /** The newest applied sequence number (0 before any). */
  get lastSeq(): number {
    return Number(this.cursor.lastSeq);
  }

  attemptUrl(streamUrl: string): string {
    return this.cursor.attemptUrl(streamUrl);
  }

  get historyPending(): boolean {
    return this.pendingCursor !== null;
  }

  /** A new connection opened: its warning and its count of invalid events start again. */
  opened(): void {
    this.warned = false;
    if (this.dropped !== 0) {
      this.dropped = 0;
      this.handlers.onDropped?.(0);
    }
    this.transmit(HELLO_FRAME);
    this.failPendingHistory();
  }

  /** The connection state moved; a pending history request cannot outlive the connection. */
  stateChanged(state: StreamConnState): void {
    if (state !== 'connected') this.failPendingHistory();
    this.handlers.onStateChange?.(state);
  }

  receive(data: unknown): void {
    if (typeof data !== 'string') return; // binary frames never occur on an agent pane
    let value: unknown;
    try {
      value = JSON.parse(data);
    } catch {
      this.warnOnce('agent stream: dropping a frame that is not JSON');
      return;
    }
    if (!isPlainObject(value)) {
      this.warnOnce('agent stream: dropping a frame that is not an object');
      return;
    }
    switch (value.type) {
      case 'snapshot':
        return this.receiveSnapshot(value);
      case 'event':
        return this.receiveEvent(value);
      case 'exit':
        this.handlers.onExit?.(readExitCode(value.code));
        return;
      case 'truncated':
        this.handlers.onTruncated?.(
          readOlderCursor(value.older),
          readTruncatedIn(value.truncated_in),
        );
        return;
      case 'history':
        return this.receiveHistory(value);
      case 'pong':
        if (typeof value.t === 'number' && latencyPong(value.t)) this.handlers.onPong?.(value.t);
        return;
      case 'unqueued': {
        const answer = readUnqueued(value);
        if (answer === null) this.warnOnce('agent stream: dropping a malformed unqueued frame');
        else this.handlers.onUnqueued?.(answer);
        return;
      }
      default:
        this.warnOnce(`agent stream: dropping an unknown frame type ${loggedType(value.type)}`);
    }
  }

  private receiveSnapshot(frame: Record<string, unknown>): void {
    const seq = readSeq(frame.seq);
    if (seq === null || !Array.isArray(frame.events)) {
      this.warnOnce('agent stream: dropping a malformed snapshot frame');
      return;
    }
    const events = this.validEvents(frame.events);
    // The snapshot replaces the feed and brings its own older cursor.
    this.pendingCursor = null;
    this.cursor.advance(BigInt(seq));
    this.handlers.onSnapshot?.(
      events,
      seq,
      frame.truncated === true,
      readOlderCursor(frame.older),
      readTruncatedIn(frame.truncated_in),
    );
  }

  private receiveEvent(frame: Record<string, unknown>): void {
    const seq = readSeq(frame.seq);
    if (seq === null) {
      this.warnOnce('agent stream: dropping a malformed event frame');
      return;
    }
    // Advance even past an unreadable event: asking for it again on a
    // reconnect would only bring the same event back.
    this.cursor.advance(BigInt(seq));
    const event = this.validEvent(frame.event);
    if (event !== null) this.handlers.onEvent?.(event, seq);
  }

  private receiveHistory(frame: Record<string, unknown>): void {
    const cursor = this.pendingCursor;
    if (cursor === null || frame.cursor !== cursor) return;
    const error = frame.error;
    if (
      isPlainObject(error) &&
      typeof error.code === 'string' &&
      HISTORY_ERROR_CODES.has(error.code) &&
      typeof error.message === 'string'
    ) {
      this.pendingCursor = null;
      this.handlers.onHistory?.({
        cursor,
        error: { code: error.code as HistoryErrorCode, message: error.message },
      });
      return;
    }
    if (!Array.isArray(frame.events)) return; // not an answer: the request stays pending
    const events = this.validEvents(frame.events);
    this.pendingCursor = null;
    const page: HistoryPage = { cursor, events };
    const older = readOlderCursor(frame.older);
    if (older !== undefined) page.older = older;
    if (Array.isArray(frame.warnings)) {
      page.warnings = frame.warnings.filter((w): w is string => typeof w === 'string');
    }
    this.handlers.onHistory?.(page);
  }

  private validEvents(raw: unknown[]): AgentEvent[] {
    const events: AgentEvent[] = [];
    for (const item of raw) {
      const event = this.validEvent(item);
      if (event !== null) events.push(event);
    }
    return events;
  }

  private validEvent(raw: unknown): AgentEvent | null {
    const result = checkAgentEvent(raw);
    if (result.ok) return result.event;
    this.dropped += 1;
    this.warnOnce(`agent stream: dropping an invalid event (${result.reason})`);
    this.handlers.onDropped?.(this.dropped);
    return null;
  }

  private warnOnce(message: string): void {
    if (this.warned) return;
    this.warned = true;
    this.warn(message);
  }

  private failPendingHistory(): void {
    const cursor = this.pendingCursor;
    if (cursor === null) return;
    this.pendingCursor = null;
    this.handlers.onHistory?.({ cursor, error: { code: 'failed', message: HISTORY_DISCONNECTED } });
  }

  // ---- Operations: true when the frame left ----

  sendText(
    text: string,
    images: ImagePayload[] = [],
    ref?: string,
    skills: SkillRef[] = [],
  ): boolean {
    return this.transmit(sendFrame(text, images, ref, skills));
  }

  steerText(text: string, images: ImagePayload[] = [], ref?: string): boolean {
    return this.transmit(steerFrame(text, images, ref));
  }

  unqueue(promptId: string): boolean {
    return this.transmit(frameOf('unqueue', { prompt_id: promptId }));
  }

  setPermissionMode(mode: string): boolean {
    return this.transmit(frameOf('set_permission_mode', { mode }));
  }

  setModel(model: string): boolean {
    return this.transmit(frameOf('set_model', { model }));
  }

  /** The empty level asks for the CLI's own default and is sent as it is. */
  setEffort(level: string): boolean {
    return this.transmit(frameOf('set_effort', { level }));
  }

  setSpeed(speed: 'normal' | 'fast'): boolean {
    return this.transmit(frameOf('set_speed', { speed }));
  }

  /** One request at a time, for a usable cursor; pending only once the frame left. */
  requestHistory(cursor: string): boolean {
    if (this.pendingCursor !== null || !isUsableCursor(cursor)) return false;
    if (!this.transmit(frameOf('history', { cursor }))) return false;
    this.pendingCursor = cursor;
    return true;
  }

  ping(t: number): boolean {
    return this.transmit(pingFrame(t));
  }

  // ---- Operations answered by events, or not at all ----

  /** True when the answer left; the daemon confirms it with "permission.resolved". */
  sendPermission(
    requestId: string,
    behavior: PermissionBehavior,
    always: boolean,
    answers?: QuestionAnswers,
  ): boolean {
    return this.transmit(permissionFrame(requestId, behavior, always, answers));
  }

  sendReview(reviewId: string, action: ReviewAction): void {
    this.transmit(reviewFrame(reviewId, action));
  }

  interrupt(): void {
    this.transmit(frameOf('interrupt'));
  }

  stopSubagent(taskId: string): void {
    this.transmit(frameOf('stop_subagent', { task_id: taskId }));
  }
}

// ---- "unqueued" ----------------------------------------------------------------

export function readUnqueued(frame: Record<string, unknown>): UnqueueAnswer | null {
  const promptId = frame.prompt_id;
  if (typeof promptId !== 'string') return null;
  if (frame.taken === false) return { promptId, taken: false };
  if (frame.taken !== true) return null;
  const held = frame.prompt;
  if (!isPlainObject(held) || typeof held.id !== 'string' || typeof held.text !== 'string') {
    return null;
  }
  const images = readList(held.images, (item) =>
    isPlainObject(item) && typeof item.media_type === 'string' && typeof item.data === 'string'
      ? { media_type: item.media_type, data: item.data }
      : null,
  );
  const skills = readList(held.skills, (item): SkillRef | null =>
    isPlainObject(item) && typeof item.name === 'string'
      ? item.bundled === true
        ? { name: item.name, bundled: true }
        : { name: item.name }
      : null,
  );
  if (images === null || skills === null) return null;
  const prompt: UnqueuedPrompt = { id: held.id, text: held.text, images, skills };
  if (typeof held.origin === 'string') prompt.origin = held.origin;
  return { promptId, taken: true, prompt };
}

/** Absent means none; any member that does not read fails the whole list. */
function readList<T>(value: unknown, member: (item: unknown) => T | null): T[] | null {
  return value === undefined ? [] : readEvery(value, member);
}
