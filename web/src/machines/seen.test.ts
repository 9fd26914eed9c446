import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ConnState } from '../core/reconnectingSocket';
import type { MachineConnState } from './records';
import {
  LAST_SEEN_KEY,
  LATENCY_WINDOW_MS,
  LatencyRing,
  noteDrops,
  readLastSeen,
  readSeenDaemons,
  relativeLastSeen,
  rememberSeenDaemon,
  SEEN_DAEMONS_KEY,
  upsertSeenDaemon,
  useControlLatency,
  useLastSeen,
  type LatencyClocks,
  type LatencyRequester,
} from './seen';

beforeEach(() => localStorage.clear());

describe('seen daemons', () => {
  it('a hello without a build adds nothing; a build replaces the entry whole', () => {
    const map = {
      m1: { version: '1.0.0', revision: 'abc', modified: true as const, observedAt: 1 },
    };
    expect(upsertSeenDaemon(map, 'm1', null, 5)).toBe(map);
    expect(upsertSeenDaemon(map, 'm1', { version: '1.1.0' }, 5)).toEqual({
      m1: { version: '1.1.0', observedAt: 5 },
    });
    expect(
      rememberSeenDaemon('m2', { version: '2.0.0', revision: 'r', modified: true }, 9),
    ).toEqual({
      m2: { version: '2.0.0', revision: 'r', modified: true, observedAt: 9 },
    });
    expect(readSeenDaemons()).toEqual({
      m2: { version: '2.0.0', revision: 'r', modified: true, observedAt: 9 },
    });
  });

  it.each([
    ['observedAt as a text', { m1: { version: '1', observedAt: '5' } }, {}],
    ['an empty version', { m1: { version: '', observedAt: 5 } }, {}],
    [
      'revision as a number',
      { m1: { version: '1', revision: 7, observedAt: 5 } },
      { m1: { version: '1', observedAt: 5 } },
    ],
    [
      'modified other than true',
      { m1: { version: '1', modified: 'yes', observedAt: 5 } },
      { m1: { version: '1', observedAt: 5 } },
    ],
    ['an array', [{ version: '1', observedAt: 5 }], {}],
  ])('reads a stored entry with %s', (_name, stored, want) => {
    localStorage.setItem(SEEN_DAEMONS_KEY, JSON.stringify(stored));
    expect(readSeenDaemons()).toEqual(want);
  });
});

describe('last seen', () => {
  it.each([
    [0, 'just now'],
    [59_999, 'just now'],
    [60_000, '1 minute ago'],
    [5 * 60_000 + 59_999, '5 minutes ago'],
    [3_600_000, '1 hour ago'],
    [7_200_000, '2 hours ago'],
    [86_400_000, '1 day ago'],
    [10 * 86_400_000, '10 days ago'],
    [-5_000, 'just now'],
  ])('%d ms ago reads "%s"', (ago, want) => {
    expect(relativeLastSeen(1_000_000_000 - ago, 1_000_000_000)).toBe(want);
  });

  it('stamps every machine that dropped in one change with one time, and nothing else', () => {
    const previous: Record<string, MachineConnState> = {
      a: 'connected',
      b: 'connected',
      c: 'connecting',
      d: 'disconnected',
      e: 'connected',
    };
    const next: Record<string, MachineConnState> = {
      a: 'disconnected',
      c: 'disconnected',
      d: 'disconnected',
      e: 'connected',
    };
    const map = { d: 5 };
    expect(noteDrops(map, previous, next, 100)).toEqual({ a: 100, b: 100, d: 5 });
    expect(noteDrops(map, next, next, 200)).toBe(map);
  });

  it('useLastSeen reads storage first, stores what dropped, and ignores an unreadable value', () => {
    localStorage.setItem(LAST_SEEN_KEY, '{"old":12,"bad":"x"}');
    expect(readLastSeen()).toEqual({ old: 12 });
    const now = vi.fn(() => 500);
    const { result, rerender } = renderHook(({ states }) => useLastSeen(states, now), {
      initialProps: { states: { m1: 'connected' } as Record<string, MachineConnState> },
    });
    expect(result.current).toEqual({ old: 12 });
    // A new object with the same states is no change.
    rerender({ states: { m1: 'connected' } });
    rerender({ states: { m1: 'disconnected' } });
    expect(result.current).toEqual({ old: 12, m1: 500 });
    expect(JSON.parse(localStorage.getItem(LAST_SEEN_KEY)!)).toEqual({ old: 12, m1: 500 });
    expect(now).toHaveBeenCalledTimes(1);
  });
});

describe('latency ring', () => {
  it('p95 is the nearest rank; one sample is itself; 1 to 20 gives 19', () => {
    const one = new LatencyRing();
    expect(one.snapshot()).toEqual({ sparkline: [] });
    one.push(1, 7);
    expect(one.p95()).toBe(7);
    const twenty = new LatencyRing();
    for (const ms of [20, 3, 1, 19, 2, 18, 4, 17, 5, 16, 6, 15, 7, 14, 8, 13, 9, 12, 10, 11])
      twenty.push(100, ms);
    expect(twenty.p95()).toBe(19);
    expect(twenty.latest()).toEqual({ at: 100, ms: 11 });
  });

  it('a sample exactly ten minutes old is gone, one a millisecond younger stays', () => {
    const ring = new LatencyRing();
    ring.push(0, 5);
    ring.push(1, 6);
    ring.push(LATENCY_WINDOW_MS, 7);
    expect(ring.sparkline()).toEqual([6, 7]);
  });
});

describe('useControlLatency', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const clocks: LatencyClocks = {
    now: () => Date.now(),
    setTimer: (cb, ms) => setTimeout(cb, ms) as unknown as number,
    clearTimer: (h) => clearTimeout(h),
  };

  /** A ping whose answers the test releases; records when each was sent. */
  function pinger() {
    const pending: { at: number; answer: () => void; fail: () => void }[] = [];
    const request: LatencyRequester = () =>
      new Promise((resolve, reject) => {
        pending.push({
          at: Date.now(),
          answer: () => resolve({}),
          fail: () => reject(new Error('timeout')),
        });
      });
    return { request, pending };
  }

  it('measures at once, then every interval, one ping out at a time, silently dropping failures', async () => {
    const { request, pending } = pinger();
    const { result } = renderHook(() =>
      useControlLatency(request, 'connected', 'm1', 5_000, clocks),
    );
    expect(result.current).toBeNull();
    expect(pending).toHaveLength(1);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(30);
      pending[0]!.answer();
    });
    expect(result.current?.latest).toEqual({ at: Date.now(), ms: 30 });
    // A ping slower than the interval: the ticks while it is out send nothing.
    await act(() => vi.advanceTimersByTimeAsync(4_970));
    expect(pending).toHaveLength(2);
    await act(() => vi.advanceTimersByTimeAsync(12_000));
    expect(pending).toHaveLength(2);
    await act(async () => pending[1]!.fail());
    await act(() => vi.advanceTimersByTimeAsync(3_000));
    expect(pending).toHaveLength(3);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(10);
      pending[2]!.answer();
    });
    expect(result.current?.sparkline).toEqual([30, 10]);
  });

  it('stops on any other state, keeps each machine ring across switches, and drops a late answer', async () => {
    const { request, pending } = pinger();
    const { result, rerender } = renderHook(
      ({ conn, id }: { conn: ConnState; id: string }) =>
        useControlLatency(request, conn, id, 5_000, clocks),
      { initialProps: { conn: 'connected' as ConnState, id: 'm1' } },
    );
    await act(async () => pending[0]!.answer());
    expect(result.current?.sparkline).toEqual([0]);
    rerender({ conn: 'connected', id: 'm2' });
    expect(result.current).toBeNull();
    expect(pending).toHaveLength(2);
    rerender({ conn: 'reconnecting', id: 'm2' });
    await act(async () => pending[1]!.answer());
    await act(() => vi.advanceTimersByTimeAsync(20_000));
    expect(pending).toHaveLength(2);
    expect(result.current).toBeNull();
    rerender({ conn: 'connected', id: 'm1' });
    expect(result.current?.sparkline).toEqual([0]);
    expect(pending).toHaveLength(3);
  });

  it('runs nothing without a request function or a machine', () => {
    const { request, pending } = pinger();
    renderHook(() => useControlLatency(null, 'connected', 'm1', 5_000, clocks));
    renderHook(() => useControlLatency(request, 'connected', '', 5_000, clocks));
    expect(pending).toHaveLength(0);
  });
});
