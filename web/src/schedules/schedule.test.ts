import type { Pane } from '../core/types/machineState';
import { inTimeZone } from '../testing/timeZone';
import {
  readSchedule,
  readSchedules,
  scheduleActions,
  scheduleBannerLine,
  scheduleKindText,
  scheduleSnoozeTarget,
  timeLeftText,
  waitsForAnotherSchedule,
  zonedRunText,
  everyLabel,
  scheduleMenuAction,
  type PaneSchedule,
} from './schedule';

inTimeZone('Europe/Berlin');

const base = {
  id: 's1',
  kind: 'every',
  instruction: 'Check CI',
  status: 'scheduled',
  every_s: 3600,
};
const pane = (extra: Partial<Pane>): Pane => ({
  id: 'p1',
  kind: 'agent',
  title: 'agent',
  status: 'running',
  agent: { vendor: 'claude' },
  ...extra,
});
const rec = (extra: Record<string, unknown>) =>
  readSchedules(pane({ schedules: [{ ...base, ...extra }] }))[0] as PaneSchedule;

describe('reading schedules', () => {
  it.each([
    ['a list with one good record', { schedules: [base] }, ['s1']],
    [
      'an empty list falls back to the single field',
      { schedules: [], schedule: { ...base, id: 'one' } },
      ['one'],
    ],
    [
      'a list of unreadable entries falls back too',
      { schedules: [{ id: '' }, { ...base, kind: 'hourly' }], schedule: { ...base, id: 'one' } },
      ['one'],
    ],
    [
      'a bad entry is dropped alone',
      {
        schedules: [
          { ...base, status: 'odd' },
          { ...base, id: 's2' },
        ],
      },
      ['s2'],
    ],
    [
      'live first, soonest first, none last, daemon order on ties',
      {
        schedules: [
          { ...base, id: 'ended', status: 'completed', next_due: 1 },
          { ...base, id: 'none' },
          { ...base, id: 'late', next_due: 300 },
          { ...base, id: 'early-a', next_due: 100 },
          { ...base, id: 'early-b', next_due: 100 },
        ],
      },
      ['early-a', 'early-b', 'late', 'none', 'ended'],
    ],
  ])('%s', (_name, fields, ids) => {
    expect(readSchedules(pane(fields as Partial<Pane>)).map((s) => s.id)).toEqual(ids);
  });

  it.each([
    [[1, 1, 3], undefined],
    [[3, 1], undefined],
    [[0, 2], undefined],
    [[1, 2, 3, 4, 5, 6, 7], undefined],
    [
      [1, 5],
      [1, 5],
    ],
  ])('weekdays %j read as %j', (weekdays, read) => {
    const schedule = readSchedule(
      pane({ schedule: { ...base, kind: 'daily', at: '09:00', weekdays } }),
    );
    expect(schedule?.weekdays).toEqual(read);
    expect(scheduleKindText(schedule as PaneSchedule)).toBe(
      read ? 'Mon, Fri at 09:00' : 'Daily at 09:00',
    );
  });

  it('keeps only the well-formed optional fields and cleans the reason', () => {
    const s = rec({
      runs: 2.7,
      max_runs: -1,
      next_due: 0,
      last_result: 'maybe',
      by: 'robot',
      window: 'five_hour',
      awaiting_cache_ttl: true,
      reason: 'no\u202e room\n\nleft',
    });
    expect(s).toMatchObject({ runs: 2, max_runs: 0, by: 'person', reason: 'no room left' });
    expect(s.next_due).toBeUndefined();
    expect(s.last_result).toBeUndefined();
    expect(s.window).toBeUndefined();
    expect(s.awaiting_cache_ttl).toBeUndefined();
  });

  it.each([
    [5400, '90 min'],
    [86_400, '1 d'],
    [21_600, '6 h'],
    [900, '15 min'],
  ])('everyLabel(%d) is %s', (s, label) => expect(everyLabel(s)).toBe(label));
});

describe('which schedule runs first', () => {
  const now = 1_000_000;
  const list = (entries: Record<string, unknown>[]) => pane({ schedules: entries });
  it.each([
    [
      'equal due: the earlier in the list goes first',
      [
        { ...base, id: 'a', next_due: 10 },
        { ...base, id: 'b', next_due: 10 },
      ],
      { a: false, b: true },
    ],
    [
      'an owed keepalive yields to an owed every schedule even when earlier',
      [
        { ...base, id: 'k', kind: 'keepalive', next_due: 5 },
        { ...base, id: 'e', next_due: 50 },
      ],
      { k: true, e: false },
    ],
    [
      'a running schedule holds every owed one',
      [
        { ...base, id: 'r', status: 'running' },
        { ...base, id: 'p', status: 'pending' },
      ],
      { r: false, p: true },
    ],
    [
      'a schedule not yet due waits for nothing',
      [
        { ...base, id: 'f', next_due: now + 1 },
        { ...base, id: 'o', next_due: 1 },
      ],
      { f: false, o: false },
    ],
  ])('%s', (_name, entries, waits) => {
    const p = list(entries);
    for (const s of readSchedules(p))
      expect(waitsForAnotherSchedule(p, s, now), s.id).toBe(waits[s.id as keyof typeof waits]);
  });
});

describe('times in words', () => {
  // Thu 15 Oct 2026 13:00 UTC.
  const at = Date.UTC(2026, 9, 15, 13, 0);
  const lateUtc = Date.UTC(2026, 9, 15, 23, 30);
  it.each([
    ['same zone', at, 'Europe/Berlin', 'Europe/Berlin', 'Thu 15 Oct 15:00'],
    ['no zone reads in the viewer zone', at, '', 'America/New_York', 'Thu 15 Oct 09:00'],
    ['a bad zone reads in the viewer zone', at, 'Mars/Base', 'Europe/Berlin', 'Thu 15 Oct 15:00'],
    [
      'another zone on the same day',
      at,
      'America/New_York',
      'America/Chicago',
      'Thu 15 Oct 09:00 America/New_York, 08:00 your time',
    ],
    [
      'another zone across midnight',
      lateUtc,
      'America/New_York',
      'Europe/Berlin',
      'Thu 15 Oct 19:30 America/New_York, Fri 16 Oct 01:30 your time',
    ],
  ])('%s', (_name, when, zone, viewer, text) => {
    expect(zonedRunText(when, zone, viewer)).toBe(text);
  });

  const DAY = 86_400_000;
  it.each([
    [0, 'Time is up'],
    [59 * 60_000, 'Under an hour left'],
    [5 * 3_600_000 + 1, '5 h left'],
    [DAY, '1 day left'],
    [DAY + 60_000, '2 days left'],
  ])('timeLeftText with %d ms left', (left, text) => {
    expect(timeLeftText(1000 + left, 1000)).toBe(text);
  });
});

describe('the banner line', () => {
  const now = Date.UTC(2026, 9, 15, 10, 0);
  it.each([
    [
      'a daemon continuation later today',
      { by: 'daemon', window: 'five_hour', next_due: Date.UTC(2026, 9, 15, 13, 1) },
      'Resumes automatically at 15:01 (5 hour limit reset).',
    ],
    [
      'a pending daemon continuation',
      {
        by: 'daemon',
        window: 'seven_day',
        status: 'pending',
        next_due: Date.UTC(2026, 9, 15, 9, 0),
      },
      'Automatic resume (weekly limit reset). Pending (session busy). Due Thu 15 Oct 11:00, waiting.',
    ],
    [
      'an ended keepalive with one refresh',
      { kind: 'keepalive', status: 'expired', runs: 1 },
      'Schedule expired. Cache keepalive, 1 refresh done.',
    ],
    [
      'a live every schedule',
      {
        next_due: Date.UTC(2026, 9, 15, 11, 0),
        runs: 3,
        max_runs: 30,
        expires_at: now + 29 * 86_400_000,
      },
      'Every 1 h. Next run Thu 15 Oct 13:00. 27 of 30 runs left · 29 days left.',
    ],
  ])('%s', (_name, fields, line) => {
    expect(scheduleBannerLine(rec(fields), now, 'Europe/Berlin')).toBe(line);
  });
});

describe('actions and snooze target', () => {
  it.each([
    ['attention', { resume: true, pause: false }],
    ['running', { resume: false, pause: true }],
    ['expired', { resume: false, pause: false }],
  ])('%s offers %j', (status, actions) => {
    expect(scheduleActions(rec({ status }))).toEqual(actions);
  });

  const now = 1_000_000;
  it.each([
    ['scheduled ahead', { next_due: now + 10 }, undefined, now + 10],
    ['paused', { status: 'paused', next_due: now + 10 }, undefined, undefined],
    ['pending', { status: 'pending', next_due: now + 10 }, undefined, undefined],
    ['in the past', { next_due: now - 10 }, undefined, undefined],
    ['beyond 366 days', { next_due: now + 367 * 86_400_000 }, undefined, undefined],
    ['already snoozed to it', { next_due: now + 10 }, now + 10, undefined],
  ])('%s', (_name, fields, snoozed, target) => {
    const p = pane({ schedules: [{ ...base, ...fields }], snoozed_until: snoozed });
    expect(scheduleSnoozeTarget(readSchedules(p)[0] as PaneSchedule, p, now)).toBe(target);
  });

  it('the menu entry says Scheduled… only for a live schedule', () => {
    const scheduling = { onOpen: vi.fn(), onInspect: vi.fn() };
    const tab = (schedule?: Record<string, unknown>) => ({
      id: 't',
      name: 'T',
      panes: [pane({ schedule })],
    });
    expect(scheduleMenuAction(tab(), scheduling, { x: 0, y: 0 })?.label).toBe('Schedule…');
    expect(scheduleMenuAction(tab(base), scheduling, { x: 0, y: 0 })?.label).toBe('Scheduled…');
    expect(
      scheduleMenuAction(tab({ ...base, status: 'cancelled' }), scheduling, { x: 0, y: 0 })?.label,
    ).toBe('Schedule…');
    expect(scheduleMenuAction(tab(), null, { x: 0, y: 0 })).toBeNull();
  });
});
