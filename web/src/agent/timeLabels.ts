// Time labels of the feed's gutter and step log, formatted by hand in the reader's local time (the
// gutter is a fixed column of five characters in every locale), the duration of each finished
// turn, and the small readings of a step row.

import type { FeedRow, ToolRowData } from './feedState';
import type { TurnRecord } from '../sessions/hud';

const WEEKDAYS = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'] as const;
const MONTHS = [
  'Jan',
  'Feb',
  'Mar',
  'Apr',
  'May',
  'Jun',
  'Jul',
  'Aug',
  'Sep',
  'Oct',
  'Nov',
  'Dec',
] as const;

const two = (n: number) => String(n).padStart(2, '0');

/** A time counts only when finite and above 0; every label of any other is empty. */
function usable(at: number | null | undefined): at is number {
  return typeof at === 'number' && Number.isFinite(at) && at > 0;
}

/** "HH:MM", 24-hour. */
export function clockLabel(at: number | null | undefined): string {
  if (!usable(at)) return '';
  const d = new Date(at);
  return `${two(d.getHours())}:${two(d.getMinutes())}`;
}

/** "HH:MM:SS". */
export function stepClock(at: number | null | undefined): string {
  if (!usable(at)) return '';
  const d = new Date(at);
  return `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}

/** Every zone's offset is a multiple of a quarter hour: one quarter hour shares one local day. */
const QUARTER_HOUR_MS = 15 * 60 * 1000;
const DAYS_KEPT = 4096;
// The transcript asks the day of every item on every drawing; a Date for each costs more than
// the drawing itself in a long conversation.
const daysByQuarter = new Map<number, string>();

/** "YYYY-MM-DD": the local calendar day, also the key a caller passes as `today`. */
export function localDate(at: number | null | undefined): string {
  if (!usable(at)) return '';
  const quarter = Math.floor(at / QUARTER_HOUR_MS);
  const known = daysByQuarter.get(quarter);
  if (known !== undefined) return known;
  const d = new Date(quarter * QUARTER_HOUR_MS);
  const day = `${String(d.getFullYear()).padStart(4, '0')}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
  if (daysByQuarter.size >= DAYS_KEPT) daysByQuarter.clear();
  daysByQuarter.set(quarter, day);
  return day;
}

/** The clock for a moment on `today`, else the date, a blank and the clock. */
export function stampLabel(at: number | null | undefined, today: string): string {
  if (!usable(at)) return '';
  const day = localDate(at);
  return day === today ? clockLabel(at) : `${day} ${clockLabel(at)}`;
}

export function stepStampLabel(at: number | null | undefined, today: string): string {
  if (!usable(at)) return '';
  const day = localDate(at);
  return day === today ? stepClock(at) : `${day} ${stepClock(at)}`;
}

/** "Thu". */
export function weekdayLabel(at: number | null | undefined): string {
  return usable(at) ? WEEKDAYS[new Date(at).getDay()]! : '';
}

/** "Thu 3 Sep". */
export function dayLabel(at: number | null | undefined): string {
  if (!usable(at)) return '';
  const d = new Date(at);
  return `${WEEKDAYS[d.getDay()]} ${d.getDate()} ${MONTHS[d.getMonth()]}`;
}

/** "Fri 16 Oct, 07:00". */
export function wakeLabel(at: number | null | undefined): string {
  return usable(at) ? `${dayLabel(at)}, ${clockLabel(at)}` : '';
}

/** "Thu 3 Sep 2026, 14:02:19". */
export function fullClockLabel(at: number | null | undefined): string {
  return usable(at) ? `${dayLabel(at)} ${new Date(at).getFullYear()}, ${stepClock(at)}` : '';
}

/** True when both times are usable and fall on different local calendar days. */
export function isNewDay(
  previousAt: number | null | undefined,
  at: number | null | undefined,
): boolean {
  return usable(previousAt) && usable(at) && localDate(previousAt) !== localDate(at);
}

/** "<1s", "42s", "33m 33s", "10m", "1h 3m", "1h": at most seven characters. */
export function spanLabel(ms: number): string {
  const seconds = Math.max(0, Math.floor(Number.isFinite(ms) ? ms / 1000 : 0));
  if (seconds < 1) return '<1s';
  if (seconds < 60) return `${seconds}s`;
  if (seconds < 3600) {
    const rest = seconds % 60;
    return rest === 0 ? `${Math.floor(seconds / 60)}m` : `${Math.floor(seconds / 60)}m ${rest}s`;
  }
  const minutes = Math.floor((seconds % 3600) / 60);
  const hours = Math.floor(seconds / 3600);
  return minutes === 0 ? `${hours}h` : `${hours}h ${minutes}m`;
}

export const PATH_KEYS = ['file_path', 'path', 'notebook_path'] as const;

/** A step's one line: the path it works on, else its summary. */
export function stepSummary(row: ToolRowData): string {
  for (const key of PATH_KEYS) {
    const value = row.input[key];
    if (typeof value === 'string' && value !== '') return value;
  }
  return row.summary;
}

/** How long a thinking row thought: until the row after it. */
export function thinkingDuration(row: FeedRow, next: FeedRow | undefined): string {
  if (next === undefined || !usable(row.at) || !usable(next.at)) return '';
  const gap = next.at - row.at;
  if (gap < 0) return '';
  if (gap < 60_000) {
    const seconds = Math.floor(gap / 1000);
    return seconds === 1 ? '1 second' : `${seconds} seconds`;
  }
  return spanLabel(gap);
}

// ---- Turn durations ----------------------------------------------------------------

export interface TurnEnd {
  turn: number;
  /** The turn's duration. */
  ms: number;
  firstOutputMs?: number;
}

export const SLOW_FIRST_REPLY_MS = 60_000;

export function isSlowFirstReply(end: TurnEnd): boolean {
  return end.firstOutputMs !== undefined && end.firstOutputMs >= SLOW_FIRST_REPLY_MS;
}

/**
 * Which drawn item ends each finished turn, keyed by the item's key. Each timed item belongs to
 * the earliest finished turn not finished before it, when it is not before that turn's start;
 * the last item of a turn carries the turn's duration.
 */
export function turnEnds(
  turns: readonly TurnRecord[],
  items: readonly { key: string; at: number }[],
): Map<string, TurnEnd> {
  const finished = turns
    .filter(
      (t): t is TurnRecord & { startedAt: number; finishedAt: number } =>
        t.startedAt !== null && t.finishedAt !== null && t.finishedAt >= t.startedAt,
    )
    .sort((a, b) => a.startedAt - b.startedAt);
  const lastOf = new Map<number, string>();
  let j = 0;
  for (const item of items) {
    if (!usable(item.at)) continue;
    while (j < finished.length && finished[j]!.finishedAt < item.at) j += 1;
    const turn = finished[j];
    if (turn !== undefined && item.at >= turn.startedAt) lastOf.set(j, item.key);
  }
  const out = new Map<string, TurnEnd>();
  for (const [at, key] of lastOf) {
    const turn = finished[at]!;
    const end: TurnEnd = { turn: turn.turn, ms: turn.finishedAt - turn.startedAt };
    if (turn.firstOutputMs !== undefined) end.firstOutputMs = turn.firstOutputMs;
    out.set(key, end);
  }
  return out;
}
