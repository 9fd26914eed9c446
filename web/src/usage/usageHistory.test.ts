import { describe, expect, it } from 'vitest';

import { ControlError } from '../core/controlError';
import {
  askDrawing,
  bucketUsage,
  formatShare,
  formatTokens,
  OTHER_KEY,
  parseDrawing,
  parseUsageHistory,
  peerRows,
  todayUsage,
  tokenBreakdown,
  weekBars,
  windowDays,
  zoneNote,
  type UsageRow,
} from './usageHistory';

const row = (over: Partial<UsageRow>): UsageRow => ({
  day: '2026-03-10',
  vendor: 'claude',
  model: 'sonnet',
  input: 0,
  output: 0,
  cache_read: 0,
  cache_write: 0,
  turns: 1,
  ...over,
});

describe('parseUsageHistory', () => {
  const codex = {
    day: '2026-03-10',
    vendor: 'codex',
    input: 1000,
    cache_read: 700,
    cache_write: 200,
  };

  it.each([
    ['without the flag', {}, { input: 100, cache_write: 200, cache_read: 700 }],
    [
      'with the flag',
      { input_excludes_cache: true },
      { input: 1000, cache_write: 200, cache_read: 700 },
    ],
  ])('takes the cache out of Codex input %s', (_name, flags, counts) => {
    const history = parseUsageHistory({ days: [codex], ...flags });
    expect(history?.rows[0]).toMatchObject(counts);
  });

  it('caps the cache parts at the input', () => {
    const history = parseUsageHistory({ days: [{ ...codex, input: 500 }] });
    expect(history?.rows[0]).toMatchObject({ input: 0, cache_write: 200, cache_read: 700 });
  });

  it.each([
    ['a day that does not exist', { day: '2026-02-30', vendor: 'claude' }],
    ['a malformed day', { day: '2026-3-1', vendor: 'claude' }],
    ['no vendor', { day: '2026-03-01', vendor: '' }],
    ['not an object', 'row'],
  ])('drops a row with %s', (_name, bad) => {
    expect(
      parseUsageHistory({ days: [bad, { day: '2028-02-29', vendor: 'claude' }] })?.rows,
    ).toHaveLength(1);
  });

  it('reads counts, cost, profile, today and zone field by field', () => {
    const history = parseUsageHistory({
      days: [
        {
          day: '2026-03-01',
          vendor: 'claude',
          input: 2.6,
          output: -4,
          turns: '3',
          cost_usd: 0.5,
          profile: '',
        },
      ],
      today: '2026-13-01',
      zone: 'Europe/Paris',
    });
    expect(history).toEqual({
      rows: [
        {
          day: '2026-03-01',
          vendor: 'claude',
          model: '',
          input: 3,
          output: 0,
          cache_read: 0,
          cache_write: 0,
          turns: 0,
          cost_usd: 0.5,
        },
      ],
      zone: 'Europe/Paris',
    });
  });

  it.each([[null], [{}], [{ days: {} }]])('says nothing usable for %j', (reply) => {
    expect(parseUsageHistory(reply)).toBeNull();
  });

  it('keeps an empty ledger as an empty week', () => {
    const history = parseUsageHistory({ days: [] });
    expect(history?.rows).toEqual([]);
    expect(bucketUsage(history?.rows ?? [], '2026-03-10')).toEqual([]);
  });
});

describe('days', () => {
  it('counts back on the calendar across a month and a leap day', () => {
    expect(windowDays('2028-03-02', 3)).toEqual([
      { day: '2028-02-29', label: 'Tue' },
      { day: '2028-03-01', label: 'Wed' },
      { day: '2028-03-02', label: 'today' },
    ]);
    expect(windowDays('2026-01-01', 0)).toEqual([{ day: '2026-01-01', label: 'today' }]);
  });

  it.each([
    [undefined, 'UTC', null],
    ['Etc/UTC', 'UTC', null],
    ['Europe/Paris', 'UTC', "Days in Europe/Paris time, the daemon's"],
    ['Mars/Base', 'UTC', "Days in Mars/Base time, the daemon's"],
  ])('zone %s against %s', (daemon, own, note) => {
    expect(zoneNote(daemon, own)).toBe(note);
  });
});

describe('bucketUsage and weekBars', () => {
  it('draws empty days, drops rows outside the window and orders models by use', () => {
    const [week] = bucketUsage(
      [
        row({ day: '2026-03-10', model: 'haiku', input: 10, cost_usd: 0.1 }),
        row({ day: '2026-03-10', model: '', input: 50 }),
        row({ day: '2026-03-08', model: 'sonnet', output: 30, cost_usd: 0.2 }),
        row({ day: '2026-03-03', model: 'opus', output: 999 }),
      ],
      '2026-03-10',
    );
    expect(week?.models).toEqual(['unknown model', 'sonnet', 'haiku']);
    expect(week?.days.map((d) => d.label)).toEqual([
      'Wed',
      'Thu',
      'Fri',
      'Sat',
      'Sun',
      'Mon',
      'today',
    ]);
    expect(week?.days[0]).toMatchObject({ tokens: 0, costUsd: null, slices: [] });
    expect(week?.days[6]).toMatchObject({ tokens: 60, today: true });
    expect(week?.days[6]?.costUsd).toBeCloseTo(0.1);
  });

  it('folds four models into the two busiest and Other', () => {
    const [week] = bucketUsage(
      [
        row({ model: 'a', input: 40 }),
        row({ model: 'b', input: 30 }),
        row({ model: 'c', input: 20 }),
        row({ model: 'd', input: 10, day: '2026-03-09' }),
      ],
      '2026-03-10',
    );
    const bars = weekBars(week!);
    expect(bars.series.map((s) => s.key)).toEqual(['a', 'b', OTHER_KEY]);
    const today = bars.days[6]?.bars;
    expect(today?.map((b) => [b.value, b.heightPct])).toEqual([
      [40, 100],
      [30, 75],
      [20, 50],
    ]);
    expect(bars.days[5]?.bars.map((b) => b.value)).toEqual([0, 0, 10]);
  });

  it('sums today per vendor with a partial price', () => {
    const rows = [
      row({ input: 5, cost_usd: 1 }),
      row({ input: 7 }),
      row({ vendor: 'codex', input: 1 }),
    ];
    expect(todayUsage(rows, 'claude')).toEqual({
      hasRows: true,
      tokens: 12,
      costUsd: 1,
      costComplete: false,
    });
    expect(todayUsage(rows, 'gemini')).toEqual({
      hasRows: false,
      tokens: 0,
      costUsd: null,
      costComplete: false,
    });
  });
});

describe('token breakdown', () => {
  it('adds what came before the breakdown', () => {
    const b = tokenBreakdown(1000, { input: 500, output: 300 });
    expect(b.rows.map((r) => [r.label, r.tokens, r.sharePct])).toEqual([
      ['Input', 500, '50%'],
      ['Output', 300, '30%'],
      ['Before the breakdown was kept', 200, '20%'],
    ]);
  });

  it('uses the larger sum and cuts sub-agents to it', () => {
    const b = tokenBreakdown(1000, {
      input: 1200,
      subagents: { input: 5000 },
      by_model: [{ model: 'a', input: 1000 }, { input: 200 }],
    });
    expect(b.total).toBe(1200);
    expect(b.rows).toHaveLength(1);
    expect(b.sourceRows.map((r) => r.tokens)).toEqual([0, 1200]);
    expect(b.modelRows.map((r) => r.label)).toEqual(['a', 'Unknown model']);
    expect(tokenBreakdown(10, undefined).available).toBe(false);
  });

  it.each([
    [0, 100, '0%'],
    [1, 10_000, '<0.1%'],
    [13, 1000, '1.3%'],
    [20, 1000, '2%'],
    [425, 1000, '43%'],
  ])('%s of %s is %s', (tokens, total, share) => {
    expect(formatShare(tokens, total)).toBe(share);
  });

  it('groups digits', () => {
    expect(formatTokens(1234567.4)).toBe('1,234,567');
  });
});

describe('peer sessions', () => {
  const peer = (request: () => Promise<unknown>) => ({ id: 'b', name: 'box', request });

  it.each([
    [
      'an unknown request type',
      new ControlError('bad_request', 'unknown request type'),
      'unsupported',
    ],
    ['forbidden', new ControlError('forbidden', 'no'), 'unsupported'],
    [
      'another bad request',
      new ControlError('bad_request', 'vendor must be a text'),
      'unreachable',
    ],
    ['a timeout', new ControlError('timeout', 'timed out'), 'unreachable'],
  ])('reads %s as %s', async (_name, error, status) => {
    expect(
      (
        await askDrawing(
          peer(() => Promise.reject(error)),
          'claude',
        )
      ).status,
    ).toBe(status);
  });

  it('reads sessions and words the rows', async () => {
    const answer = await askDrawing(
      peer(() =>
        Promise.resolve({
          sessions: [
            { vendor: 'claude', title: 'fix', workspace: '', tokens: 41_947, cost_usd: 0.153 },
            { vendor: '' },
            { vendor: 'claude', title: 'x'.repeat(300), workspace: 'w' },
          ],
        }),
      ),
      'claude',
    );
    const rows = peerRows(
      [
        { id: 'b', name: 'box' },
        { id: 'c', name: 'cube' },
        { id: 'd', name: 'dune' },
      ],
      { b: answer, d: { status: 'unsupported' } },
    );
    expect(
      rows.map((r) => [r.name.length > 60 ? r.name.length : r.name, r.cost, r.tokens]),
    ).toEqual([
      ['fix · box', '$0.15', '42k'],
      [200 + ' · w · box'.length, '', ''],
      ['cube · checking', '', ''],
    ]);
    expect(parseDrawing({ sessions: 'none' })).toBeNull();
  });
});
