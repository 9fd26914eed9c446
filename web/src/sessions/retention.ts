// A session's personal note and the removal line of a settled session. The note's limit counts
// as a person counts (one per code point) after trailing white space is trimmed, as the daemon
// does; the removal line is the daemon's own plan for the pane, counted down on this clock.

import { asObject, isFiniteNumber } from '../core/shape';
import type { Pane } from '../core/types/machineState';

export const NOTE_MAX_CHARS = 2000;
export const NO_AUTO_REMOVAL = 'No auto removal scheduled';
export const WAITING_FOR_FAILURE = 'Waiting for you to look at the failure';
export const REMOVAL_DUE = 'Due, waiting for a safe moment';

export function noteLength(text: string): number {
  return Array.from(text).length;
}

/** Over the limit once trailing white space is trimmed. */
export function noteTooLong(text: string): boolean {
  return noteLength(text.trimEnd()) > NOTE_MAX_CHARS;
}

const two = (n: number) => String(n).padStart(2, '0');

/** "2026-11-02 14:00" in local time. */
export function removalStamp(at: number): string {
  const d = new Date(at);
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}`;
}

/** The time left in its two largest units, rounded down. */
export function removalRemaining(ms: number): string {
  const minutes = Math.floor(ms / 60_000);
  if (minutes < 1) return 'Under a minute';
  const days = Math.floor(minutes / 1440);
  const hours = Math.floor((minutes % 1440) / 60);
  const mins = minutes % 60;
  if (days > 0) {
    const head = `${days} ${days === 1 ? 'day' : 'days'}`;
    return hours === 0 ? head : `${head} ${hours}h`;
  }
  if (hours > 0) return mins === 0 ? `${hours}h` : `${hours}h ${mins}m`;
  return `${mins}m`;
}

/** The line of a settled pane that is not snoozed; nothing for any other pane. */
export function removalLine(pane: Pane, now: number): string | undefined {
  if (pane.settled !== true) return undefined;
  if (isFiniteNumber(pane.snoozed_until) && pane.snoozed_until > 0) return undefined;
  const retention = asObject(pane.retention);
  if (retention === null) return undefined;
  const due = retention.due_at;
  if (retention.action === 'none' || !isFiniteNumber(due))
    return retention.reason === 'failure' ? WAITING_FOR_FAILURE : NO_AUTO_REMOVAL;
  const verb = retention.action === 'delete' ? 'Permanent delete' : 'Archive';
  if (due <= now) return `${verb} · ${REMOVAL_DUE}`;
  return `${removalStamp(due)} · ${removalRemaining(due - now)} · ${verb}`;
}

/** The pane's due time while it has one on screen, for the line's minute tick. */
export function removalDueAt(pane: Pane): number | undefined {
  const due = asObject(pane.retention)?.due_at;
  return isFiniteNumber(due) ? due : undefined;
}
