// The quiet "use it or lose it" line on the weekly window, and the reset countdown wording.

import { asObject } from '../core/shape';
import type { LimitWindow, Projection } from './paceProjection';

export interface WeeklyNoticeSettings {
  enabled: boolean;
  hours: number;
  percent: number;
}
/** One window row of a limits view: its id and the window the account block states, if any. */
export interface LimitRow {
  id: string;
  window: LimitWindow | null;
}

export const DEFAULT_WEEKLY_NOTICE: WeeklyNoticeSettings = Object.freeze({
  enabled: true,
  hours: 24,
  percent: 40,
});
export const WEEKLY_NOTICE_HOURS_MIN = 1;
export const WEEKLY_NOTICE_HOURS_MAX = 168;
export const WEEKLY_NOTICE_PERCENT_MIN = 1;
export const WEEKLY_NOTICE_PERCENT_MAX = 100;
export const WEEKLY_WINDOW_MINS = 10_080;

function wholeIn(value: unknown, min: number, max: number, fallback: number): number {
  return typeof value === 'number' && Number.isInteger(value) && value >= min && value <= max
    ? value
    : fallback;
}

/** Out-of-range or fractional figures fall back to the default, never clamped. */
export function sanitiseWeeklyNotice(raw: unknown): WeeklyNoticeSettings {
  const o = asObject(raw);
  return {
    enabled: o?.enabled !== false,
    hours: wholeIn(
      o?.hours,
      WEEKLY_NOTICE_HOURS_MIN,
      WEEKLY_NOTICE_HOURS_MAX,
      DEFAULT_WEEKLY_NOTICE.hours,
    ),
    percent: wholeIn(
      o?.percent,
      WEEKLY_NOTICE_PERCENT_MIN,
      WEEKLY_NOTICE_PERCENT_MAX,
      DEFAULT_WEEKLY_NOTICE.percent,
    ),
  };
}

/** "seven_day", or a week-long window that is not a per-model "seven_day_<model>" pool. */
export function isWeeklyWindow(row: LimitRow): boolean {
  if (row.id === 'seven_day') return true;
  if (row.id.startsWith('seven_day_')) return false;
  return row.window?.duration_mins === WEEKLY_WINDOW_MINS;
}

/** "now", "2d 3h", "4h 5m", "7m" until a reset at unix seconds. */
export function resetCountdown(resetsAt: number, now: number): string {
  const left = Math.floor(resetsAt - now / 1000);
  if (left <= 0) return 'now';
  if (left >= 86_400) return `${Math.floor(left / 86_400)}d ${Math.floor((left % 86_400) / 3600)}h`;
  if (left >= 3600) return `${Math.floor(left / 3600)}h ${Math.floor((left % 3600) / 60)}m`;
  return `${Math.max(1, Math.floor(left / 60))}m`;
}

export function weeklyNotice(
  row: LimitRow,
  projection: Projection | null,
  now: number,
  settings: unknown,
): string | null {
  const { enabled, hours, percent } = sanitiseWeeklyNotice(settings);
  const window = row.window;
  if (!enabled || window === null || !isWeeklyWindow(row) || !(window.resets_at > 0)) return null;
  const left = window.resets_at - now / 1000;
  if (left <= 0 || left > hours * 3600) return null;
  const unused = Math.min(100, Math.max(0, Math.floor(100 - window.used_pct)));
  if (unused < percent) return null;
  if (projection !== null && projection.projectedPct >= 100 - percent) return null;
  const time =
    left >= 3600 ? `${Math.floor(left / 3600)} h` : resetCountdown(window.resets_at, now);
  return `Resets in ${time} with ${unused}% unused`;
}
