import { inTimeZone } from '../testing/timeZone';
import { parsePicker } from '../ui/sessionActions/snooze';
import { readScheduleRecord, type PaneSchedule } from './schedule';
import {
  defaultOnceAt,
  everyOptions,
  initialForm,
  scheduleParams,
  validateScheduleForm,
  type ScheduleForm,
} from './scheduleForm';

inTimeZone('Europe/Berlin');

const now = new Date(2026, 5, 10, 12, 0).getTime();
const form = (extra: Partial<ScheduleForm>): ScheduleForm => ({
  ...initialForm(now, undefined, false),
  instruction: 'Check CI',
  ...extra,
});
const existing = (extra: Record<string, unknown>) =>
  readScheduleRecord({
    id: 's1',
    kind: 'every',
    instruction: 'Check CI',
    status: 'scheduled',
    every_s: 7200,
    started_at: now,
    max_runs: 12,
    ...extra,
  }) as PaneSchedule;

describe('the once default', () => {
  it('is an hour ahead on an ordinary day', () => {
    expect(defaultOnceAt(now)).toBe('2026-06-10T13:00');
  });

  it('in the hour the clocks go back it lands on a value that reads back', () => {
    // 25 Oct 2026, 02:30 CEST: an hour later is 02:30 CET, a value that reads back an hour early.
    const before = Date.UTC(2026, 9, 25, 0, 30);
    const value = defaultOnceAt(before);
    const at = parsePicker(value);
    expect(at).toBeGreaterThan(before);
    expect(value).toBe('2026-10-25T03:00');
  });
});

describe('checks', () => {
  it.each([
    ['an empty instruction', { instruction: '   ' }, 'Write what the session should do.'],
    [
      'an emoji counts as one',
      { instruction: '😀'.repeat(2001) },
      'The instruction is too long: 2001 of 2000 characters.',
    ],
    ['2000 emoji pass', { instruction: '😀'.repeat(2000), kind: 'every' as const }, undefined],
    ['a picker value with seconds', { onceAt: '2026-06-10T14:00:30' }, 'Pick a date and time.'],
    ['too soon', { onceAt: '2026-06-10T12:00' }, 'Pick a time at least a minute from now.'],
    ['too far', { onceAt: '2027-06-12T12:00' }, 'Pick a time within a year.'],
    [
      'a short gap',
      { kind: 'every' as const, everyS: 600 },
      'Pick a gap from 15 minutes to 30 days.',
    ],
    ['a bad clock', { kind: 'daily' as const, dailyAt: '24:00' }, 'Pick a time of day.'],
    [
      'runs out of range',
      { kind: 'every' as const, maxRuns: '101' },
      'Max runs must be a whole number from 1 to 100.',
    ],
    [
      'days out of range',
      { kind: 'every' as const, maxDays: '31' },
      'Max days must be a whole number from 1 to 30.',
    ],
    [
      'hours out of range',
      { kind: 'every' as const, maxDays: '721', limitUnit: 'hours' as const },
      'Max hours must be a whole number from 1 to 720.',
    ],
    [
      'a keepalive out of range',
      { kind: 'keepalive' as const, keepaliveS: 20_000, instruction: '' },
      'Pick a duration from 15 minutes to 5 hours.',
    ],
    [
      'a keepalive needs no instruction',
      { kind: 'keepalive' as const, instruction: '' },
      undefined,
    ],
  ])('%s', (_name, extra, message) => {
    expect(validateScheduleForm(form(extra), now)).toBe(message);
  });
});

describe('parameters', () => {
  it('a keepalive sends only its three fields', () => {
    expect(
      scheduleParams('p1', form({ kind: 'keepalive', keepaliveS: 1800 }), 'Europe/Berlin'),
    ).toEqual({
      pane_id: 'p1',
      kind: 'keepalive',
      duration_s: 1800,
    });
  });

  it.each([
    ['36 hours stays in hours', 36, 'hours', '36', 36],
    ['48 hours opens as two days', 48, 'days', '2', 48],
  ])('%s', (_name, hours, unit, shown, sent) => {
    const edit = initialForm(now, existing({ expires_at: now + hours * 3_600_000 }), false);
    expect(edit).toMatchObject({ kind: 'every', everyS: 7200, limitUnit: unit, maxDays: shown });
    expect(scheduleParams('p1', edit, 'Europe/Berlin')).toMatchObject({
      max_hours: sent,
      max_runs: 12,
      every_s: 7200,
      zone: 'Europe/Berlin',
    });
  });

  it('a daily schedule sends its weekdays ascending, and none for every day', () => {
    expect(scheduleParams('p1', form({ kind: 'daily', weekdays: [5, 1] }), '')).toEqual({
      pane_id: 'p1',
      kind: 'daily',
      instruction: 'Check CI',
      at: '09:00',
      weekdays: [1, 5],
      max_runs: 30,
      max_hours: 720,
    });
    expect(
      scheduleParams('p1', form({ kind: 'daily', weekdays: [1, 2, 3, 4, 5, 6, 7] }), ''),
    ).not.toHaveProperty('weekdays');
  });

  it('a once schedule sends its moment and no limits', () => {
    const params = scheduleParams('p1', form({ onceAt: '2026-06-10T15:30' }), 'Europe/Berlin');
    expect(params).toEqual({
      pane_id: 'p1',
      kind: 'once',
      instruction: 'Check CI',
      at_ms: new Date(2026, 5, 10, 15, 30).getTime(),
      zone: 'Europe/Berlin',
    });
  });

  it('an odd current gap is offered in its place', () => {
    expect(everyOptions(5400).map((o) => o.label)).toContain('90 min');
    expect(everyOptions(60).map((o) => o.value)).not.toContain(60);
  });
});
