// Pinned messages as plain data: the pane's pins in message order with their numbers, and each
// pin's entry against the rows the feed holds (present, a saved copy, or nothing to open).

import type { FeedRow } from '../feedState';

export const MAX_PINS = 20;
export const PIN_NOT_LOADED = 'Message not loaded yet.';

export interface PanePin {
  message_id: string;
  role: 'user' | 'assistant';
  /** The message time, milliseconds. */
  at: number;
  pinned_at: number;
  /** The daemon's copy of the start of the message. */
  preview?: string;
}

export interface PinEntry {
  /** Place in message order, from 1. */
  number: number;
  pin: PanePin;
  /** False when the message is no longer in the feed. */
  available: boolean;
  /** The message is not loaded but the daemon kept a copy. */
  saved: boolean;
  preview: string;
}

/** Closes what a cut inside a code span or emphasis left open, and trims the end. */
export function closeCutMarkers(text: string): string {
  let out = text;
  const ticks = [...out].filter((c) => c === '`').length;
  if (ticks % 2 === 1) {
    const last = out.lastIndexOf('`');
    out = out.slice(0, last) + out.slice(last + 1);
  }
  // "**" markers outside code spans, by their positions.
  const stars: number[] = [];
  let inCode = false;
  for (let i = 0; i < out.length; i++) {
    if (out[i] === '`') inCode = !inCode;
    else if (!inCode && out.startsWith('**', i)) {
      stars.push(i);
      i += 1;
    }
  }
  const last = stars.at(-1);
  if (stars.length % 2 === 1 && last !== undefined) out = out.slice(0, last) + out.slice(last + 2);
  return out.trimEnd();
}

/** By message time, ties by pin time; the list is not changed. */
export function orderPins(pins: readonly PanePin[]): PanePin[] {
  return [...pins].sort((a, b) => a.at - b.at || a.pinned_at - b.pinned_at);
}

function rowPreview(row: FeedRow): string | undefined {
  if (row.kind !== 'user' && row.kind !== 'assistant') return undefined;
  const text = row.text.replace(/\s+/g, ' ').trim();
  if (text !== '') return text;
  return row.kind === 'user' && row.images.length > 0 ? 'Image' : undefined;
}

/** Each pin's entry; nothing is called unavailable before the feed settled with rows. */
export function pinEntries(
  pins: readonly PanePin[],
  rows: readonly FeedRow[],
  settled: boolean,
): PinEntry[] {
  const byId = new Map<string, FeedRow>();
  for (const row of rows)
    if ((row.kind === 'user' || row.kind === 'assistant') && row.messageId !== undefined)
      byId.set(row.messageId, row);
  const loaded = settled && rows.length > 0;
  return orderPins(pins).map((pin, i) => {
    const row = byId.get(pin.message_id);
    const available = row !== undefined || !loaded;
    const copy = pin.preview === undefined ? undefined : closeCutMarkers(pin.preview);
    const fromRow = row === undefined ? undefined : rowPreview(row);
    const preview = fromRow ?? copy ?? (available ? PIN_NOT_LOADED : '');
    return {
      number: i + 1,
      pin,
      available,
      saved: row === undefined && copy !== undefined,
      preview,
    };
  });
}

export const PIN_LIMIT_NOTICE =
  'You can pin up to 20 messages in a session. Unpin one to pin another.';
export const PIN_NO_COPY =
  'This message is no longer in the session history, and it was pinned before Tarvo kept a copy of pinned messages.';
export const PIN_REFUSED = 'Could not change the pin.';

/** The pane's `pins`, read entry by entry; an entry of another shape is left out. */
export function readPanePins(raw: unknown): PanePin[] {
  if (!Array.isArray(raw)) return [];
  const out: PanePin[] = [];
  for (const entry of raw as unknown[]) {
    if (entry === null || typeof entry !== 'object') continue;
    const e = entry as Record<string, unknown>;
    const { message_id: id, role, at, pinned_at: pinnedAt, preview } = e;
    if (typeof id !== 'string' || id === '' || (role !== 'user' && role !== 'assistant')) continue;
    if (typeof at !== 'number' || !Number.isFinite(at)) continue;
    if (typeof pinnedAt !== 'number' || !Number.isFinite(pinnedAt)) continue;
    const pin: PanePin = { message_id: id, role, at, pinned_at: pinnedAt };
    if (typeof preview === 'string') pin.preview = preview;
    out.push(pin);
  }
  return out;
}

/** The pins' numbers by message id, from the pin list alone: a streamed delta never moves them. */
export function pinNumbers(pins: readonly PanePin[]): Map<string, number> {
  return new Map(orderPins(pins).map((pin, i) => [pin.message_id, i + 1]));
}
