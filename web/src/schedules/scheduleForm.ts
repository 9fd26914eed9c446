// The set dialog's form: its starting values (fresh or from the schedule being edited), the gaps
// and durations it offers, its checks in plain words, and the parameters of "pane.schedule.set".

import { parsePicker, pickerValue } from '../ui/sessionActions/snooze';
import {
  KEEPALIVE_DEFAULT_S,
  KEEPALIVE_MAX_S,
  KEEPALIVE_MIN_S,
  SCHEDULE_DEFAULT_MAX_RUNS,
  SCHEDULE_MAX_AHEAD_MS,
  SCHEDULE_MAX_DAYS,
  SCHEDULE_MAX_EVERY_S,
  SCHEDULE_MAX_HOURS,
  SCHEDULE_MAX_INSTRUCTION,
  SCHEDULE_MAX_RUNS,
  SCHEDULE_MIN_AHEAD_MS,
  SCHEDULE_MIN_EVERY_S,
  everyLabel,
  type PaneSchedule,
  type ScheduleKind,
} from './schedule';

export const EVERY_CHOICES = [900, 1800, 3600, 7200, 21_600, 43_200, 86_400, 172_800, 604_800];
export const KEEPALIVE_CHOICES = [900, 1800, 3600, 7200, 10_800, 14_400, 18_000];

export interface ScheduleForm {
  kind: ScheduleKind;
  onceAt: string;
  everyS: number;
  dailyAt: string;
  weekdays: number[];
  instruction: string;
  maxRuns: string;
  maxDays: string;
  limitUnit: 'days' | 'hours';
  keepaliveS: number;
}

const HOUR_MS = 3_600_000;
const MINUTE_MS = 60_000;

/** An hour from now; in the hour the clocks go back, the next whole hour that reads back. */
export function defaultOnceAt(now: number): string {
  let at = now + HOUR_MS;
  for (let i = 0; i < 4; i += 1) {
    const floored = Math.floor(at / MINUTE_MS) * MINUTE_MS;
    if (parsePicker(pickerValue(at)) === floored) break;
    // By arithmetic: setting the local minutes in a repeated hour may land on its first pass.
    const d = new Date(at);
    at = at - d.getMinutes() * MINUTE_MS - d.getSeconds() * 1000 - d.getMilliseconds() + HOUR_MS;
  }
  return pickerValue(at);
}

export function initialForm(
  now: number,
  existing: PaneSchedule | undefined,
  keepaliveOffered: boolean,
  prefillInstruction?: string,
): ScheduleForm {
  const fresh: ScheduleForm = {
    kind: 'once',
    onceAt: defaultOnceAt(now),
    everyS: 3600,
    dailyAt: '09:00',
    weekdays: [],
    instruction: existing === undefined ? (prefillInstruction ?? '') : '',
    maxRuns: String(SCHEDULE_DEFAULT_MAX_RUNS),
    maxDays: '30',
    limitUnit: 'days',
    keepaliveS: KEEPALIVE_DEFAULT_S,
  };
  if (existing === undefined) return fresh;
  if (existing.kind === 'keepalive') {
    if (!keepaliveOffered) return { ...fresh, instruction: prefillInstruction ?? '' };
    const s = Math.round((existing.expires_at - existing.started_at) / 1000);
    return {
      ...fresh,
      kind: 'keepalive',
      keepaliveS: s >= KEEPALIVE_MIN_S && s <= KEEPALIVE_MAX_S ? s : KEEPALIVE_DEFAULT_S,
    };
  }
  const form: ScheduleForm = { ...fresh, kind: existing.kind, instruction: existing.instruction };
  if (
    existing.kind === 'once' &&
    existing.next_due !== undefined &&
    existing.next_due > now + MINUTE_MS
  )
    form.onceAt = pickerValue(existing.next_due);
  if (existing.every_s !== undefined) form.everyS = existing.every_s;
  if (existing.at !== undefined) form.dailyAt = existing.at;
  if (existing.weekdays !== undefined) form.weekdays = [...existing.weekdays];
  form.maxRuns = String(existing.max_runs === 0 ? SCHEDULE_DEFAULT_MAX_RUNS : existing.max_runs);
  const hours = Math.round((existing.expires_at - existing.started_at) / HOUR_MS);
  if (hours >= 24 && hours % 24 === 0)
    form.maxDays = String(Math.min(hours / 24, SCHEDULE_MAX_DAYS));
  else {
    form.maxDays = String(Math.min(Math.max(hours, 1), SCHEDULE_MAX_HOURS));
    form.limitUnit = 'hours';
  }
  return form;
}

export interface Choice {
  value: number;
  label: string;
}

export function everyOptions(current: number): Choice[] {
  const values = [...EVERY_CHOICES];
  if (
    !values.includes(current) &&
    current >= SCHEDULE_MIN_EVERY_S &&
    current <= SCHEDULE_MAX_EVERY_S
  )
    values.push(current);
  return values.sort((a, b) => a - b).map((value) => ({ value, label: everyLabel(value) }));
}

const durationLabel = (s: number) =>
  s % 3600 === 0 ? `${s / 3600} h` : `${Math.round(s / 60)} min`;

export function keepaliveOptions(current: number): Choice[] {
  const values = [...KEEPALIVE_CHOICES];
  if (!values.includes(current) && current >= KEEPALIVE_MIN_S && current <= KEEPALIVE_MAX_S)
    values.push(current);
  return values.sort((a, b) => a - b).map((value) => ({ value, label: durationLabel(value) }));
}

const DAILY_TIME = /^([01]\d|2[0-3]):[0-5]\d$/;
const DIGITS = /^\d+$/;

function wholeIn(text: string, low: number, high: number): boolean {
  const t = text.trim();
  if (!DIGITS.test(t)) return false;
  const n = Number(t);
  return n >= low && n <= high;
}

/** The first failing check's message; nothing when the form can be sent. */
export function validateScheduleForm(form: ScheduleForm, now: number): string | undefined {
  if (form.kind === 'keepalive')
    return form.keepaliveS < KEEPALIVE_MIN_S || form.keepaliveS > KEEPALIVE_MAX_S
      ? 'Pick a duration from 15 minutes to 5 hours.'
      : undefined;
  const instruction = form.instruction.trim();
  if (instruction === '') return 'Write what the session should do.';
  const chars = [...instruction].length;
  if (chars > SCHEDULE_MAX_INSTRUCTION)
    return `The instruction is too long: ${chars} of ${SCHEDULE_MAX_INSTRUCTION} characters.`;
  if (form.kind === 'once') {
    const at = parsePicker(form.onceAt);
    if (Number.isNaN(at)) return 'Pick a date and time.';
    if (at < now + SCHEDULE_MIN_AHEAD_MS) return 'Pick a time at least a minute from now.';
    if (at > now + SCHEDULE_MAX_AHEAD_MS) return 'Pick a time within a year.';
    return undefined;
  }
  if (
    form.kind === 'every' &&
    (form.everyS < SCHEDULE_MIN_EVERY_S || form.everyS > SCHEDULE_MAX_EVERY_S)
  )
    return 'Pick a gap from 15 minutes to 30 days.';
  if (form.kind === 'daily' && !DAILY_TIME.test(form.dailyAt)) return 'Pick a time of day.';
  if (!wholeIn(form.maxRuns, 1, SCHEDULE_MAX_RUNS))
    return 'Max runs must be a whole number from 1 to 100.';
  if (form.limitUnit === 'hours') {
    if (!wholeIn(form.maxDays, 1, SCHEDULE_MAX_HOURS))
      return 'Max hours must be a whole number from 1 to 720.';
  } else if (!wholeIn(form.maxDays, 1, SCHEDULE_MAX_DAYS))
    return 'Max days must be a whole number from 1 to 30.';
  return undefined;
}

/** The parameters of "pane.schedule.set" for a form that passed its checks. */
export function scheduleParams(
  paneId: string,
  form: ScheduleForm,
  zone: string,
): Record<string, unknown> {
  if (form.kind === 'keepalive')
    return { pane_id: paneId, kind: 'keepalive', duration_s: form.keepaliveS };
  const params: Record<string, unknown> = {
    pane_id: paneId,
    kind: form.kind,
    instruction: form.instruction.trim(),
  };
  if (form.kind === 'once') params.at_ms = parsePicker(form.onceAt);
  else if (form.kind === 'every') params.every_s = form.everyS;
  else {
    params.at = form.dailyAt;
    const days = [...new Set(form.weekdays)].sort((a, b) => a - b);
    if (days.length >= 1 && days.length <= 6) params.weekdays = days;
  }
  if (form.kind !== 'once') {
    params.max_runs = Number(form.maxRuns.trim());
    const limit = Number(form.maxDays.trim());
    params.max_hours = form.limitUnit === 'days' ? limit * 24 : limit;
  }
  if (zone !== '') params.zone = zone;
  return params;
}
