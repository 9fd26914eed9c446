// The quiet presentation of a feed, which collapses execution detail behind the replies, and the
// sections of earlier conversations. Presentation only: nothing here changes or deletes a row.

import { isPublished } from './artifactRows';
import type { FeedRow, ToolRowData } from './feedState';

export type QuietItem =
  | { kind: 'row'; row: FeedRow }
  /** The earlier replies and execution rows of one group, in transcript order. */
  | { kind: 'hidden'; id: string; rows: FeedRow[] };

export const FAILED_TOOL_LINE_MAX = 200;

const ASKS_THE_PERSON = new Set(['AskUserQuestion', 'request_user_input']);

/** "failed" and "error" are failures; "killed" and "abandoned" are stops. */
export function isFailedLane(status: string): boolean {
  return status === 'failed' || status === 'error';
}

const failedOrStopped = (row: ToolRowData) => row.ok !== true || row.interrupted === true;

/**
 * The notes that mark what happened to a turn or a session (a stop, a card snooze, a settle, a
 * scheduled run, a conversation's end): the quiet feed keeps them, and, stamped at a turn's end,
 * they never carry its duration chip.
 */
export function isTurnEndStamp(row: Extract<FeedRow, { kind: 'note' }>): boolean {
  return (
    row.stoppedBy !== undefined ||
    row.card !== undefined ||
    row.settle !== undefined ||
    row.scheduleRun !== undefined ||
    row.conversationEnd === true
  );
}

/** Which rows the quiet feed keeps, in one pass from the newest back. */
function quietKeeps(rows: readonly FeedRow[], turnOpen: boolean): boolean[] {
  const keep = new Array<boolean>(rows.length).fill(false);
  // An assistant row follows within the same turn; no non-steered user row follows.
  let replied = false;
  let trailing = true;
  for (let i = rows.length - 1; i >= 0; i--) {
    const row = rows[i]!;
    switch (row.kind) {
      case 'user':
        keep[i] = true;
        if (row.steered !== true) {
          replied = false;
          trailing = false;
        }
        break;
      case 'assistant':
        keep[i] = true;
        replied = true;
        break;
      case 'error':
      case 'retry':
      case 'historyTrimmed':
      case 'session_message':
      case 'session_sent':
        keep[i] = true;
        break;
      case 'note':
        keep[i] = isTurnEndStamp(row);
        break;
      case 'permission':
      case 'plugin_call':
        keep[i] = !row.resolved;
        break;
      case 'review':
        keep[i] = row.status === 'denied' && row.dismissed !== true;
        break;
      case 'tool':
        if (!row.done) keep[i] = ASKS_THE_PERSON.has(row.name);
        else if (isPublished(row)) keep[i] = true;
        // A failure shows once its turn ended without a reply after it.
        else keep[i] = failedOrStopped(row) && !replied && !(trailing && turnOpen);
        break;
      default:
        keep[i] = false;
    }
  }
  return keep;
}

export function quietFeedRows(rows: readonly FeedRow[], turnOpen: boolean): FeedRow[] {
  const keep = quietKeeps(rows, turnOpen);
  return rows.filter((_, i) => keep[i]);
}

/** "Bash failed: command not found", cut at 200 characters. */
export function failedToolLine(row: ToolRowData): string {
  const verb = row.interrupted === true ? 'stopped' : 'failed';
  const first = (row.output ?? '')
    .split('\n')
    .find((line) => line.trim() !== '')
    ?.trim();
  const detail = first !== undefined && first !== '' ? first : row.summary;
  if (detail === '') return `${row.name} ${verb}`;
  const line = `${row.name} ${verb}: ${detail}`;
  return line.length > FAILED_TOOL_LINE_MAX ? `${line.slice(0, FAILED_TOOL_LINE_MAX)}…` : line;
}

/**
 * The quiet feed's items: rows grouped by user message, each group showing its latest reply and
 * what the quiet feed keeps, with the rest behind one hidden item just after the group's user row.
 */
export function quietItems(
  rows: readonly FeedRow[],
  turnOpen: boolean,
  retainedContext: boolean,
): QuietItem[] {
  const keep = quietKeeps(rows, turnOpen);
  // The last three user or assistant rows of the whole feed, when that context is asked.
  const context = new Set<number>();
  if (retainedContext) {
    for (let i = rows.length - 1; i >= 0 && context.size < 3; i--) {
      const kind = rows[i]!.kind;
      if (kind === 'user' || kind === 'assistant') context.add(i);
    }
  }
  const starts: number[] = [];
  rows.forEach((row, i) => {
    if (i === 0 || row.kind === 'user') starts.push(i);
  });
  // The latest reply of each group: its last run of assistant rows (thinking and notes inside
  // the run do not split it).
  const replies = starts.map((start, g) => {
    const end = starts[g + 1] ?? rows.length;
    const reply = new Set<number>();
    let i = end - 1;
    while (i >= start && rows[i]!.kind !== 'assistant' && rows[i]!.kind !== 'user') i -= 1;
    for (; i >= start; i--) {
      const kind = rows[i]!.kind;
      if (kind === 'assistant') reply.add(i);
      else if (kind !== 'thinking' && kind !== 'note') break;
    }
    return reply;
  });
  let lastReplied = -1;
  replies.forEach((reply, g) => {
    if (reply.size > 0) lastReplied = g;
  });

  const items: QuietItem[] = [];
  starts.forEach((start, g) => {
    const end = starts[g + 1] ?? rows.length;
    const reply = replies[g]!;
    const replyStart = reply.size > 0 ? Math.min(...reply) : end;
    const shown: QuietItem[] = [];
    const hidden: FeedRow[] = [];
    for (let i = start; i < end; i++) {
      const row = rows[i]!;
      const runningAfterReply =
        turnOpen && g === lastReplied && row.kind === 'tool' && !row.done && i > replyStart;
      // Replies other than the latest are the group's earlier replies, behind its hidden item.
      const kept = keep[i] && row.kind !== 'assistant';
      if (reply.has(i) || context.has(i) || kept || runningAfterReply) {
        shown.push({ kind: 'row', row });
      } else if (row.kind !== 'note' && row.kind !== 'review') {
        hidden.push(row);
      }
    }
    if (hidden.length > 0) {
      const at = rows[start]!.kind === 'user' ? 1 : 0;
      shown.splice(at, 0, { kind: 'hidden', id: `hidden:${rows[start]!.id}`, rows: hidden });
    }
    items.push(...shown);
  });
  return items;
}

// ---- Sections of earlier conversations ----------------------------------------------------

export function isConversationEnd(row: FeedRow): boolean {
  return row.kind === 'note' && row.conversationEnd === true;
}

/** One past the last conversation-end note; 0 without one. */
export function currentConversationStart(rows: readonly FeedRow[]): number {
  for (let i = rows.length - 1; i >= 0; i--) if (isConversationEnd(rows[i]!)) return i + 1;
  return 0;
}

export function rowsAfterLastConversationEnd(rows: readonly FeedRow[]): FeedRow[] {
  return rows.slice(currentConversationStart(rows));
}

/**
 * The earlier section each row belongs to (the k-th end note closes section k, 0 the oldest);
 * undefined for current rows and for the end notes themselves.
 */
export function earlierSections(rows: readonly FeedRow[]): (number | undefined)[] {
  const last = currentConversationStart(rows) - 1;
  let section = 0;
  return rows.map((row, i) => {
    if (i > last) return undefined;
    if (isConversationEnd(row)) {
      section += 1;
      return undefined;
    }
    return section;
  });
}

/** Where an item stands: an earlier section's number, the note that closes one, or current. */
export type SectionPlace = number | 'end' | undefined;

export interface PlacedEntry<T> {
  entry: T;
  position: number;
}

export type FeedBlock<T> =
  | { kind: 'plain'; entry: T; position: number }
  | { kind: 'earlier'; entries: PlacedEntry<T>[]; end?: PlacedEntry<T> };

/** An ordered item list cut into blocks: each earlier section one block, closed by its end note. */
export function sectionBlocks<T>(
  entries: readonly T[],
  placeOf: (entry: T) => SectionPlace,
): FeedBlock<T>[] {
  const blocks: FeedBlock<T>[] = [];
  let open: { kind: 'earlier'; entries: PlacedEntry<T>[]; end?: PlacedEntry<T> } | null = null;
  let openSection: number | null = null;
  entries.forEach((entry, position) => {
    const place = placeOf(entry);
    if (place === undefined) {
      open = null;
      blocks.push({ kind: 'plain', entry, position });
    } else if (place === 'end') {
      // An end with no open block still gets a block, so its header has a place.
      if (open === null) blocks.push({ kind: 'earlier', entries: [], end: { entry, position } });
      else open.end = { entry, position };
      open = null;
    } else {
      if (open === null || openSection !== place) {
        open = { kind: 'earlier', entries: [] };
        openSection = place;
        blocks.push(open);
      }
      open.entries.push({ entry, position });
    }
  });
  return blocks;
}
