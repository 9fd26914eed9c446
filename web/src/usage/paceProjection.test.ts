import { beforeEach, describe, expect, it } from 'vitest';

import { burnRates, formatBurn, recordReading, EMPTY_BURN_HISTORY, appendSample } from './burnRate';
import {
  activityShare,
  appendLimitSample,
  limitRate,
  observedAtMs,
  project,
  projectionFor,
  recordLimits,
  resetLimitSamples,
  trackMarks,
  PROJECTION_STORAGE_KEY,
  type LimitSample,
} from './paceProjection';
import { projectionCaption, tipFor } from './projectionTip';
import { resetCountdown, sanitiseWeeklyNotice, weeklyNotice } from './weeklyNotice';

const T0 = 1_700_000_000_000;
const HOUR = 3_600_000;
const sample = (at: number, usedPct: number, resetsAt = 1_700_100_000): LimitSample => ({
  at,
  usedPct,
  resetsAt,
});

describe('pace ring', () => {
  beforeEach(() => {
    localStorage.clear();
    resetLimitSamples();
  });

  it.each([
    ['41 to 40 is rounding', 41, 40, 0, false],
    ['41 to 35 drops six points', 41, 35, 0, true],
    ['10 to 4 halves', 10, 4, 0, true],
    ['a reset moved by one second', 41, 42, 1, true],
    ['a reset moved back', 41, 42, -1, true],
  ])('%s', (_name, from, to, resetShift, rolls) => {
    const series = [sample(T0, from)];
    const next = appendLimitSample(series, sample(T0 + 60_000, to, 1_700_100_000 + resetShift));
    expect(next.length).toBe(rolls ? 1 : 2);
    expect(next[next.length - 1]?.usedPct).toBe(to);
  });

  it('ignores a re-broadcast observation and keeps samples within a day', () => {
    const series = [sample(T0, 10)];
    expect(appendLimitSample(series, sample(T0, 12))).toBe(series);
    const later = appendLimitSample(series, sample(T0 + 25 * HOUR, 11));
    expect(later).toEqual([sample(T0 + 25 * HOUR, 11)]);
  });

  it('reads seconds and milliseconds as the same moment', () => {
    expect(observedAtMs(1_700_000_000)).toBe(observedAtMs(1_700_000_000_000));
  });

  it('gives no rate, projection or tip from one sample', () => {
    const one = [sample(T0, 30)];
    expect(limitRate(one, T0 + 1000)).toBeNull();
    const window = { used_pct: 30, resets_at: 1_700_100_000 };
    expect(project(window, limitRate(one, T0 + 1000), T0)).toBeNull();
    expect(tipFor(null, null, window, T0, [], {})).toBeNull();
    expect(trackMarks(window, null)).toEqual({ used: 30, projected: 30, warn: false });
  });

  it('measures the slope over the last hour and weights it by activity', () => {
    const series = [sample(T0 - 3 * HOUR, 0), sample(T0 - HOUR / 2, 10), sample(T0, 20)];
    expect(limitRate(series, T0)).toBeCloseTo(20);
    const half = [
      { at: T0 - 600_000, running: true },
      { at: T0 - 300_000, running: false },
    ];
    expect(activityShare(half, T0)).toBeCloseTo(0.5);
    expect(limitRate(series, T0, 'weighted', half)).toBeCloseTo(10);
    expect(limitRate(series, T0, 'weighted', [])).toBeCloseTo(20);
  });

  it.each([
    ['rate 0 with 60% used', 60, 0, '→ 60%', false],
    ['used 100 lands now', 100, 5, 'warn', true],
    ['a slow rate stops at the reset', 10, 1, '→ 20%', false],
  ])('projects %s', (_name, used, rate, label, warn) => {
    const window = { used_pct: used, resets_at: (T0 + 10 * HOUR) / 1000 };
    const p = project(window, rate, T0);
    expect(p?.warn).toBe(warn);
    if (!warn) expect(p?.label).toBe(label);
    else expect(p?.landsAt).toBe(T0);
  });

  it('words a landing before the reset', () => {
    const window = { used_pct: 50, resets_at: (T0 + 10 * HOUR) / 1000 };
    const p = project(window, 10, T0);
    expect(p?.landsAt).toBe(T0 + 5 * HOUR);
    expect(p?.label.startsWith('→ 100% ')).toBe(true);
    expect(projectionCaption(p!, window, T0)).toMatch(/^hits 100% ~.*, 5h 0m before reset$/);
  });

  it('records readings per machine and stores the ring only on change', () => {
    const accounts = {
      claude: {
        observed_at: 1_700_000_000,
        windows: [{ id: 'five_hour', used_pct: 10, resets_at: 1_700_010_000 }],
      },
    };
    const first = recordLimits(accounts, [], T0, 'm1');
    expect(recordLimits(accounts, [], T0 + 5000, 'm1')).toBe(first);
    const moved = {
      claude: {
        ...accounts.claude,
        observed_at: 1_700_001_800,
        windows: [{ id: 'five_hour', used_pct: 15, resets_at: 1_700_010_000 }],
      },
    };
    recordLimits(moved, [], T0 + 1_800_000, 'm1');
    expect(
      projectionFor('claude', 'five_hour', moved.claude.windows[0], T0 + 1_800_000, 'rate', 'm1')
        ?.projectedPct,
    ).toBeCloseTo(15 + 10 * ((1_700_010_000_000 - (T0 + 1_800_000)) / HOUR));
    expect(
      projectionFor('claude', 'five_hour', moved.claude.windows[0], T0, 'rate', 'm2'),
    ).toBeNull();
    expect(Object.keys(JSON.parse(localStorage.getItem(PROJECTION_STORAGE_KEY) ?? '{}'))).toEqual([
      'm1|claude/five_hour',
    ]);
  });

  it('reads the legacy fields when there is no windows list', () => {
    const ring = recordLimits(
      {
        codex: {
          five_hour: { used_pct: 3, resets_at: 9 },
          seven_day: { used_pct: 5, resets_at: 99 },
        },
      },
      [],
      T0,
    );
    expect(Object.keys(ring).sort()).toEqual(['codex/five_hour', 'codex/seven_day']);
  });
});

describe('burn', () => {
  it('shares the window rise by token rate and words it', () => {
    let h = EMPTY_BURN_HISTORY;
    h = recordReading(h, { panes: { a: 0, b: 0 }, windows: { 'claude/five_hour': 10 } }, T0);
    h = recordReading(
      h,
      { panes: { a: 30_000, b: 0, c: 5 }, windows: { 'claude/five_hour': 19 } },
      T0 + HOUR / 2,
    );
    const rows = burnRates(h, ['a', 'b', 'c'], 'claude', 'five_hour');
    expect(formatBurn(rows.a)).toBe('18%/h');
    expect(formatBurn(rows.b)).toBe('0%/h');
    expect(formatBurn(rows.c)).toBe('-');
    expect(formatBurn(burnRates(h, ['a'], 'claude', undefined).a)).toBe('60k/h');
  });

  it('keeps a flat run as two samples and one anchor before the hour', () => {
    let s = appendSample([], { at: 0, value: 1 });
    s = appendSample(s, { at: 1, value: 1 });
    s = appendSample(s, { at: 2, value: 1 });
    expect(s).toEqual([
      { at: 0, value: 1 },
      { at: 2, value: 1 },
    ]);
    s = appendSample(
      [
        { at: 0, value: 1 },
        { at: 10, value: 2 },
        { at: 20, value: 3 },
      ],
      { at: 30, value: 4 },
      15,
    );
    expect(s.map((x) => x.at)).toEqual([10, 20, 30]);
  });
});

describe('weekly notice', () => {
  const now = T0;
  const weekly = (used: number, leftS: number) => ({
    id: 'seven_day',
    window: { used_pct: used, resets_at: now / 1000 + leftS },
  });

  it.each([
    ['14.5 hours left', weekly(45, 14.5 * 3600), {}, 'Resets in 14 h with 55% unused'],
    ['40 minutes left', weekly(45, 40 * 60), {}, 'Resets in 40m with 55% unused'],
    ['too far from the reset', weekly(45, 30 * 3600), {}, null],
    ['too little unused', weekly(70, 3600), {}, null],
    ['turned off', weekly(45, 3600), { enabled: false }, null],
    ['a per-model pool', { ...weekly(45, 3600), id: 'seven_day_opus' }, {}, null],
    [
      'a week-long window by duration',
      { id: 'w', window: { ...weekly(45, 3600).window, duration_mins: 10_080 } },
      {},
      'Resets in 1 h with 55% unused',
    ],
  ])('%s', (_name, row, settings, text) => {
    expect(weeklyNotice(row, null, now, settings)).toBe(text);
  });

  it('is quiet when the projection uses the window up', () => {
    const p = { projectedPct: 70, landsAt: null, label: '', warn: false };
    expect(weeklyNotice(weekly(45, 3600), p, now, {})).toBeNull();
  });

  it.each([0, 200, 2.5, '24'])('stored hours %s fall back to 24', (hours) => {
    expect(sanitiseWeeklyNotice({ hours, percent: 0 })).toEqual({
      enabled: true,
      hours: 24,
      percent: 40,
    });
  });

  it.each([
    [0, 'now'],
    [59, '1m'],
    [3 * 3600 + 120, '3h 2m'],
    [2 * 86_400 + 3 * 3600, '2d 3h'],
  ])('counts down %s seconds as %s', (left, text) => {
    expect(resetCountdown(now / 1000 + left, now)).toBe(text);
  });
});

describe('projection tip', () => {
  it('suggests pausing the session drawing most of the window', () => {
    const window = { used_pct: 40, resets_at: (T0 + 4 * HOUR) / 1000 };
    const p = project(window, 10, T0)!;
    const tip = tipFor(
      p,
      10,
      window,
      T0,
      [
        { paneId: 'a', title: 'fix' },
        { paneId: 'b', title: 'docs' },
      ],
      {
        a: { tokensPerHour: 1, pctPerHour: 8 },
        b: { tokensPerHour: 1, pctPerHour: 2 },
      },
    );
    expect(tip?.body).toBe(
      'Rate over the last 60 min: 10%/h (2 sessions). 60% of the window remains for 4h 0m.',
    );
    expect(tip?.suggestion).toBe('Pause fix to land at ~48%.');
  });
});
