// A driven session's schedules as its daemon saved them: the defensive reader, the order several
// schedules run in, and the words every schedule surface says. The daemon keeps, runs and ends
// schedules; the client only reads the saved records and puts them into words.

import { foreignText } from '../core/text';
import type { AgentBlock, Pane, Tab } from '../core/types/machineState';
import { drivenSessionPane } from '../sessions/awaits';

export type ScheduleKind = 'once' | 'every' | 'daily' | 'keepalive';
export type ScheduleStatus =
  | 'scheduled'
  | 'paused'
  | 'pending'
  | 'running'
  | 'completed'
  | 'cancelled'
  | 'expired'
  | 'attention';
export type ScheduleResult = 'sent' | 'queued' | 'skipped' | 'failed';
export type ScheduleBy = 'person' | 'agent' | 'daemon';

export interface PaneSchedule {
  id: string;
  kind: ScheduleKind;
  instruction: string;
  status: ScheduleStatus;
  next_due?: number;
  zone: string;
  every_s?: number;
  at?: string;
  weekdays?: number[];
  reason?: string;
  runs: number;
  max_runs: number;
  missed: number;
  started_at: number;
  expires_at: number;
  last_run_at?: number;
  last_result?: ScheduleResult;
  by: ScheduleBy;
  window?: string;
  awaiting_cache_ttl?: true;
}

export type ScheduleRequestType =
  'pane.schedule.set' | 'pane.schedule.pause' | 'pane.schedule.resume' | 'pane.schedule.cancel';

/** What a schedule surface needs from its machine: only while this device holds "agent" there. */
export interface ScheduleApi {
  request(type: ScheduleRequestType, params: Record<string, unknown>): Promise<unknown>;
  /** The machine's error line. */
  noteError(message: string): void;
  /** The daemon keeps cache keepalives; with the machine's cache setting. */
  keepalive?: { cacheTtl: unknown };
  /** The daemon takes weekdays for a daily schedule. */
  weekdays: boolean;
  /** The daemon names schedules: requests carry their id and Add is offered. */
  scheduleIds: boolean;
  /** Snoozes a session of this machine until a time (only with the "workspace" scope). */
  snooze?: (tabId: string, until: number) => Promise<void>;
}

export const NO_LONGER_SNOOZABLE = 'This session can no longer be snoozed.';

/** What a session row's menu needs to open the schedule surfaces. */
export interface SessionScheduling {
  onOpen(tabId: string): void;
  onInspect(tabId: string, anchor: HTMLElement | { x: number; y: number }): void;
}

export const SCHEDULE_MIN_EVERY_S = 900;
export const SCHEDULE_MAX_EVERY_S = 30 * 24 * 3600;
export const SCHEDULE_MIN_AHEAD_MS = 60_000;
export const SCHEDULE_MAX_AHEAD_MS = 366 * 24 * 3600 * 1000;
export const SCHEDULE_MAX_RUNS = 100;
export const SCHEDULE_DEFAULT_MAX_RUNS = 30;
export const SCHEDULE_MAX_HOURS = 720;
export const SCHEDULE_MAX_DAYS = SCHEDULE_MAX_HOURS / 24;
export const SCHEDULE_DEFAULT_MAX_HOURS = 720;
export const SCHEDULE_MAX_INSTRUCTION = 2000;
export const SCHEDULE_MAX_PER_SESSION = 8;
export const KEEPALIVE_MIN_S = 900;
export const KEEPALIVE_MAX_S = 18_000;
export const KEEPALIVE_DEFAULT_S = 3600;

/** Agent-written texts are bounded before they are shown. */
const REASON_CHARS = 200;

const KINDS: readonly ScheduleKind[] = ['once', 'every', 'daily', 'keepalive'];
const STATUSES: readonly ScheduleStatus[] = [
  'scheduled',
  'paused',
  'pending',
  'running',
  'completed',
  'cancelled',
  'expired',
  'attention',
];
const RESULTS: readonly ScheduleResult[] = ['sent', 'queued', 'skipped', 'failed'];

const isRecord = (v: unknown): v is Record<string, unknown> =>
  typeof v === 'object' && v !== null && !Array.isArray(v);
const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const count = (v: unknown) => (finite(v) && v > 0 ? Math.floor(v) : 0);
const oneOf = <T extends string>(list: readonly T[], v: unknown): T | undefined =>
  typeof v === 'string' && (list as readonly string[]).includes(v) ? (v as T) : undefined;

function readWeekdays(raw: unknown): number[] | undefined {
  if (!Array.isArray(raw) || raw.length < 1 || raw.length > 6) return undefined;
  let last = 0;
  for (const day of raw) {
    if (!Number.isInteger(day) || (day as number) < 1 || (day as number) > 7) return undefined;
    if ((day as number) <= last) return undefined;
    last = day as number;
  }
  return [...(raw as number[])];
}

/** One record by the reader's rules; nothing when a required field fails. */
export function readScheduleRecord(raw: unknown): PaneSchedule | undefined {
  if (!isRecord(raw)) return undefined;
  const { id, instruction } = raw;
  const kind = oneOf(KINDS, raw.kind);
  const status = oneOf(STATUSES, raw.status);
  if (typeof id !== 'string' || id === '' || kind === undefined || status === undefined)
    return undefined;
  if (typeof instruction !== 'string') return undefined;
  const by: ScheduleBy = raw.by === 'agent' || raw.by === 'daemon' ? raw.by : 'person';
  const out: PaneSchedule = {
    id,
    kind,
    instruction,
    status,
    zone: typeof raw.zone === 'string' ? raw.zone : '',
    runs: count(raw.runs),
    max_runs: count(raw.max_runs),
    missed: count(raw.missed),
    started_at: finite(raw.started_at) ? raw.started_at : 0,
    expires_at: finite(raw.expires_at) ? raw.expires_at : 0,
    by,
  };
  if (finite(raw.next_due) && raw.next_due > 0) out.next_due = raw.next_due;
  if (finite(raw.every_s)) out.every_s = raw.every_s;
  if (typeof raw.at === 'string') out.at = raw.at;
  const weekdays = readWeekdays(raw.weekdays);
  if (weekdays !== undefined) out.weekdays = weekdays;
  if (typeof raw.reason === 'string' && raw.reason !== '') {
    const reason = foreignText(raw.reason, REASON_CHARS);
    if (reason !== '') out.reason = reason;
  }
  if (finite(raw.last_run_at) && raw.last_run_at > 0) out.last_run_at = raw.last_run_at;
  const result = oneOf(RESULTS, raw.last_result);
  if (result !== undefined) out.last_result = result;
  if (by === 'daemon' && typeof raw.window === 'string' && raw.window !== '')
    out.window = raw.window;
  if (kind === 'keepalive' && raw.awaiting_cache_ttl === true) out.awaiting_cache_ttl = true;
  return out;
}

export function scheduleEnded(schedule: Pick<PaneSchedule, 'status'>): boolean {
  return (
    schedule.status === 'completed' ||
    schedule.status === 'cancelled' ||
    schedule.status === 'expired'
  );
}

/** Live before ended; soonest `next_due` first, none after; the daemon's order otherwise. */
function scheduleOrder(list: PaneSchedule[]): PaneSchedule[] {
  const key = (s: PaneSchedule) => s.next_due ?? Infinity;
  return list
    .map((s, i) => ({ s, i }))
    .sort(
      (a, b) =>
        Number(scheduleEnded(a.s)) - Number(scheduleEnded(b.s)) ||
        (key(a.s) === key(b.s) ? 0 : key(a.s) < key(b.s) ? -1 : 1) ||
        a.i - b.i,
    )
    .map(({ s }) => s);
}

export function readSchedule(pane: Pane): PaneSchedule | undefined {
  return readScheduleRecord(pane.schedule);
}

export function readSchedules(pane: Pane): PaneSchedule[] {
  const list = Array.isArray(pane.schedules)
    ? pane.schedules.map(readScheduleRecord).filter((s): s is PaneSchedule => s !== undefined)
    : [];
  if (list.length > 0) return scheduleOrder(list);
  const one = readSchedule(pane);
  return one === undefined ? [] : [one];
}

export function primarySchedule(pane: Pane): PaneSchedule | undefined {
  const list = readSchedules(pane);
  return list.find((s) => s.status === 'attention') ?? list[0];
}

export function sessionSchedule(tab: Tab): { pane: Pane; schedule: PaneSchedule } | undefined {
  for (const pane of tab.panes) {
    const schedule = readSchedule(pane);
    if (schedule !== undefined) return { pane, schedule };
  }
  return undefined;
}

export function sessionSchedules(tab: Tab): { pane: Pane; schedules: PaneSchedule[] } | undefined {
  for (const pane of tab.panes) {
    const schedules = readSchedules(pane);
    if (schedules.length > 0) return { pane, schedules };
  }
  return undefined;
}

/** The schedule a dialog edits: none when adding, the session's own, or a named one. */
export function scheduleToEdit(tab: Tab, target?: 'add' | string): PaneSchedule | undefined {
  if (target === 'add') return undefined;
  if (target === undefined) return sessionSchedule(tab)?.schedule;
  return sessionSchedules(tab)?.schedules.find((s) => s.id === target);
}

export function canSchedule(tab: Tab): boolean {
  return drivenSessionPane(tab) !== null;
}

export function keepaliveAvailable(agent: AgentBlock | undefined, cacheTtl: unknown): boolean {
  if (agent?.vendor !== 'claude' || cacheTtl === '5m') return false;
  return agent.profile === undefined || agent.profile.prompt_cache_1h === true;
}

/** How long the viewer's zone is taken as read: building a date format each time is dear. */
const ZONE_READ_MS = 60_000;
let zoneRead: { zone: string; at: number } | null = null;

/** The viewer's own IANA zone; "" when the page cannot tell. Read again each minute. */
export function viewerZone(): string {
  const now = Date.now();
  if (zoneRead !== null && now - zoneRead.at < ZONE_READ_MS && now >= zoneRead.at)
    return zoneRead.zone;
  let zone = '';
  try {
    const read = new Intl.DateTimeFormat().resolvedOptions().timeZone;
    if (typeof read === 'string') zone = read;
  } catch {
    zone = '';
  }
  zoneRead = { zone, at: now };
  return zone;
}

// ---- Words ----

const STATUS_WORDS: Record<ScheduleStatus, string> = {
  scheduled: 'Scheduled',
  paused: 'Paused',
  pending: 'Pending (session busy)',
  running: 'Running',
  completed: 'Completed',
  cancelled: 'Cancelled',
  expired: 'Expired',
  attention: 'Needs attention',
};

export function scheduleStatusWords(status: ScheduleStatus): string {
  return STATUS_WORDS[status];
}

export function scheduleStatusLine(schedule: PaneSchedule): string {
  const words = scheduleStatusWords(schedule.status);
  return schedule.reason === undefined ? words : `${words}: ${schedule.reason}`;
}

export function everyLabel(seconds: number): string {
  if (seconds > 0 && seconds % 86_400 === 0) return `${seconds / 86_400} d`;
  if (seconds > 0 && seconds % 3600 === 0) return `${seconds / 3600} h`;
  return `${Math.round(seconds / 60)} min`;
}

export const WEEKDAY_NAMES = [
  'Monday',
  'Tuesday',
  'Wednesday',
  'Thursday',
  'Friday',
  'Saturday',
  'Sunday',
] as const;

export function scheduleKindText(schedule: PaneSchedule): string {
  switch (schedule.kind) {
    case 'once':
      return 'Once';
    case 'keepalive':
      return 'Cache keepalive';
    case 'every':
      return `Every ${everyLabel(schedule.every_s ?? 0)}`;
    case 'daily': {
      const at = schedule.at ?? '--:--';
      if (schedule.weekdays === undefined) return `Daily at ${at}`;
      const days = schedule.weekdays.map((d) => (WEEKDAY_NAMES[d - 1] ?? '').slice(0, 3));
      return `${days.join(', ')} at ${at}`;
    }
  }
}

function validZone(zone: string): boolean {
  if (zone === '') return false;
  try {
    new Intl.DateTimeFormat('en-GB', { timeZone: zone });
    return true;
  } catch {
    return false;
  }
}

interface ZonedParts {
  weekday: string;
  day: string;
  month: string;
  hour: string;
  minute: string;
  year: string;
  monthNumber: string;
}

const formatters = new Map<string, Intl.DateTimeFormat[]>();

function zonedParts(at: number, zone: string): ZonedParts {
  const key = validZone(zone) ? zone : '';
  let pair = formatters.get(key);
  if (pair === undefined) {
    const timeZone = key === '' ? undefined : key;
    pair = [
      new Intl.DateTimeFormat('en-GB', {
        timeZone,
        weekday: 'short',
        day: 'numeric',
        month: 'short',
        year: 'numeric',
        hour: '2-digit',
        minute: '2-digit',
        hourCycle: 'h23',
      }),
      new Intl.DateTimeFormat('en-GB', { timeZone, month: '2-digit' }),
    ];
    formatters.set(key, pair);
  }
  const [full, numeric] = pair as [Intl.DateTimeFormat, Intl.DateTimeFormat];
  const parts: Record<string, string> = {};
  for (const part of full.formatToParts(at)) parts[part.type] = part.value;
  return {
    weekday: parts.weekday ?? '',
    day: parts.day ?? '',
    month: parts.month ?? '',
    year: parts.year ?? '',
    hour: parts.hour ?? '',
    minute: parts.minute ?? '',
    monthNumber: numeric.format(at),
  };
}

/** "Thu 15 Oct 09:00" in a zone (the viewer's own when it is none or not a zone name). */
export function runTimeLabel(at: number, zone: string): string {
  const p = zonedParts(at, zone);
  return `${p.weekday} ${p.day} ${p.month} ${p.hour}:${p.minute}`;
}

function sameDay(a: ZonedParts, b: ZonedParts): boolean {
  return a.year === b.year && a.month === b.month && a.day === b.day;
}

export function zonedRunText(at: number, zone: string, viewer: string): string {
  if (!validZone(zone) || zone === viewer) return runTimeLabel(at, validZone(zone) ? zone : viewer);
  const theirs = zonedParts(at, zone);
  const mine = zonedParts(at, viewer);
  const own = sameDay(theirs, mine) ? `${mine.hour}:${mine.minute}` : runTimeLabel(at, viewer);
  return `${runTimeLabel(at, zone)} ${zone}, ${own} your time`;
}

export const AWAITING_CACHE_TEXT = "Starts after the session's next reply";

export function nextRunText(schedule: PaneSchedule, viewer: string): string | undefined {
  if (
    schedule.kind === 'keepalive' &&
    schedule.awaiting_cache_ttl &&
    schedule.status === 'scheduled'
  )
    return AWAITING_CACHE_TEXT;
  if (schedule.next_due === undefined) return undefined;
  const when = zonedRunText(schedule.next_due, schedule.zone, viewer);
  if (schedule.status === 'scheduled')
    return `${schedule.kind === 'keepalive' ? 'Next refresh' : 'Next run'} ${when}`;
  if (schedule.status === 'pending' || schedule.status === 'attention')
    return `Due ${when}, waiting`;
  return undefined;
}

const HOUR_MS = 3_600_000;
const DAY_MS = 24 * HOUR_MS;

export function timeLeftText(expiresAt: number, now: number): string {
  const left = expiresAt - now;
  if (left <= 0) return 'Time is up';
  if (left < HOUR_MS) return 'Under an hour left';
  if (left < DAY_MS) return `${Math.floor(left / HOUR_MS)} h left`;
  const days = Math.ceil(left / DAY_MS);
  return `${days} ${days === 1 ? 'day' : 'days'} left`;
}

/**
 * The time left, from no earlier than the schedule's start: a shared clock that ticks every 30 s
 * may read a moment before a fresh schedule began, and a 30-day limit must not read 31 days.
 */
function timeLeftOf(schedule: PaneSchedule, now: number): string {
  return timeLeftText(schedule.expires_at, Math.max(now, schedule.started_at));
}

export function remainingText(schedule: PaneSchedule, now: number): string {
  const time = timeLeftOf(schedule, now);
  if (schedule.kind === 'once' || schedule.kind === 'keepalive') return time;
  const left = Math.max(0, schedule.max_runs - schedule.runs);
  const runs = schedule.max_runs === 1 ? 'run left' : 'runs left';
  return `${left} of ${schedule.max_runs} ${runs} · ${time}`;
}

export function instructionFirstLine(instruction: string): string {
  const line = instruction.split(/\r?\n/).find((l) => l.trim() !== '');
  return line === undefined ? '' : line.trim();
}

function endDate(schedule: PaneSchedule): { date: string; clock: string } {
  const p = zonedParts(schedule.expires_at, schedule.zone);
  return {
    date: `${p.year}-${p.monthNumber}-${p.day.padStart(2, '0')}`,
    clock: `${p.hour}:${p.minute}`,
  };
}

export function stopConditionText(schedule: PaneSchedule): string {
  const end = endDate(schedule);
  if (schedule.kind === 'keepalive') {
    const at = `on ${end.date} at ${end.clock}`;
    return schedule.awaiting_cache_ttl
      ? `stops if the session's next reply reports the 5-minute cache, or ${at}`
      : `stops when you send a message, or ${at}`;
  }
  if (schedule.kind === 'once')
    return `ends after its run, when the agent reports the task complete, or on ${end.date} if it has not run`;
  const runs = schedule.max_runs === 1 ? 'run' : 'runs';
  return `stops when the agent reports the task complete, after ${schedule.max_runs} ${runs} or on ${end.date}`;
}

export function limitWindowWords(window: string | undefined): string {
  if (window === undefined || window === '') return 'usage';
  if (window === 'five_hour') return '5 hour';
  if (window === 'seven_day') return 'weekly';
  return window.replaceAll('_', ' ');
}

export function resumeTimeText(at: number, now: number, zone: string): string {
  const when = zonedParts(at, zone);
  return sameDay(when, zonedParts(now, zone))
    ? `${when.hour}:${when.minute}`
    : runTimeLabel(at, zone);
}

const sentence = (parts: (string | undefined)[]) =>
  `${parts.filter((p): p is string => p !== undefined && p !== '').join('. ')}.`;

export function scheduleBannerLine(schedule: PaneSchedule, now: number, zone: string): string {
  const ended = scheduleEnded(schedule);
  if (schedule.by === 'daemon' && !ended) {
    const window = limitWindowWords(schedule.window);
    if (schedule.status === 'scheduled' && schedule.next_due !== undefined)
      return `Resumes automatically at ${resumeTimeText(schedule.next_due, now, zone)} (${window} limit reset).`;
    return sentence([
      `Automatic resume (${window} limit reset)`,
      scheduleStatusLine(schedule),
      nextRunText(schedule, zone),
    ]);
  }
  if (ended) {
    const reason = schedule.reason === undefined ? '' : `: ${schedule.reason}`;
    const one = schedule.runs === 1;
    const unit =
      schedule.kind === 'keepalive' ? (one ? 'refresh' : 'refreshes') : one ? 'run' : 'runs';
    return `Schedule ${scheduleStatusWords(schedule.status).toLowerCase()}${reason}. ${scheduleKindText(schedule)}, ${schedule.runs} ${unit} done.`;
  }
  return sentence([
    scheduleKindText(schedule),
    schedule.status === 'scheduled' ? undefined : scheduleStatusLine(schedule),
    nextRunText(schedule, zone),
    remainingText(schedule, now),
  ]);
}

const RESULT_WORDS: Record<ScheduleResult, string> = {
  sent: 'sent',
  queued: 'queued for the busy session',
  skipped: 'skipped',
  failed: 'failed',
};

export function resultWords(result: ScheduleResult): string {
  return RESULT_WORDS[result];
}

export interface DetailRow {
  name: string;
  value: string;
}

export function scheduleDetails(schedule: PaneSchedule, now: number, zone: string): DetailRow[] {
  const rows: DetailRow[] = [];
  if (schedule.instruction !== '' && schedule.kind !== 'keepalive')
    rows.push({ name: 'Instruction', value: foreignText(schedule.instruction, REASON_CHARS) });
  rows.push({ name: 'Repeats', value: scheduleKindText(schedule) });
  rows.push({ name: 'Status', value: scheduleStatusLine(schedule) });
  const next = nextRunText(schedule, zone);
  if (next !== undefined) {
    if (next === AWAITING_CACHE_TEXT) rows.push({ name: 'Next refresh', value: next });
    else {
      const [name, value] = next.startsWith('Due ')
        ? ['Due', next.slice('Due '.length)]
        : next.startsWith('Next refresh ')
          ? ['Next refresh', next.slice('Next refresh '.length)]
          : ['Next run', next.slice('Next run '.length)];
      rows.push({ name, value });
    }
  }
  const by = { person: 'You', agent: 'The agent', daemon: 'Tarvo (usage limit)' }[schedule.by];
  rows.push({ name: 'Created by', value: by });
  if (schedule.last_run_at !== undefined) {
    const when = zonedRunText(schedule.last_run_at, schedule.zone, zone);
    const result =
      schedule.last_result === undefined ? '' : `, ${resultWords(schedule.last_result)}`;
    rows.push({ name: 'Last run', value: `${when}${result}` });
  }
  if (schedule.missed > 0)
    rows.push({
      name: 'Missed',
      value: `${schedule.missed} ${schedule.missed === 1 ? 'run' : 'runs'} folded into a later one`,
    });
  if (schedule.kind === 'keepalive') rows.push({ name: 'Refreshes', value: String(schedule.runs) });
  else
    rows.push({
      name: 'Runs',
      value: `${schedule.runs} of ${schedule.kind === 'once' ? 1 : schedule.max_runs}`,
    });
  if (!scheduleEnded(schedule)) rows.push({ name: 'Time left', value: timeLeftOf(schedule, now) });
  rows.push({ name: 'Ends', value: stopConditionText(schedule) });
  return rows;
}

export function scheduleActions(schedule: PaneSchedule): { resume: boolean; pause: boolean } {
  if (scheduleEnded(schedule)) return { resume: false, pause: false };
  const resume = schedule.status === 'paused' || schedule.status === 'attention';
  return { resume, pause: !resume };
}

/** "N of 8": the live schedules the person or the agent made; nothing when there are none. */
export function scheduleCountText(pane: Pane): string | undefined {
  const n = readSchedules(pane).filter(
    (s) => !scheduleEnded(s) && s.kind !== 'keepalive' && s.by !== 'daemon',
  ).length;
  return n === 0 ? undefined : `${n} of ${SCHEDULE_MAX_PER_SESSION}`;
}

function owed(schedule: PaneSchedule, now: number): boolean {
  return (
    schedule.status === 'pending' ||
    (schedule.status === 'scheduled' && schedule.next_due !== undefined && schedule.next_due <= now)
  );
}

/** Whether another schedule of the pane takes its run first: a pane runs one at a time. */
export function waitsForAnotherSchedule(pane: Pane, schedule: PaneSchedule, now: number): boolean {
  if (!owed(schedule, now)) return false;
  const list = readSchedules(pane);
  const others = list.filter((s) => s.id !== schedule.id);
  if (others.some((s) => s.status === 'running')) return true;
  const mine = list.findIndex((s) => s.id === schedule.id);
  const keepalive = schedule.kind === 'keepalive';
  return others.some((other) => {
    if (!owed(other, now)) return false;
    const otherKeepalive = other.kind === 'keepalive';
    if (keepalive !== otherKeepalive) return keepalive;
    const a = schedule.next_due ?? 0;
    const b = other.next_due ?? 0;
    if (a !== b) return b < a;
    return list.indexOf(other) < mine;
  });
}

export function scheduleQueueLine(pane: Pane, schedule: PaneSchedule, now: number): string {
  return waitsForAnotherSchedule(pane, schedule, now)
    ? "Waiting for another schedule's run"
    : scheduleStatusLine(schedule);
}

export function scheduleSnoozeTarget(
  schedule: PaneSchedule,
  pane: Pane,
  now: number,
): number | undefined {
  const due = schedule.next_due;
  if (schedule.status !== 'scheduled' || due === undefined) return undefined;
  if (due <= now || due > now + SCHEDULE_MAX_AHEAD_MS) return undefined;
  if (pane.snoozed_until === due) return undefined;
  return due;
}

export function scheduleSnoozeLabel(schedule: PaneSchedule, viewer: string): string {
  return `Snooze until ${zonedRunText(schedule.next_due ?? 0, schedule.zone, viewer)}`;
}

export function scheduleMenuAction(
  tab: Tab,
  scheduling: SessionScheduling | null | undefined,
  at: { x: number; y: number },
): { label: string; onSelect: () => void } | null {
  if (!scheduling || !canSchedule(tab)) return null;
  const found = sessionSchedule(tab);
  if (found !== undefined && !scheduleEnded(found.schedule))
    return { label: 'Scheduled…', onSelect: () => scheduling.onInspect(tab.id, at) };
  return { label: 'Schedule…', onSelect: () => scheduling.onOpen(tab.id) };
}
