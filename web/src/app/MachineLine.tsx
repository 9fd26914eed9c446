// The head line of one machine in the page's machine list: the name it is shown under, the marks
// that qualify it, when a dropped one was last heard from, and the control latency of the one in
// view.

import { useEffect, useState } from 'react';
import { relativeLastSeen, type LatencySnapshot } from '../machines/seen';
import { Sparkline } from '../ui/marks/marks';
import '../ui/marks/marks.css';
import './machineLine.css';

export const UNCONFIRMED_LABEL = 'Identity not confirmed';
export const UNCONFIRMED_HINT =
  'This machine answered under a new identity or certificate. Nothing reaches it across machines until the change is confirmed.';
/** How often "last seen" words are brought up to date. */
export const LAST_SEEN_TICK_MS = 30_000;

/** The wall clock, ticking while `running`. */
export function useClock(running: boolean): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!running) return undefined;
    const tick = () => setNow(Date.now());
    const first = window.setTimeout(tick, 0);
    const timer = window.setInterval(tick, LAST_SEEN_TICK_MS);
    return () => {
      window.clearTimeout(first);
      window.clearInterval(timer);
    };
  }, [running]);
  return now;
}

export function latencyWords(latency: LatencySnapshot): string | null {
  if (latency.latest === undefined) return null;
  const latest = `${Math.round(latency.latest.ms)} ms`;
  return latency.p95 === undefined ? latest : `${latest} · p95 ${Math.round(latency.p95)} ms`;
}

export function MachineLine({
  id,
  name,
  unconfirmed,
  lastSeen,
  latency,
}: {
  id: string;
  name: string;
  unconfirmed: boolean;
  /** When a machine that is not connected now was last heard from; none while connected. */
  lastSeen: number | null;
  latency: LatencySnapshot | null;
}) {
  const now = useClock(lastSeen !== null);
  const words = latency === null ? null : latencyWords(latency);
  return (
    <span className="machine-line">
      <span className="machine-line-name" data-testid={`${id}-name`}>
        {name}
      </span>
      {unconfirmed && (
        <span
          className="pill machine-line-mark-warn"
          data-testid={`${id}-unconfirmed`}
          title={UNCONFIRMED_HINT}
        >
          {UNCONFIRMED_LABEL}
        </span>
      )}
      {lastSeen !== null && (
        <span className="machine-line-fact" data-testid={`${id}-last-seen`}>
          Last seen {relativeLastSeen(lastSeen, now)}
        </span>
      )}
      {latency !== null && words !== null && (
        <span data-testid={`${id}-latency`} title="Control round trip, last ten minutes">
          <Sparkline
            className="machine-line-latency"
            values={latency.sparkline}
            width={64}
            label={words}
          />
        </span>
      )}
    </span>
  );
}
