import { act, renderHook } from '@testing-library/react';
import type { Pane, Tab } from '../core/types/machineState';
import {
  boostSessionOfTab,
  effectivePriority,
  MAX_TIMEOUT_MS,
  useBoostClock,
  type BoostSession,
  type BoostSettings,
} from './boost';
import type { PanePriority } from './priority';

const E = 1_800_000_000; // the cache expiry, unix seconds
const THRESHOLDS = { amberPercent: 20, rosePercent: 10 };
const ON: BoostSettings = {
  priorityBoost: true,
  priorityBoostThreshold: 'rose',
  priorityBoostCeiling: 'urgent',
};
const idle: BoostSession = {
  vendor: 'claude',
  state: 'idle',
  cacheExpiresAt: E,
  estimated: false,
  parked: false,
  settled: false,
  snoozed: false,
  held: false,
};

const at = (
  nowMs: number,
  saved: PanePriority | null = 'low',
  session: Partial<BoostSession> = {},
  settings: Partial<BoostSettings> = {},
  windowSeconds = 300,
) =>
  effectivePriority({
    saved,
    session: { ...idle, ...session },
    nowMs,
    windowSeconds,
    thresholds: THRESHOLDS,
    settings: { ...ON, ...settings },
  });

describe('effectivePriority', () => {
  it('boosts from the first instant the countdown reads below the threshold to the first it reads zero', () => {
    const before = at(E * 1000 - 30_000);
    expect(before).toEqual({
      level: 'low',
      saved: 'low',
      boosted: false,
      nextCrossingMs: E * 1000 - 29_999,
    });
    const during = at(E * 1000 - 29_999);
    expect(during).toMatchObject({
      level: 'urgent',
      saved: 'low',
      boosted: true,
      nextCrossingMs: E * 1000 - 999,
    });
    expect(during.reason).toBe(
      'Urgent until the prompt cache is refreshed or expires (0:29 left). Saved priority: Low.',
    );
    expect(at(E * 1000 - 999)).toEqual({ level: 'low', saved: 'low', boosted: false });
    // Amber on a one-hour window starts at 720 s left.
    expect(
      at(E * 1000 - 720_000, 'low', {}, { priorityBoostThreshold: 'amber' }, 3600).boosted,
    ).toBe(false);
    expect(
      at(E * 1000 - 719_999, 'low', {}, { priorityBoostThreshold: 'amber' }, 3600).boosted,
    ).toBe(true);
  });

  it.each<
    [
      string,
      PanePriority | null,
      Partial<BoostSession>,
      Partial<BoostSettings>,
      PanePriority | null,
    ]
  >([
    ['saved at the ceiling', 'urgent', {}, {}, 'urgent'],
    ['saved high under a high ceiling', 'high', {}, { priorityBoostCeiling: 'high' }, 'high'],
    ['saved urgent under a high ceiling', 'urgent', {}, { priorityBoostCeiling: 'high' }, 'urgent'],
    ['a running turn', 'low', { state: 'running' }, {}, 'low'],
    ['an exited session', 'low', { state: 'exited' }, {}, 'low'],
    ['a parked one', 'low', { parked: true }, {}, 'low'],
    ['a settled one', 'low', { settled: true }, {}, 'low'],
    ['a snoozed one', 'low', { snoozed: true }, {}, 'low'],
    ['one held on sub-sessions', 'low', { held: true }, {}, 'low'],
    ['a Codex session', 'low', { vendor: 'codex' }, {}, 'low'],
    ['no known expiry', 'low', { cacheExpiresAt: undefined }, {}, 'low'],
    ['the boost switched off', 'low', {}, { priorityBoost: false }, 'low'],
  ])('is never boosted for %s, and asks for no timer', (_, saved, session, settings, level) => {
    expect(at(E * 1000 - 10_000, saved, session, settings)).toEqual({
      level,
      saved,
      boosted: false,
    });
  });

  it('raises medium to a high ceiling; an unprioritized or estimated session says so in its reason', () => {
    expect(at(E * 1000 - 10_000, 'medium', {}, { priorityBoostCeiling: 'high' }).level).toBe(
      'high',
    );
    const none = at(E * 1000 - 65_000, null, { estimated: true }, {}, 3600);
    expect(none.level).toBe('urgent');
    expect(none.reason).toBe(
      'Urgent until the prompt cache is refreshed or expires (1:05 left, estimated). Saved priority: none.',
    );
    expect(at(E * 1000, null)).toEqual({ level: null, saved: null, boosted: false });
  });
});

describe('boostSessionOfTab', () => {
  const agent = (extra: Partial<Pane> = {}, block: Record<string, unknown> = {}): Pane =>
    ({
      id: 'p',
      kind: 'agent',
      title: 'claude',
      status: 'running',
      agent: {
        vendor: 'claude',
        turn: 'idle',
        cache_expires_at: E,
        cache_source: 'estimate',
        ...block,
      },
      settled: false,
      snoozed_until: 0,
      ...extra,
    }) as Pane;
  const tab = (...panes: Pane[]): Tab => ({ id: 't', name: 't', panes });

  it.each<[string, Tab, Partial<BoostSession>]>([
    ['an idle agent', tab(agent()), { state: 'idle', cacheExpiresAt: E, estimated: true }],
    ['a permission prompt', tab(agent({}, { turn: 'awaiting_permission' })), { state: 'waiting' }],
    ['a running turn', tab(agent({}, { turn: 'running' })), { state: 'running' }],
    ['an exited pane', tab(agent({ status: 'exited' })), { state: 'exited' }],
    ['a parked agent', tab(agent({ parked: true })), { parked: true }],
    ['a settled tab', tab(agent({ settled: true })), { settled: true, snoozed: false }],
    [
      'a snoozed tab',
      tab(agent({ settled: true, snoozed_until: E })),
      { settled: true, snoozed: true },
    ],
    [
      'a parent held on a running sub-session',
      tab(
        agent({ awaiting: { state: 'holding', children: [{ pane_id: 'c', status: 'running' }] } }),
      ),
      { held: true },
    ],
    [
      'a parent whose hold is only ready for it',
      tab(agent({ awaiting: { state: 'holding', children: [{ pane_id: 'c', status: 'done' }] } })),
      { held: false },
    ],
    [
      'a terminal first',
      tab({ id: 'x', kind: 'terminal', title: 'sh', status: 'running' } as Pane),
      { vendor: '' },
    ],
  ])('reads %s', (_, input, expected) => {
    expect(boostSessionOfTab(input)).toMatchObject(expected);
  });
});

describe('useBoostClock', () => {
  afterEach(() => vi.useRealTimers());

  it('wakes just past the earliest crossing, arms a clamped timer again, and sets none without one', () => {
    vi.useFakeTimers({ now: 1_000_000 });
    const far = 1_000_000 + 30 * 24 * 3600 * 1000;
    const { result, rerender } = renderHook(({ crossings }) => useBoostClock(() => crossings), {
      initialProps: { crossings: [undefined, 1_005_000, far] as (number | undefined)[] },
    });
    expect(result.current).toBe(1_000_000);
    act(() => vi.advanceTimersByTime(5_000));
    expect(result.current).toBe(1_000_000);
    act(() => vi.advanceTimersByTime(1));
    expect(result.current).toBe(1_005_001);
    // Only the far crossing is left: the longest timer fires short of it and arms again.
    act(() => vi.advanceTimersByTime(MAX_TIMEOUT_MS));
    expect(result.current).toBe(1_005_001 + MAX_TIMEOUT_MS);
    expect(vi.getTimerCount()).toBe(1);
    rerender({ crossings: [undefined] });
    expect(vi.getTimerCount()).toBe(0);
  });
});
