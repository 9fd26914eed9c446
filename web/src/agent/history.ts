// Older history paged into the feed: the cursor a snapshot or truncated frame offers, and a page
// of older events folded in front of the rows held.

import type { HistoryPage } from '../core/agentStream';
import { emptyFeed, type ErrorRow, type FeedRow, type FeedState } from './feedState';
import { messageIdsFor, rowMessageKey } from './folds';
import { foldSteps, type FeedItem } from './feedItems';
import { applyTruncated, reduceEvents } from './reducer';

/** The cursor older history can be asked from; loading and its error end. */
export function historyDescriptor(state: FeedState, olderCursor: string | undefined): FeedState {
  const next: FeedState = { ...state, historyLoading: false };
  delete next.historyError;
  if (olderCursor !== undefined) next.olderCursor = olderCursor;
  else delete next.olderCursor;
  return next;
}

/** The request for the page before the held cursor left. */
export function historyRequested(state: FeedState): FeedState {
  const next: FeedState = { ...state, historyLoading: true };
  delete next.historyError;
  return next;
}

/**
 * A page of older history in front of the rows held. Only the answer to the request in flight
 * counts. Nothing of a page but rows enters the state: no turn, permission, usage or lane.
 */
export function prependHistory(state: FeedState, page: HistoryPage): FeedState {
  if (!state.historyLoading || page.cursor !== state.olderCursor) return state;
  if (page.error !== undefined) {
    const next: FeedState = { ...state, historyLoading: false, historyError: page.error };
    // A stale cursor ends paging until a snapshot or truncated frame brings a new one.
    if (page.error.code === 'stale') delete next.olderCursor;
    return next;
  }
  // Folded from a fresh feed that continues the live counter, so no id collides.
  const folded = reduceEvents(page.events ?? [], { ...emptyFeed(), nextId: state.nextId });
  const held = messageIdsFor(state.rows);
  // A completed message may own several rows: a group that owns a held message goes whole.
  const heldGroups = new Set<string>();
  for (const row of folded.rows) {
    const key = rowMessageKey(row);
    if (key !== null && held.has(key) && row.kind === 'assistant') heldGroups.add(row.groupId);
  }
  const pageRows = folded.rows.filter((row) => {
    const key = rowMessageKey(row);
    if (key !== null && held.has(key)) return false;
    return !((row.kind === 'assistant' || row.kind === 'thinking') && heldGroups.has(row.groupId));
  });
  const live = state.rows.filter((row) => row.kind !== 'historyTrimmed');
  let next: FeedState = {
    ...state,
    rows: [...pageRows, ...live],
    nextId: folded.nextId,
    historyLoading: false,
    historyRevision: state.historyRevision + 1,
  };
  delete next.historyError;
  if (page.older !== undefined) {
    next.olderCursor = page.older;
    // The trimmed row now stands above this page, a row of its own: one that kept its id would
    // read to the feed as the row that stood above the rows held, still first, with this whole
    // page after it, and the reader's place would go up with it.
    next = applyTruncated({ ...next, nextId: next.nextId + 1 }, 'current', `r${next.nextId}`);
  } else {
    delete next.olderCursor;
  }
  const warnings = page.warnings ?? [];
  if (warnings.length > 0) {
    // The last warning ends up first, each dated by the row at the top.
    const at = next.rows[0]?.at ?? 0;
    let id = next.nextId;
    const rows: FeedRow[] = [...warnings]
      .reverse()
      .map((message): ErrorRow => ({ kind: 'error', id: `r${id++}`, at, message, fatal: false }));
    next = { ...next, rows: [...rows, ...next.rows], nextId: id };
  }
  return next;
}

/**
 * The feed's items with step groups that keep their identity across prepends: each group takes
 * the first id `prior` (row id to group id, from the previous drawing) knows for any of its rows,
 * else its first row's id, ":group:" and the epoch. Answers the items and the new row-to-group
 * map, which holds only rows still drawn.
 */
export function historyGroups(
  rows: readonly FeedRow[],
  prior: ReadonlyMap<string, string>,
  epoch: number,
): { items: FeedItem[]; groups: Map<string, string> } {
  const groups = new Map<string, string>();
  const items = foldSteps(rows).map((item): FeedItem => {
    if (item.kind !== 'steps') return item;
    let id: string | undefined;
    for (const row of item.rows) {
      id = prior.get(row.id);
      if (id !== undefined) break;
    }
    const group = id ?? `${item.id}:group:${epoch}`;
    for (const row of item.rows) groups.set(row.id, group);
    return { ...item, id: group };
  });
  return { items, groups };
}
