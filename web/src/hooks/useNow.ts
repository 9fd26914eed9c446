import { startTransition, useEffect, useState } from 'react';

/**
 * The wall clock in milliseconds, refreshed every `intervalMs` while `ticking` and still
 * otherwise; a given `now` wins (tests, frames).
 */
export function useNow(ticking: boolean, given?: number, intervalMs = 1000): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!ticking || given !== undefined) return;
    // A tick is drawn as a transition: it joins a state frame being drawn instead of starting it
    // over.
    const timer = setInterval(() => startTransition(() => setNow(Date.now())), intervalMs);
    return () => clearInterval(timer);
  }, [ticking, given, intervalMs]);
  return given ?? now;
}
