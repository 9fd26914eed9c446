// The strip above a frozen session whose machine dropped: in the flow, not over the content,
// so what was on screen stays readable while the client redials.

import { useEffect, useState } from 'react';
import type { RetrySchedule } from '../../core/reconnectingSocket';

/** Whole seconds until the armed dial, rounded up and never below 0. */
export function secondsUntil(at: number, now: number): number {
  return Math.max(0, Math.ceil((at - now) / 1000));
}

export function reconnectLine(machineName: string, retry: RetrySchedule | null, now: number) {
  const tail =
    retry === null
      ? ' · reconnecting'
      : ` · reconnecting in ${secondsUntil(retry.at, now)}s (attempt ${retry.attempt})`;
  return `Lost ${machineName}${tail}`;
}

export function ReconnectBanner({
  machineName,
  retry,
  onRetryNow,
}: {
  machineName: string;
  retry: RetrySchedule | null;
  onRetryNow: () => void;
}) {
  const [now, setNow] = useState(() => Date.now());
  // The countdown ticks only while a dial is armed.
  useEffect(() => {
    if (retry === null) return undefined;
    const tick = () => setNow(Date.now());
    tick();
    const timer = setInterval(tick, 1000);
    return () => clearInterval(timer);
  }, [retry]);
  return (
    <div role="status" aria-label="Connection lost" className="reconnect-banner">
      <span className="reconnect-spinner" aria-hidden="true" />
      <p className="reconnect-line">{reconnectLine(machineName, retry, now)}</p>
      <p className="reconnect-detail">
        The session is still running on the daemon, nothing is lost, you will catch up on reconnect.
      </p>
      <button type="button" onClick={onRetryNow}>
        Retry now
      </button>
    </div>
  );
}
