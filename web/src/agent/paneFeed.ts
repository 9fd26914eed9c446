// The conversation an agent pane draws, folded from what its stream delivers:
// the rows in the order the daemon sent them, the older-history cursor, the
// steers still on their way and the stream's health. Pure functions of the
// state, so every rule is checked without a socket.

import type { HistoryErrorCode, HistoryPage, StreamConnState } from '../core/agentStream';
import type { AgentEvent } from './events';

export interface FeedRow {
  /** Unique within one stream, stable across a streaming message's updates. */
  id: number;
  event: AgentEvent;
}

/** A steer that left and whose echo (the user message carrying its `ref`) has not come back. */
export interface PendingSteer {
  ref: string;
  text: string;
}

export interface PaneFeed {
  rows: readonly FeedRow[];
  nextId: number;
  /** The newest sequence number applied on this stream; null before the first snapshot or event. */
  seq: number | null;
  /** Where older history can be asked for; absent when none is offered. */
  older: string | undefined;
  historyLoading: boolean;
  historyError: { code: HistoryErrorCode; message: string } | null;
  /** The pane's process ended; `code` is null when the daemon did not say how. */
  exit: { code: number | null } | null;
  pending: readonly PendingSteer[];
  conn: StreamConnState;
  /** Events this connection dropped as unreadable. */
  dropped: number;
  snapshots: number;
}

export const EMPTY_FEED: PaneFeed = Object.freeze({
  rows: [],
  nextId: 1,
  seq: null,
  older: undefined,
  historyLoading: false,
  historyError: null,
  exit: null,
  pending: [],
  conn: 'connecting',
  dropped: 0,
  snapshots: 0,
});

function sameThread(a: AgentEvent, b: AgentEvent): boolean {
  return (
    a.type === 'message.assistant' &&
    b.type === 'message.assistant' &&
    a.parent_tool_use_id === b.parent_tool_use_id
  );
}

/**
 * Appends `events` to `rows`. A message still streaming is replaced by the
 * next assistant message of the same thread, which keeps its row.
 */
function fold(
  rows: readonly FeedRow[],
  nextId: number,
  events: readonly AgentEvent[],
): { rows: FeedRow[]; nextId: number } {
  const out = [...rows];
  let id = nextId;
  for (const event of events) {
    if (event.type === 'message.assistant') {
      let last = out.length - 1;
      while (last >= 0 && !sameThread(out[last]!.event, event)) last -= 1;
      const held = last >= 0 ? out[last]!.event : null;
      if (held?.type === 'message.assistant' && held.streaming) {
        out[last] = { id: out[last]!.id, event };
        continue;
      }
    }
    out.push({ id, event });
    id += 1;
  }
  return { rows: out, nextId: id };
}

/** The refs echoed by these events; their pending steers have arrived. */
function settle(pending: readonly PendingSteer[], events: readonly AgentEvent[]): PendingSteer[] {
  const echoed = new Set<string>();
  for (const event of events) {
    if (event.type === 'message.user' && event.ref !== undefined) echoed.add(event.ref);
  }
  return echoed.size === 0 ? [...pending] : pending.filter((p) => !echoed.has(p.ref));
}

/** A snapshot replaces the conversation and brings its own older cursor. */
export function applySnapshot(
  feed: PaneFeed,
  events: readonly AgentEvent[],
  seq: number,
  older: string | undefined,
): PaneFeed {
  const { rows, nextId } = fold([], feed.nextId, events);
  return {
    ...feed,
    rows,
    nextId,
    seq,
    older,
    historyLoading: false,
    historyError: null,
    exit: null,
    pending: settle(feed.pending, events),
    snapshots: feed.snapshots + 1,
  };
}

/** One event at `seq`; one at or below the newest applied is a repeat and changes nothing. */
export function applyEvent(feed: PaneFeed, event: AgentEvent, seq: number): PaneFeed {
  if (feed.seq !== null && seq <= feed.seq) return feed;
  const { rows, nextId } = fold(feed.rows, feed.nextId, [event]);
  return { ...feed, rows, nextId, seq, pending: settle(feed.pending, [event]) };
}

export function applyExit(feed: PaneFeed, code: number | null): PaneFeed {
  return { ...feed, exit: { code } };
}

/** The daemon says the conversation held is partial; older history may be offered. */
export function applyTruncated(feed: PaneFeed, older: string | undefined): PaneFeed {
  return { ...feed, older, historyLoading: false, historyError: null };
}

/** The request for the page before the held cursor left. */
export function startHistory(feed: PaneFeed): PaneFeed {
  return { ...feed, historyLoading: true, historyError: null };
}

/** The message ids of the rows held; a page never brings one of them twice. */
function heldMessages(rows: readonly FeedRow[]): Set<string> {
  const ids = new Set<string>();
  for (const { event } of rows) {
    if (
      (event.type === 'message.user' || event.type === 'message.assistant') &&
      event.message_id !== undefined
    ) {
      ids.add(event.message_id);
    }
  }
  return ids;
}

/**
 * A page of older history goes in front of the rows held. Only the answer to
 * the request in flight counts; a "stale" error ends paging until a snapshot
 * or a truncated frame brings a new cursor. Each warning of the page becomes a
 * non-fatal error row at the very top.
 */
export function applyHistory(feed: PaneFeed, page: HistoryPage): PaneFeed {
  if (!feed.historyLoading || page.cursor !== feed.older) return feed;
  if (page.error) {
    return {
      ...feed,
      historyLoading: false,
      historyError: page.error,
      older: page.error.code === 'stale' ? undefined : feed.older,
    };
  }
  const held = heldMessages(feed.rows);
  const fresh = (page.events ?? []).filter(
    (event) =>
      !(
        (event.type === 'message.user' || event.type === 'message.assistant') &&
        event.message_id !== undefined &&
        held.has(event.message_id)
      ),
  );
  const at = fresh[0]?.at ?? feed.rows[0]?.event.at ?? 0;
  const warnings: AgentEvent[] = (page.warnings ?? []).map((message) => ({
    type: 'session.error',
    at,
    message,
    fatal: false,
  }));
  const { rows, nextId } = fold([], feed.nextId, [...warnings.reverse(), ...fresh]);
  return {
    ...feed,
    rows: [...rows, ...feed.rows],
    nextId,
    older: page.older,
    historyLoading: false,
    historyError: null,
  };
}

export function addPending(feed: PaneFeed, steer: PendingSteer): PaneFeed {
  return { ...feed, pending: [...feed.pending, steer] };
}
