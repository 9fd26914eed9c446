import { useEffect, useState } from 'react';

/** The current time, ticking once a second while `ticking`; a given `now` wins (tests, frames). */
export function useNow(ticking: boolean, given?: number): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!ticking || given !== undefined) return;
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [ticking, given]);
  return given ?? now;
}
