// The caption and hover tip of a window's projection, with the one session worth pausing.

import type { BurnRow } from './burnRate';
import {
  landingLabel,
  project,
  resetLabel,
  type LimitWindow,
  type Projection,
} from './paceProjection';
import { resetCountdown } from './weeklyNotice';

export interface TipSession {
  paneId: string;
  title: string;
}
export interface ProjectionTip {
  head: string;
  body: string;
  suggestion: string | null;
}

export function projectionCaption(
  projection: Projection,
  window: LimitWindow,
  now: number,
): string {
  if (projection.landsAt === null)
    return `at this rate ${Math.round(projection.projectedPct)}% by reset`;
  return `hits 100% ~${landingLabel(projection.landsAt, now)}, ${resetCountdown(window.resets_at, projection.landsAt)} before reset`;
}

function suggestionFor(
  projection: Projection,
  rate: number,
  window: LimitWindow,
  now: number,
  sessions: readonly TipSession[],
  burns: Readonly<Record<string, BurnRow>>,
): string | null {
  let best: TipSession | null = null;
  let bestShare = 0;
  for (const session of sessions) {
    const share = burns[session.paneId]?.pctPerHour ?? null;
    if (share !== null && share > bestShare) {
      best = session;
      bestShare = share;
    }
  }
  if (best === null) return null;
  const without = project(window, Math.max(0, rate - bestShare), now);
  if (without === null || Math.round(without.projectedPct) >= Math.round(projection.projectedPct))
    return null;
  return `Pause ${best.title} to land at ~${Math.round(without.projectedPct)}%.`;
}

export function projectionTip(
  projection: Projection,
  rate: number,
  window: LimitWindow,
  now: number,
  sessions: readonly TipSession[],
  burns: Readonly<Record<string, BurnRow>>,
): ProjectionTip {
  const n = sessions.length;
  const drawing = n === 0 ? '' : n === 1 ? ' (1 session)' : ` (${n} sessions)`;
  const remains = Math.round(100 - Math.min(100, Math.max(0, window.used_pct)));
  const countdown = resetCountdown(window.resets_at, now);
  const tail =
    countdown === 'now'
      ? `${remains}% of the window remains, and it resets now.`
      : `${remains}% of the window remains for ${countdown}.`;
  return {
    head: `Projection · ${Math.round(projection.projectedPct)}% at ${resetLabel(window.resets_at)}`,
    body: `Rate over the last 60 min: ${Math.round(rate)}%/h${drawing}. ${tail}`,
    suggestion: suggestionFor(projection, rate, window, now, sessions, burns),
  };
}

export function tipFor(
  projection: Projection | null,
  rate: number | null,
  window: LimitWindow | null | undefined,
  now: number,
  sessions: readonly TipSession[],
  burns: Readonly<Record<string, BurnRow>>,
): ProjectionTip | null {
  if (projection === null || rate === null || !window) return null;
  return projectionTip(projection, rate, window, now, sessions, burns);
}
