import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { refreshWaitMs, useRefreshWait } from './loginUsageWait';

const NOW = Date.UTC(2026, 11, 19, 12, 0, 0);
const s = (ms: number) => ms / 1000;

describe('refreshWaitMs', () => {
  it.each([
    ['checked just now on an honest clock', s(NOW), NOW, NOW, 60_000],
    ['checked 45 s ago', s(NOW - 45_000), NOW, NOW - 45_000, 15_000],
    ['checked 2 minutes ago', s(NOW - 120_000), NOW, NOW - 120_000, 0],
    // A daemon clock 10 minutes ahead: 60 s from first sight, not 11 minutes.
    ['a daemon clock 10 min ahead, just seen', s(NOW + 600_000), NOW, NOW, 60_000],
    ['a daemon clock 10 min ahead, seen 59 s ago', s(NOW + 600_000), NOW, NOW - 59_000, 1_000],
    ['a daemon clock 10 min ahead, seen 60 s ago', s(NOW + 600_000), NOW, NOW - 60_000, 0],
    // A daemon clock behind: its own 60 s already passed.
    ['a daemon clock 5 min behind', s(NOW - 300_000), NOW, NOW, 0],
    ['never checked', undefined, NOW, NOW, 0],
    ['a checked_at that is not a number', Number.NaN, NOW, NOW, 0],
  ])('%s', (_name, checkedAt, now, seen, wait) => {
    expect(refreshWaitMs(checkedAt, now, seen)).toBe(wait);
  });
});

describe('useRefreshWait', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(NOW);
  });
  afterEach(() => vi.useRealTimers());

  it('enables by itself 60 s after first sight when the daemon clock is ahead', () => {
    const { result } = renderHook(({ at }) => useRefreshWait(at), {
      initialProps: { at: s(NOW + 600_000) as number | undefined },
    });
    expect(result.current).toBe(true);
    act(() => vi.advanceTimersByTime(59_999));
    expect(result.current).toBe(true);
    act(() => vi.advanceTimersByTime(1));
    expect(result.current).toBe(false);
  });

  it('a new check starts its own wait from when it is seen', () => {
    const { result, rerender } = renderHook(({ at }) => useRefreshWait(at), {
      initialProps: { at: s(NOW - 30_000) as number | undefined },
    });
    expect(result.current).toBe(true);
    act(() => vi.advanceTimersByTime(30_000));
    expect(result.current).toBe(false);
    rerender({ at: s(Date.now()) });
    expect(result.current).toBe(true);
    act(() => vi.advanceTimersByTime(60_000));
    expect(result.current).toBe(false);
  });
});
