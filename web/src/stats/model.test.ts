import { describe, expect, it } from 'vitest';
import type { UsageRow } from '../usage/usageHistory';
import {
  bucketsFor,
  buildSessionsView,
  buildUsageView,
  columnText,
  LOGIN_PROFILE,
  machineNotes,
  modelSlots,
  niceMax,
  NO_FILTER,
  OTHER_SERIES,
  tokenLabel,
  usdLabel,
} from './model';
import type { MachineStats } from './pieces';

const NOW = Date.UTC(2026, 5, 30, 12);
const TODAY = '2026-06-30';

function row(over: Partial<UsageRow>): UsageRow {
  return {
    day: TODAY,
    vendor: 'claude',
    model: 'm',
    input: 0,
    output: 0,
    cache_read: 0,
    cache_write: 0,
    turns: 1,
    ...over,
  };
}

function machine(id: string, rows: UsageRow[], over: Partial<MachineStats> = {}): MachineStats {
  return {
    id,
    name: id.toUpperCase(),
    online: true,
    asOf: NOW,
    history: { rows, today: TODAY },
    speed: null,
    limits: null,
    sessions: null,
    sessionsRefused: false,
    refused: false,
    failedPieces: [],
    pieceAt: {},
    ...over,
  };
}

describe('usage view', () => {
  it('gives five models three slots of their own and folds the rest into Other', () => {
    const rows = ['a', 'b', 'c', 'd', 'e'].map((model, i) => row({ model, input: 500 - i * 100 }));
    const machines = [machine('m1', rows)];
    expect([...modelSlots(machines)]).toEqual([
      ['a', 1],
      ['b', 2],
      ['c', 3],
      ['d', 4],
      ['e', 4],
    ]);
    const view = buildUsageView(machines, 7, NO_FILTER, NOW);
    expect(view.series.map((s) => [s.label, s.slot])).toEqual([
      ['a', 1],
      ['b', 2],
      ['c', 3],
      ['Other', 4],
    ]);
    expect(view.columns.at(-1)?.series[OTHER_SERIES]).toBe(300);
    // Filtering to a folded model still draws it under Other.
    const only = buildUsageView(machines, 7, { ...NO_FILTER, model: 'e' }, NOW);
    expect(only.series.map((s) => s.label)).toEqual(['Other']);
  });

  it.each([
    [7, 7, 'Tue 30 Jun, so far'],
    [30, 30, 'Tue 30 Jun, so far'],
    [90, 13, 'Week of 24 Jun, so far'],
  ] as const)('%i days give %i columns, the last titled %s', (period, count, title) => {
    const buckets = bucketsFor(period, TODAY);
    expect(buckets).toHaveLength(count);
    expect(buckets.at(-1)?.title).toBe(title);
    expect(buckets.flatMap((b) => b.days)).toHaveLength(period === 90 ? 91 : period);
  });

  it('counts an offline machine only in the stale part, and says as of when', () => {
    const live = machine('m1', [row({ input: 100, cache_read: 40 })]);
    const gone = machine('m2', [row({ input: 900, cost_usd: 2, profile: 'p' })], {
      online: false,
      asOf: NOW - 3_600_000,
    });
    const view = buildUsageView([live, gone], 7, NO_FILTER, NOW);
    const last = view.columns.at(-1)!;
    expect(last.series).toEqual({ m: 100 });
    expect([last.stale, last.total, view.totals.stale, view.totals.newTokens]).toEqual([
      900, 1000, 900, 1000,
    ]);
    expect(view.totals.apiUsd).toBe(2);
    expect(columnText(last, view.series)).toBe(
      "Tue 30 Jun, so far: m 100, From a machine's last answer 900. Total 1K",
    );
    expect(machineNotes([live, gone], 7, TODAY).map((n) => n.kind)).toEqual(['live', 'stale']);
  });

  it('filters rows on the CLI login apart from profile rows, and keeps a null cost unstated', () => {
    const rows = [row({ input: 10, profile: 'p' }), row({ input: 20 })];
    const view = buildUsageView(
      [machine('m1', rows)],
      7,
      { ...NO_FILTER, profile: LOGIN_PROFILE },
      NOW,
    );
    expect(view.totals.newTokens).toBe(20);
    expect([view.totals.apiUsd, view.totals.listUsd]).toEqual([null, null]);
  });

  it('adds sessions per machine and breaks a line at a gap', () => {
    const hour = Math.floor(NOW / 1000 / 3600) * 3600;
    const sessions = (at: number[]) => ({
      series: [{ vendor: 'claude', samples: at.map((a) => ({ at: a, max: 2, mean: 1 })) }],
    });
    const a = machine('a', [], { sessions: sessions([hour - 7200, hour - 3600, hour]) });
    const b = machine('b', [], { sessions: sessions([hour]) });
    const view = buildSessionsView([a, b], 7, NO_FILTER, NOW);
    const line = view.lines[0]!;
    expect(line.segments.map((s) => s.map((p) => p.max))).toEqual([[2, 2, 4]]);
    expect(line.peak).toBe(4);
    const gap = buildSessionsView(
      [machine('a', [], { sessions: sessions([hour - 7200, hour]) })],
      7,
      NO_FILTER,
      NOW,
    );
    expect(gap.lines[0]!.segments).toHaveLength(2);
  });
});

describe('formats', () => {
  it.each([
    [0, 1],
    [0.9, 1],
    [1.2, 1.5],
    [2.6, 3],
    [7, 8],
    [9.5, 10],
    [104, 150],
    [416_000, 500_000],
  ])('niceMax(%d) is %d', (value, nice) => expect(niceMax(value)).toBe(nice));

  it.each([
    [-5, '0'],
    [999, '999'],
    [1_500, '2K'],
    [2_345_678, '2.3M'],
    [123_456_789, '123M'],
    [4_200_000_000, '4.20B'],
  ])('tokenLabel(%d) is %s', (n, text) => expect(tokenLabel(n)).toBe(text));

  it.each([
    [2.5, '$2.50'],
    [12_345.6, '$12,346'],
  ])('usdLabel(%d) is %s', (n, text) => expect(usdLabel(n)).toBe(text));
});
