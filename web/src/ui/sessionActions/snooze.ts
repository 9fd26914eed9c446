// Snoozing words and choices: the presets as the dialog and the menu's quick buttons offer them,
// the wake label in as few words as say it without doubt, and the date-and-time field's value.

import { clockLabel, dayLabel, weekdayLabel } from '../../agent/timeLabels';
import { snoozePresets } from '../../sessions/settle';
import type { ContextMenuQuick } from '../kit/ContextMenu';

/** The far edge of the picker: a year and a day, the range the daemon accepts. */
export const PICKER_RANGE_MS = 366 * 24 * 60 * 60 * 1000;
/** The picker's prefill: half an hour after the dialog opened. */
export const PICKER_PREFILL_MS = 30 * 60 * 1000;

const DAY_MS = 24 * 60 * 60 * 1000;
const two = (n: number) => String(n).padStart(2, '0');

/** "YYYY-MM-DDTHH:MM" of a moment in local time, as a date-and-time field speaks it. */
export function pickerValue(at: number): string {
  const d = new Date(at);
  return (
    `${String(d.getFullYear()).padStart(4, '0')}-${two(d.getMonth() + 1)}-${two(d.getDate())}` +
    `T${two(d.getHours())}:${two(d.getMinutes())}`
  );
}

const PICKER_SHAPE = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})$/;

/** A picker value read back in local time; NaN for an empty, partial or otherwise shaped one. */
export function parsePicker(value: string): number {
  const match = PICKER_SHAPE.exec(value);
  if (match === null) return NaN;
  const [year, month, day, hour, minute] = match.slice(1).map(Number) as [
    number,
    number,
    number,
    number,
    number,
  ];
  const at = new Date(year, month - 1, day, hour, minute, 0, 0);
  // A day or hour out of range rolls over in Date; such a value is not one the field could hold.
  if (
    at.getFullYear() !== year ||
    at.getMonth() !== month - 1 ||
    at.getDate() !== day ||
    at.getHours() !== hour ||
    at.getMinutes() !== minute
  )
    return NaN;
  return at.getTime();
}

function startOfDay(at: number): number {
  const d = new Date(at);
  d.setHours(0, 0, 0, 0);
  return d.getTime();
}

/**
 * When a snoozed session comes back: the clock today, the weekday and clock tomorrow, else the
 * date and clock. Days are local calendar days, rounded so a day with a clock change counts once.
 */
export function wakeLabel(at: number, now: number): string {
  const days = Math.round((startOfDay(at) - startOfDay(now)) / DAY_MS);
  if (days === 0) return clockLabel(at);
  if (days === 1) return `${weekdayLabel(at)} ${clockLabel(at)}`;
  return `${dayLabel(at)} ${clockLabel(at)}`;
}

export interface SnoozeChoice {
  /** The dialog's words: "In 1 hour". */
  label: string;
  /** The quick button's: "1h". */
  quick: string;
  at: number;
}

/**
 * The presets from a moment, in their order, without "After lunch" once it passed and without
 * any whose moment an earlier one already names (on a Sunday, next Monday is tomorrow morning).
 */
export function snoozeChoices(now: number, morningHour: number): SnoozeChoice[] {
  const p = snoozePresets(now, morningHour);
  const all: (SnoozeChoice | null)[] = [
    { label: 'In 1 hour', quick: '1h', at: p.inOneHour },
    { label: 'In 2 hours', quick: '2h', at: p.inTwoHours },
    p.afterLunch === null ? null : { label: 'After lunch', quick: 'AL', at: p.afterLunch },
    { label: 'Tomorrow morning', quick: 'TM', at: p.tomorrowMorning },
    { label: 'Next Monday', quick: 'NM', at: p.nextMonday },
  ];
  const out: SnoozeChoice[] = [];
  for (const choice of all)
    if (choice !== null && !out.some((c) => c.at === choice.at)) out.push(choice);
  return out;
}

/** The session menu's quick buttons for a menu opened at `now`, titled "In 1 hour, 15:40". */
export function snoozeQuickButtons(
  now: number,
  morningHour: number,
  pick: (until: number) => void,
): ContextMenuQuick[] {
  return snoozeChoices(now, morningHour).map((choice) => ({
    label: choice.quick,
    title: `${choice.label}, ${wakeLabel(choice.at, now)}`,
    onSelect: () => pick(choice.at),
  }));
}
