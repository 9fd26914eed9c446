import { useEffect, useState } from 'react';

/**
 * The wall clock in milliseconds, refreshed every `intervalMs` while `ticking` and still
 * otherwise; a given `now` wins (tests, frames).
 */
export function useNow(ticking: boolean, given?: number, intervalMs = 1000): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!ticking || given !== undefined) return;
    const timer = setInterval(() => setNow(Date.now()), intervalMs);
    return () => clearInterval(timer);
  }, [ticking, given, intervalMs]);
  return given ?? now;
}
