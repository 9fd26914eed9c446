// The one clock every babysit surface ticks on: a coarse interval for minute-grained ages and a
// fine one for countdowns, each shared by all its subscribers. The first subscriber starts a
// timer and the last one out stops it, so a list of a hundred pills keeps one timer.

import { useCallback, useState, useSyncExternalStore } from 'react';

export const TICK_MS = 30_000;
export const FINE_TICK_MS = 1_000;

interface Ticker {
  ms: number;
  /** The time of the last tick, or of the first subscriber's arrival. */
  now: number;
  timer: ReturnType<typeof setInterval> | undefined;
  listeners: Set<() => void>;
}

const tickers: Record<'coarse' | 'fine', Ticker> = {
  coarse: { ms: TICK_MS, now: 0, timer: undefined, listeners: new Set() },
  fine: { ms: FINE_TICK_MS, now: 0, timer: undefined, listeners: new Set() },
};

function subscribe(ticker: Ticker, listener: () => void): () => void {
  ticker.listeners.add(listener);
  if (ticker.timer === undefined) {
    ticker.now = Date.now();
    ticker.timer = setInterval(() => {
      ticker.now = Date.now();
      for (const l of ticker.listeners) l();
    }, ticker.ms);
  }
  return () => {
    ticker.listeners.delete(listener);
    if (ticker.listeners.size === 0 && ticker.timer !== undefined) {
      clearInterval(ticker.timer);
      ticker.timer = undefined;
    }
  };
}

/** How many timers run now, for tests. */
export function runningWatchTimers(): number {
  return Object.values(tickers).filter((t) => t.timer !== undefined).length;
}

/**
 * The wall clock, on the fine interval while `fine` is set, else on the coarse one; `active`
 * false subscribes to neither and keeps the time of the first render.
 */
export function useWatchNow(fine = false, active = true): number {
  const [first] = useState(() => Date.now());
  const ticker = fine ? tickers.fine : tickers.coarse;
  const listen = useCallback(
    (onTick: () => void) => (active ? subscribe(ticker, onTick) : () => undefined),
    [ticker, active],
  );
  return useSyncExternalStore(listen, () => (active && ticker.now > 0 ? ticker.now : first));
}
