// A wall clock for views that show a moving time (a countdown, an elapsed time).

import { startTransition, useEffect, useState } from 'react';

/**
 * The wall clock, renewed each second only while `active` says so of the time it last read; a
 * stale reading is earlier than the real one, so it never takes an open cache window for closed.
 */
export function useSecondClock(active: (now: number) => boolean): number {
  const [now, setNow] = useState(() => Date.now());
  const ticking = active(now);
  useEffect(() => {
    if (!ticking) return undefined;
    // A tick is drawn as a transition: it joins a state frame being drawn instead of starting it
    // over.
    const timer = setInterval(() => startTransition(() => setNow(Date.now())), 1000);
    return () => clearInterval(timer);
  }, [ticking]);
  return now;
}
