// How long the login usage's Refresh stays disabled after a check. The daemon stamps `checked_at`
// on its own clock; a daemon clock ahead of this one would keep Refresh disabled for the whole
// skew, so the wait is also capped at 60 s from when this client first saw that `checked_at`.

import { useEffect, useState } from 'react';

export const REFRESH_WAIT_MS = 60_000;

/**
 * Milliseconds until Refresh enables: 60 s after `checkedAt` (unix seconds, the daemon's clock),
 * but at most 60 s after `firstSeenAt` (this client's clock, ms). 0 once it may refresh.
 */
export function refreshWaitMs(
  checkedAt: number | undefined,
  now: number,
  firstSeenAt: number = now,
): number {
  if (checkedAt === undefined || !Number.isFinite(checkedAt)) return 0;
  const byDaemon = checkedAt * 1000 + REFRESH_WAIT_MS - now;
  const bySight = firstSeenAt + REFRESH_WAIT_MS - now;
  return Math.max(0, Math.min(byDaemon, bySight));
}

interface Held {
  checkedAt: number | undefined;
  seenAt: number;
  now: number;
}

/**
 * Whether Refresh still waits for `checkedAt`; enables itself by a timer without waiting for
 * another change. A new `checkedAt` starts its own wait from the moment it is first seen.
 */
export function useRefreshWait(checkedAt: number | undefined, clock: () => number = Date.now) {
  const [held, setHeld] = useState<Held>(() => {
    const t = clock();
    return { checkedAt, seenAt: t, now: t };
  });
  let current = held;
  if (held.checkedAt !== checkedAt) {
    const t = clock();
    current = { checkedAt, seenAt: t, now: t };
    setHeld(current);
  }
  const wait = refreshWaitMs(current.checkedAt, current.now, current.seenAt);
  useEffect(() => {
    if (wait <= 0) return undefined;
    const timer = setTimeout(() => setHeld((h) => ({ ...h, now: clock() })), wait);
    return () => clearTimeout(timer);
  }, [wait, clock]);
  return wait > 0;
}
