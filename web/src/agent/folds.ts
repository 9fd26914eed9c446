// The intricate folds the feed reducer hands off: how a streaming assistant message grows its
// rows, how duplicates are known by message id, how a worker thread's text stays apart from the
// main conversation, how this window's sent images pair back onto its own echoed message, how
// vendor retries become one live row, how messages between sessions are drawn and how an older
// daemon's skill body is recognised. Pure functions over rows and state.

import type {
  EventOrigin,
  ImageRef,
  MessageAssistantEvent,
  MessageUserEvent,
  RetryChangedEvent,
  SessionErrorEvent,
  SessionSentEvent,
  SessionRefWire,
  ToolCallEvent,
  ToolResultEvent,
} from '../core/events';
import {
  isMainOrigin,
  type AssistantRow,
  type ErrorRow,
  type FeedRow,
  type FeedState,
  type OutboxEntry,
  type PendingSteer,
  type RetryRow,
  type SentImage,
  type SentOutcome,
  type SessionMessageRow,
  type SessionSentRow,
  type SubagentInfo,
  type ThinkingMark,
  type ThinkingRow,
  type UserImage,
} from './feedState';
import { plainFolds, writable } from './listEdit';

export const IMAGE_OUTBOX_LIMIT = 8;
/** Counted in data URL characters across the whole queue. */
export const IMAGE_OUTBOX_BYTES = 25_165_824;
export const WORKER_REPORT_LIMIT = 65_536;
export const REPORT_TRUNCATED = '\n[Report truncated]';
export const WORKER_MESSAGE_IDS = 256;
export const RETRY_NOTICE_LIMIT = 200;
export const SESSION_MESSAGE_HEADER = '[Tarvo: a message from the agent in ';
export const SKILL_BODY_PREFIX = 'Base directory for this skill: ';

// ---- Row ids ------------------------------------------------------------------

/** The counter behind a minted row id ("r12" is 12); null for the fixed ids and "r0". */
export function mintedNumber(id: string): number | null {
  if (id.length < 2 || id.charCodeAt(0) !== 114 /* r */) return null;
  const n = Number(id.slice(1));
  return Number.isSafeInteger(n) && n > 0 && String(n) === id.slice(1) ? n : null;
}

/** Position of the row with `id`, searched from the newest; -1 when absent. */
export function rowIndexById(rows: readonly FeedRow[], id: string): number {
  for (let i = rows.length - 1; i >= 0; i--) if (rows[i]!.id === id) return i;
  return -1;
}

// ---- Message keys ---------------------------------------------------------------

export function messageKey(role: 'user' | 'assistant', id: string): string {
  return `${role}:${id}`;
}

export function rowMessageKey(row: FeedRow): string | null {
  if ((row.kind === 'user' || row.kind === 'assistant') && row.messageId !== undefined) {
    return messageKey(row.kind, row.messageId);
  }
  return null;
}

const keysByList = new WeakMap<readonly FeedRow[], ReadonlySet<string>>();

/** The message keys of a row list, computed once per list. */
export function messageIdsFor(rows: readonly FeedRow[]): ReadonlySet<string> {
  let ids = keysByList.get(rows);
  if (ids === undefined) {
    const found = new Set<string>();
    for (const row of rows) {
      const key = rowMessageKey(row);
      if (key !== null) found.add(key);
    }
    ids = found;
    keysByList.set(rows, ids);
  }
  return ids;
}

/** Records the keys of a new list, so the next event need not rescan it. */
export function rememberMessageIds(rows: readonly FeedRow[], ids: ReadonlySet<string>): void {
  keysByList.set(rows, ids);
}

// ---- The assistant fold -----------------------------------------------------------

/** How a text row grows from one event of its message. */
export function grownText(held: string, incoming: string, streaming: boolean): string {
  if (held === '') return incoming;
  if (streaming) return held + incoming;
  if (incoming.startsWith(held)) return incoming;
  if (held.endsWith(incoming)) return held;
  return held + incoming;
}

// Held reasoning is never replaced by a different text; a longer restatement of it is the same
// block growing.
function overwritesReasoning(held: string | undefined, incoming: string | undefined): boolean {
  return (
    held !== undefined &&
    held !== '' &&
    incoming !== undefined &&
    incoming !== '' &&
    !incoming.startsWith(held)
  );
}

export interface AssistantFold {
  rows: FeedRow[];
  openGroup: string | null;
  turnThinking: ThinkingMark | null;
  nextId: number;
}

/**
 * One "message.assistant" into the rows. A message is a group of rows with one group id; every
 * event of a streaming message rebuilds the group's text rows in place, so a message is one row
 * per block however many deltas came. `onMessage` hears the id of a completed message.
 */
export function foldAssistant(
  state: FeedState,
  event: MessageAssistantEvent,
  onMessage: (messageId: string) => void,
): AssistantFold {
  let nextId = state.nextId;
  let groupId = state.openGroup;
  if (groupId === null) {
    groupId = `g${nextId}`;
    nextId += 1;
  }
  const streaming = event.streaming;
  const rows = writable(state.rows);

  // The group's rows: every row placed after the group's first row was minted after the group
  // opened, so the search from the newest row ends at the first older minted row.
  const carried: AssistantRow[] = [];
  const carriedAt: number[] = [];
  let lastThinkingAt = -1;
  if (state.openGroup !== null) {
    const groupNumber = Number(groupId.slice(1));
    const walkAll = plainFolds();
    for (let i = rows.length - 1; i >= 0; i--) {
      const row = rows[i]!;
      const n = mintedNumber(row.id);
      if (n !== null && n < groupNumber && !walkAll) break;
      if (row.kind === 'assistant' && row.groupId === groupId) {
        carried.unshift(row);
        carriedAt.unshift(i);
      } else if (row.kind === 'thinking' && row.groupId === groupId) {
        if (lastThinkingAt < 0) lastThinkingAt = i;
        // A completed message stops its reasoning streaming.
        if (!streaming && row.streaming) rows[i] = { ...row, streaming: false };
      }
    }
  }
  for (let k = carriedAt.length - 1; k >= 0; k--) rows.splice(carriedAt[k]!, 1);
  const insertAt =
    carriedAt.length > 0 ? carriedAt[0]! : lastThinkingAt >= 0 ? lastThinkingAt + 1 : rows.length;

  const rebuilt: FeedRow[] = [];
  let mark = state.turnThinking;
  let textIndex = 0;
  for (const block of event.blocks) {
    if (block.kind === 'thinking') {
      let found: { list: FeedRow[]; at: number } | null = null;
      if (mark !== null) {
        const inRebuilt = rowIndexById(rebuilt, mark.id);
        if (inRebuilt >= 0) found = { list: rebuilt, at: inRebuilt };
        else {
          const inRows = rowIndexById(rows, mark.id);
          if (inRows >= 0) found = { list: rows, at: inRows };
        }
      }
      const held = found ? found.list[found.at] : undefined;
      const update =
        held?.kind === 'thinking' &&
        mark !== null &&
        (held.groupId === groupId || (block.tokens > 0 && block.tokens <= mark.tokens)) &&
        !overwritesReasoning(held.text, block.text);
      if (update && found && held?.kind === 'thinking') {
        const next: ThinkingRow = {
          ...held,
          tokens: block.tokens > 0 ? block.tokens : held.tokens,
          streaming,
        };
        if (block.text !== undefined && block.text !== '') next.text = block.text;
        found.list[found.at] = next;
        mark = { id: next.id, tokens: next.tokens };
      } else {
        const row: ThinkingRow = {
          kind: 'thinking',
          id: `r${nextId}`,
          at: event.at,
          groupId,
          tokens: block.tokens,
          streaming,
        };
        nextId += 1;
        if (block.text !== undefined && block.text !== '') row.text = block.text;
        rebuilt.push(row);
        mark = { id: row.id, tokens: row.tokens };
      }
      continue;
    }
    // The n-th text block is the n-th text row carried: same id, so the view keeps its place.
    const before = carried[textIndex];
    textIndex += 1;
    const id = before?.id ?? `r${nextId++}`;
    const text = before !== undefined ? grownText(before.text, block.text, streaming) : block.text;
    rebuilt.push({ kind: 'assistant', id, at: event.at, groupId, text, streaming });
  }
  // A partial update carries the next chunk only: rows of the message it does not name stay as
  // they are until the closing event restates the whole message.
  if (streaming) for (let k = textIndex; k < carried.length; k++) rebuilt.push(carried[k]!);

  const images = event.images ?? [];
  if (images.length > 0) {
    let last = -1;
    for (let k = rebuilt.length - 1; k >= 0 && last < 0; k--) {
      if (rebuilt[k]!.kind === 'assistant') last = k;
    }
    const host = last >= 0 ? rebuilt[last] : undefined;
    if (host?.kind === 'assistant') rebuilt[last] = { ...host, images };
    else {
      rebuilt.push({
        kind: 'assistant',
        id: `r${nextId}`,
        at: event.at,
        groupId,
        text: '',
        streaming: false,
        images,
      });
      nextId += 1;
    }
  }

  if (!streaming && event.message_id !== undefined) {
    const first = rebuilt.findIndex((row) => row.kind === 'assistant');
    const row = rebuilt[first];
    if (row?.kind === 'assistant') {
      rebuilt[first] = { ...row, messageId: event.message_id };
      onMessage(event.message_id);
    }
  }

  if (rebuilt.length > 0) rows.splice(insertAt, 0, ...rebuilt);
  return { rows, openGroup: streaming ? groupId : null, turnThinking: mark, nextId };
}

// ---- Worker threads -----------------------------------------------------------------

/** Position of the lane an event belongs to; -1 for none. */
export function laneIndexOf(
  subagents: readonly SubagentInfo[],
  parent: string | undefined,
  origin: EventOrigin | undefined,
): number {
  if (origin !== undefined) {
    if (origin.kind !== 'worker' || origin.thread_id === undefined) return -1;
    return subagents.findIndex((lane) => lane.taskId === origin.thread_id);
  }
  if (parent === undefined) return -1;
  return subagents.findIndex((lane) => lane.callId === parent);
}

/**
 * The lane an event belongs to. An event naming a parent this feed never saw start belongs to
 * none: it stays in the feed, where it is visible.
 */
export function originLane(
  subagents: readonly SubagentInfo[],
  parent: string | undefined,
  origin: EventOrigin | undefined,
): SubagentInfo | undefined {
  return subagents[laneIndexOf(subagents, parent, origin)];
}

/** A text labelled with the thread it came from. */
export function sourceText(text: string, origin: EventOrigin | undefined): string {
  if (origin === undefined || origin.kind === 'main') return text;
  if (origin.kind === 'worker') {
    const thread =
      origin.thread_id !== undefined && origin.thread_id !== '' ? ` ${origin.thread_id}` : '';
    return `Codex worker${thread}: ${text}`;
  }
  return `Codex output has no verified source: ${text}`;
}

function cutReport(text: string): string {
  return text.length > WORKER_REPORT_LIMIT
    ? text.slice(0, WORKER_REPORT_LIMIT) + REPORT_TRUNCATED
    : text;
}

function rebuiltReport(lane: SubagentInfo): string {
  const completed = lane.reportCompleted ?? '';
  const live = lane.reportStreaming ?? '';
  const terminal = lane.reportTerminal ?? '';
  const parts = [completed, live];
  if (terminal !== lane.reportLastFinal && terminal !== live && terminal !== completed) {
    parts.push(terminal);
  }
  return cutReport(parts.filter((part) => part !== '').join('\n\n'));
}

/** The lane's summary at its finish: the event's, or its worker report ending with it. */
export function finishOriginReport(lane: SubagentInfo, summary: string): SubagentInfo {
  if (lane.reportOrigin !== 'worker') return { ...lane, summary };
  const next = { ...lane, reportTerminal: cutReport(summary) };
  next.summary = rebuiltReport(next);
  return next;
}

/**
 * A worker thread's message, kept apart from the main conversation: into its lane's report, or
 * into an error row of its own when no lane holds the thread. Answers nothing when the ordinary
 * fold should go on; the same state when the message changes nothing.
 */
export function foldOriginAssistant(
  state: FeedState,
  event: MessageAssistantEvent,
): FeedState | undefined {
  const origin = event.origin;
  const laneAt = laneIndexOf(state.subagents, event.parent_tool_use_id, origin);
  if (origin === undefined) return laneAt >= 0 ? state : undefined;
  if (origin.kind === 'main' && laneAt < 0) return undefined;
  const text = event.blocks
    .flatMap((block) => (block.kind === 'text' ? [block.text] : []))
    .join('\n');
  if (text === '') return state;
  const complete = !event.streaming;
  const messageId = event.message_id;

  const lane = state.subagents[laneAt];
  if (lane !== undefined) {
    if (complete && messageId !== undefined && lane.reportMessageIds?.includes(messageId)) {
      return state;
    }
    const next: SubagentInfo = { ...lane, reportOrigin: 'worker' };
    if (complete) {
      const held = lane.reportCompleted ?? '';
      next.reportCompleted = held === '' ? text : `${held}\n\n${text}`;
      next.reportStreaming = '';
      next.reportLastFinal = text;
      if (messageId !== undefined) {
        next.reportMessageIds = [...(lane.reportMessageIds ?? []), messageId].slice(
          -WORKER_MESSAGE_IDS,
        );
      }
    } else {
      next.reportStreaming = (lane.reportStreaming ?? '') + text;
    }
    next.summary = rebuiltReport(next);
    const subagents = writable(state.subagents);
    subagents[laneAt] = next;
    return { ...state, subagents };
  }

  // No lane: no parent answer is invented, the text stands as a labelled error row.
  const rows = state.rows;
  if (
    complete &&
    messageId !== undefined &&
    rows.some((row) => row.kind === 'error' && row.sourceMessageId === messageId)
  ) {
    return state;
  }
  const thread = origin.thread_id;
  let openAt = -1;
  for (let i = rows.length - 1; i >= 0 && openAt < 0; i--) {
    const row = rows[i]!;
    if (row.kind === 'error' && row.sourceStreaming === true && row.sourceThread === thread) {
      openAt = i;
    }
  }
  const open = rows[openAt];
  if (open?.kind === 'error') {
    // The thread's streamed text grows, and its closing message closes the same row.
    const held = open.sourceText ?? '';
    const full = grownText(held, text, !complete);
    const next: ErrorRow = {
      ...open,
      message: sourceText(cutReport(full), origin),
      sourceText: full,
      sourceStreaming: !complete,
    };
    if (complete && messageId !== undefined) next.sourceMessageId = messageId;
    const out = writable(rows);
    out[openAt] = next;
    return { ...state, rows: out };
  }
  const row: ErrorRow = {
    kind: 'error',
    id: `r${state.nextId}`,
    at: event.at,
    message: sourceText(cutReport(text), origin),
    fatal: false,
    sourceText: text,
    sourceStreaming: !complete,
  };
  if (thread !== undefined) row.sourceThread = thread;
  if (complete && messageId !== undefined) row.sourceMessageId = messageId;
  const out = writable(rows);
  out.push(row);
  return { ...state, rows: out, nextId: state.nextId + 1 };
}

// ---- Outbox and steers ---------------------------------------------------------------

export function entryBytes(entry: OutboxEntry): number {
  let n = 0;
  for (const image of entry.images) n += image.src.length;
  return n;
}

/** The newest `IMAGE_OUTBOX_LIMIT` entries, then the oldest dropped while over the byte budget. */
export function trimOutbox(entries: readonly OutboxEntry[]): OutboxEntry[] {
  const kept = entries.slice(-IMAGE_OUTBOX_LIMIT);
  let total = 0;
  for (const entry of kept) total += entryBytes(entry);
  let from = 0;
  while (kept.length - from > 1 && total > IMAGE_OUTBOX_BYTES) {
    total -= entryBytes(kept[from]!);
    from += 1;
  }
  return from === 0 ? kept : kept.slice(from);
}

/** A steer that left, shown until its echo comes back. */
export function queueSteer(
  state: FeedState,
  ref: string,
  text: string,
  at: number,
  images = 0,
): FeedState {
  const steer: PendingSteer = { ref, text, at };
  if (images > 0) steer.images = images;
  return { ...state, steering: [...state.steering, steer] };
}

/** The steers left once the echo carrying `ref` arrived; the same list when none was waiting. */
export function withoutEchoed(steering: PendingSteer[], ref: string | undefined): PendingSteer[] {
  if (ref === undefined || !steering.some((steer) => steer.ref === ref)) return steering;
  return steering.filter((steer) => steer.ref !== ref);
}

/** Queues a send's image previews under its ref (nothing for a send without images). */
export function queueSentImages(
  state: FeedState,
  ref: string,
  images: readonly SentImage[],
): FeedState {
  if (images.length === 0) return state;
  return { ...state, outbox: trimOutbox([...state.outbox, { ref, images: [...images] }]) };
}

/** The ref a user message echoes; an empty one is none. */
export function echoRef(event: MessageUserEvent): string | undefined {
  return event.ref !== undefined && event.ref !== '' ? event.ref : undefined;
}

const mediaType = (type: string) => (type.split(';')[0] ?? '').trim().toLowerCase();

// Built field by field, so nothing from the wire can carry a preview source.
const bareImages = (refs: readonly ImageRef[]): UserImage[] =>
  refs.map((image) => ({ media_type: image.media_type, bytes: image.bytes }));

/**
 * The images of an echoed user message. The ref decides alone: a pane can carry several
 * clients, and matching on shape would hang this window's image on somebody else's message.
 */
export function pairSentImages(
  outbox: OutboxEntry[],
  refs: readonly ImageRef[],
  ref: string | undefined,
): { images: UserImage[]; outbox: OutboxEntry[] } {
  if (refs.length === 0) return { images: [], outbox };
  const at = ref === undefined || ref === '' ? -1 : outbox.findIndex((e) => e.ref === ref);
  const entry = outbox[at];
  if (entry === undefined) return { images: bareImages(refs), outbox };
  const rest = outbox.filter((_, i) => i !== at);
  const agree =
    entry.images.length === refs.length &&
    refs.every(
      (image, i) => mediaType(image.media_type) === mediaType(entry.images[i]!.media_type),
    );
  if (!agree) return { images: bareImages(refs), outbox: rest };
  return {
    images: refs.map((image, i) => ({
      media_type: image.media_type,
      bytes: image.bytes,
      src: entry.images[i]!.src,
    })),
    outbox: rest,
  };
}

// ---- Retry rows ---------------------------------------------------------------------

export const retryRowId = (retryId: string) => `retry:${retryId}`;

/** A retry observation into its row; null when it is refused and nothing changes. */
export function foldRetrySnapshot(rows: FeedRow[], event: RetryChangedEvent): FeedRow[] | null {
  const id = retryRowId(event.retry_id);
  const at = rowIndexById(rows, id);
  const held = rows[at];
  if (held === undefined) {
    const out = writable(rows);
    out.push({ kind: 'retry', id, at: event.retry_first_seen_at, snapshot: event, notices: [] });
    return out;
  }
  if (held.kind !== 'retry') return null;
  const before = held.snapshot;
  if (
    event.retry_revision <= before.retry_revision ||
    before.retry_status !== 'waiting' ||
    event.retry_turn_id !== before.retry_turn_id ||
    event.retry_first_seen_at !== before.retry_first_seen_at
  ) {
    return null;
  }
  const out = writable(rows);
  out[at] = { ...held, snapshot: event };
  return out;
}

// CSI and OSC sequences (an unterminated OSC runs to the end), then the control characters
// other than tab and line feed.
const TERMINAL_SEQUENCE =
  // eslint-disable-next-line no-control-regex
  /\u001b\[[0-?]*[ -/]*[@-~]|\u001b\][^\u0007\u001b]*(?:\u0007|\u001b\\|$)/g;
// eslint-disable-next-line no-control-regex
const CONTROL = /[\u0000-\u0008\u000b-\u001f\u007f-\u009f]/g;

function firstCodePoints(text: string, count: number): string {
  let units = 0;
  let points = 0;
  while (units < text.length && points < count) {
    const code = text.codePointAt(units)!;
    units += code > 0xffff ? 2 : 1;
    points += 1;
  }
  return text.slice(0, units);
}

/** A retry notice's text as it may be shown. */
export function cleanNotice(message: string): string {
  const head = firstCodePoints(message, 8000);
  return firstCodePoints(head.replace(TERMINAL_SEQUENCE, '').replace(CONTROL, ''), 1000);
}

/**
 * A "session.error" as a notice of its retry row: new rows, the same rows for a notice already
 * held, or null when the error is no such notice.
 */
export function foldRetryNotice(rows: FeedRow[], event: SessionErrorEvent): FeedRow[] | null {
  if (
    !isMainOrigin(event.origin) ||
    event.fatal ||
    event.capacity_recovery_id !== undefined ||
    !Number.isSafeInteger(event.at) ||
    event.at <= 0 ||
    event.reason !== 'retrying' ||
    event.retry_id === undefined
  ) {
    return null;
  }
  const at = rowIndexById(rows, retryRowId(event.retry_id));
  const row = rows[at];
  if (row?.kind !== 'retry') return null;
  const message = cleanNotice(event.message);
  if (row.notices.some((n) => n.at === event.at && n.message === message)) return rows;
  const out = writable(rows);
  const next: RetryRow = {
    ...row,
    notices: [...row.notices, { at: event.at, message }].slice(-RETRY_NOTICE_LIMIT),
  };
  out[at] = next;
  return out;
}

// ---- Messages between sessions --------------------------------------------------------

/** The text after the daemon's session-message header and its blank line; null without one. */
export function messageBody(text: string): string | null {
  if (!text.startsWith(SESSION_MESSAGE_HEADER)) return null;
  const end = text.indexOf('\n');
  if (end < 0 || text[end - 1] !== ']' || text[end + 1] !== '\n') return null;
  return text.slice(end + 2);
}

export function isSessionMessage(event: MessageUserEvent): boolean {
  return event.from_session !== undefined || messageBody(event.text) !== null;
}

export function sessionMessageRow(event: MessageUserEvent, id: string): SessionMessageRow {
  const row: SessionMessageRow = {
    kind: 'session_message',
    id,
    at: event.at,
    text: messageBody(event.text) ?? event.text,
  };
  // A header alone never names a sender.
  if (event.from_session !== undefined) row.from = { ...event.from_session };
  return row;
}

export function isSessionSendTool(name: string): boolean {
  return name === 'session_send' || name.endsWith('__session_send');
}

export function sentRowFromCall(event: ToolCallEvent, id: string): SessionSentRow {
  const pane = event.input.pane_id;
  const message = event.input.message;
  return {
    kind: 'session_sent',
    id,
    at: event.at,
    callId: event.call_id,
    to: { pane_id: typeof pane === 'string' ? pane : '', machine_id: '', title: '' },
    message: typeof message === 'string' ? message : '',
    outcome: 'sending',
    sentAt: event.at,
  };
}

function deliveryOf(output: string): SentOutcome {
  let value: unknown;
  try {
    value = JSON.parse(output);
  } catch {
    return 'unknown';
  }
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return 'unknown';
  const answer = value as Record<string, unknown>;
  if (answer.reused === true) return 'reused';
  return answer.delivery === 'queued' || answer.delivery === 'sent' ? answer.delivery : 'unknown';
}

/** A Sent row after its call's result; a row the daemon's record already claimed stays. */
export function sentRowAfterResult(row: SessionSentRow, event: ToolResultEvent): SessionSentRow {
  if (row.sentId !== undefined) return row;
  if (!event.ok || event.interrupted) {
    return {
      ...row,
      outcome: 'refused',
      reason: event.output !== '' ? event.output : 'The call failed.',
    };
  }
  const next = { ...row, outcome: deliveryOf(event.output) };
  delete next.reason;
  return next;
}

const sameSend = (row: SessionSentRow, pane: string, message: string) =>
  row.to.pane_id === pane && row.message === message;

/** The rows with the newest unclaimed record of this send claimed by the call; null when none. */
export function claimSentRow(rows: FeedRow[], event: ToolCallEvent): FeedRow[] | null {
  const pane = typeof event.input.pane_id === 'string' ? event.input.pane_id : '';
  const message = typeof event.input.message === 'string' ? event.input.message : '';
  for (let i = rows.length - 1; i >= 0; i--) {
    const row = rows[i]!;
    if (
      row.kind === 'session_sent' &&
      row.callId === undefined &&
      row.sentId !== undefined &&
      sameSend(row, pane, message)
    ) {
      const out = writable(rows);
      out[i] = { ...row, callId: event.call_id };
      return out;
    }
  }
  return null;
}

/** The daemon's record of a message sent to another session, into its row. */
export function foldSessionSent(rows: FeedRow[], event: SessionSentEvent, id: string): FeedRow[] {
  const sent = event.sent;
  let at = -1;
  for (let i = rows.length - 1; i >= 0 && at < 0; i--) {
    const row = rows[i]!;
    if (row.kind === 'session_sent' && row.sentId === sent.id) at = i;
  }
  for (let i = rows.length - 1; i >= 0 && at < 0; i--) {
    const row = rows[i]!;
    if (
      row.kind === 'session_sent' &&
      row.sentId === undefined &&
      sameSend(row, sent.to.pane_id, sent.message)
    ) {
      at = i;
    }
  }
  const held = rows[at];
  const next: SessionSentRow = {
    kind: 'session_sent',
    id: held?.id ?? id,
    at: held?.at ?? event.at,
    sentId: sent.id,
    to: { ...sent.to },
    message:
      held?.kind === 'session_sent' && held.message.startsWith(sent.message)
        ? held.message
        : sent.message,
    outcome: sent.outcome,
    sentAt: sent.sent_at,
  };
  if (held?.kind === 'session_sent' && held.callId !== undefined) next.callId = held.callId;
  if (sent.reason !== undefined) next.reason = sent.reason;
  if (sent.handed_at !== undefined) next.handedAt = sent.handed_at;
  if (sent.kind !== undefined) next.messageKind = sent.kind;
  if (sent.assignment !== undefined) next.assignment = sent.assignment;
  if (sent.revision !== undefined) next.revision = sent.revision;
  const out = writable(rows);
  if (held === undefined) out.push(next);
  else out[at] = next;
  return out;
}

/**
 * The machine a session reference lives on: its own machine id when named; undefined (this
 * chat's own daemon) for a Sent row this session's own call opened; otherwise null, never
 * guessed onto the machine on screen.
 */
export function refMachine(ref: SessionRefWire, ownCall: boolean): string | null | undefined {
  if (ref.machine_id !== '') return ref.machine_id;
  return ownCall ? undefined : null;
}

// ---- Skill bodies --------------------------------------------------------------------

/** The skill an older daemon's skill body names; null for any other text. */
export function skillName(text: string): string | null {
  const body = text.trimStart();
  if (!body.startsWith(SKILL_BODY_PREFIX)) return null;
  const line = body.slice(SKILL_BODY_PREFIX.length).split('\n')[0] ?? '';
  const parts = line.split(/[/\\]/).filter((part) => part.trim() !== '');
  return parts.length > 0 ? parts[parts.length - 1]!.trim() : 'skill';
}
