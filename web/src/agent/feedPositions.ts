// Where the reader left each pane's feed, kept across runs in web storage: following the end, or
// a row and how far its top sat above the view (with the rows after it as the fallback when the
// row is gone). Keyed by the pane key (`refKey` of machine and pane); the least recently saved
// entry goes first once 200 are held.

import { parseJsonText, readStored, writeStored, isPlainObject } from '../settings/storage';

export type FeedPosition =
  { following: true } | { following: false; id: string; offset: number; after: string[] };

export const FEED_POSITIONS_KEY = 'tarvo.feed.positions';
export const FEED_POSITION_CAP = 200;

let positions: Map<string, FeedPosition> | null = null;

function readPosition(value: unknown): FeedPosition | null {
  if (!isPlainObject(value)) return null;
  if (value.following === true) return { following: true };
  if (value.following !== false) return null;
  const { id, offset, after } = value;
  if (typeof id !== 'string' || typeof offset !== 'number' || !Number.isFinite(offset)) return null;
  if (!Array.isArray(after) || !after.every((a): a is string => typeof a === 'string')) return null;
  return { following: false, id, offset, after: [...after] };
}

// Loaded once per page: a missing or unreadable value is nothing saved, invalid entries are
// skipped, and at most the newest 200 are read.
function loaded(): Map<string, FeedPosition> {
  if (positions !== null) return positions;
  positions = new Map();
  const stored = parseJsonText(readStored(FEED_POSITIONS_KEY));
  if (isPlainObject(stored) && stored.v === 1 && Array.isArray(stored.entries)) {
    for (const entry of stored.entries.slice(-FEED_POSITION_CAP)) {
      if (!Array.isArray(entry) || entry.length !== 2 || typeof entry[0] !== 'string') continue;
      const position = readPosition(entry[1]);
      if (position === null) continue;
      positions.delete(entry[0]);
      positions.set(entry[0], position);
    }
  }
  return positions;
}

// A storage that refuses keeps the map for this run only.
function write(map: Map<string, FeedPosition>): void {
  writeStored(FEED_POSITIONS_KEY, JSON.stringify({ v: 1, entries: [...map.entries()] }));
}

export function readFeedPosition(paneKey: string): FeedPosition | null {
  return loaded().get(paneKey) ?? null;
}

export function saveFeedPosition(paneKey: string, position: FeedPosition): void {
  const map = loaded();
  map.delete(paneKey);
  map.set(paneKey, position);
  while (map.size > FEED_POSITION_CAP) map.delete(map.keys().next().value!);
  write(map);
}

/** The pane closed: its position goes with its draft. */
export function forgetFeedPosition(paneKey: string): void {
  const map = loaded();
  if (map.delete(paneKey)) write(map);
}

/** Test hook: read the storage afresh on the next use. */
export function reloadFeedPositionsForTests(): void {
  positions = null;
}
