// The priority boost: while a Claude session's prompt cache is in its last stage, the session
// shows and sorts at a chosen ceiling so the person answers it before the cache is lost. The
// boost never writes anything: the saved priority stays, and the boost stops applying once its
// conditions do. Each answer carries the next moment it can change by itself, so a row or a list
// wakes once at that moment instead of ticking every second.

import { useEffect, useMemo, useState } from 'react';
import type { Tab } from '../core/types/machineState';
import { cacheCountdown, cacheSecondsLeft, thresholdSeconds, useCacheWindowSeconds } from './hud';
import { usePreferences, type CacheThresholds } from '../settings/preferences';
import {
  priorityLabel,
  priorityRank,
  sessionPriority,
  type BoostCeiling,
  type BoostThreshold,
  type PanePriority,
} from './priority';
import { waitsOnSubSessions } from './awaits';
import { isSettled } from './settle';
import { waitsForPerson } from './waits';

export interface BoostSettings {
  priorityBoost: boolean;
  priorityBoostThreshold: BoostThreshold;
  priorityBoostCeiling: BoostCeiling;
}

export interface BoostSession {
  vendor: string;
  state: 'idle' | 'waiting' | 'running' | 'exited';
  /** Unix seconds, when known. */
  cacheExpiresAt?: number;
  estimated: boolean;
  parked: boolean;
  settled: boolean;
  snoozed: boolean;
  /** Held on sub-sessions that have not resolved. */
  held: boolean;
}

export interface EffectivePriority {
  /** What to draw and sort by. */
  level: PanePriority | null;
  saved: PanePriority | null;
  boosted: boolean;
  /** The pill's tooltip while boosted. */
  reason?: string;
  /** The next moment (ms) the answer can change by itself. */
  nextCrossingMs?: number;
}

/** The longest timer a browser keeps: 2^31 − 1 ms, about 24.8 days. */
export const MAX_TIMEOUT_MS = 2_147_483_647;

/** The seconds left at which the boost starts: the amber or rose edge of the window. */
export function boostSeconds(
  threshold: BoostThreshold,
  thresholds: CacheThresholds,
  windowSeconds: number,
): number {
  return thresholdSeconds(thresholds, windowSeconds)[threshold];
}

export function effectivePriority({
  saved,
  session,
  nowMs,
  windowSeconds,
  thresholds,
  settings,
}: {
  saved: PanePriority | null;
  session: BoostSession;
  nowMs: number;
  windowSeconds: number;
  thresholds: CacheThresholds;
  settings: BoostSettings;
}): EffectivePriority {
  const plain: EffectivePriority = { level: saved, saved, boosted: false };
  const ceiling = settings.priorityBoostCeiling;
  const eligible =
    session.vendor === 'claude' &&
    (session.state === 'idle' || session.state === 'waiting') &&
    !session.parked &&
    !session.settled &&
    !session.snoozed &&
    !session.held;
  if (!settings.priorityBoost || !eligible || priorityRank(saved) <= priorityRank(ceiling))
    return plain;
  const expires = session.cacheExpiresAt;
  if (expires === undefined || !Number.isFinite(expires)) return plain;
  if (cacheSecondsLeft(expires, nowMs) === null) return plain;
  // The countdown reads whole seconds: the boost starts at the first instant it reads below the
  // threshold and ends at the first instant it reads zero.
  const threshold = boostSeconds(settings.priorityBoostThreshold, thresholds, windowSeconds);
  const start = expires * 1000 - Math.ceil(threshold) * 1000 + 1;
  const end = expires * 1000 - 999;
  if (nowMs < start) return { ...plain, nextCrossingMs: start };
  const left = cacheCountdown(expires, nowMs) ?? '0:00';
  const reason =
    `${priorityLabel(ceiling)} until the prompt cache is refreshed or expires (${left} left` +
    `${session.estimated ? ', estimated' : ''}). Saved priority: ` +
    `${saved === null ? 'none' : priorityLabel(saved)}.`;
  return { level: ceiling, saved, boosted: true, reason, nextCrossingMs: end };
}

/** What the boost reads off a session row; the first pane carries the session. */
export function boostSessionOfTab(tab: Tab): BoostSession {
  const pane = tab.panes[0];
  const agent = pane?.agent;
  const settled = isSettled(tab);
  let state: BoostSession['state'] = 'idle';
  if (pane?.status === 'exited') state = 'exited';
  else if (agent?.turn === 'running') state = 'running';
  else if (waitsForPerson(agent)) state = 'waiting';
  const wakes = tab.panes
    .map((p) => p.snoozed_until)
    .filter((t): t is number => typeof t === 'number' && Number.isFinite(t));
  const session: BoostSession = {
    vendor: agent?.vendor ?? '',
    state,
    estimated: agent?.cache_source === 'estimate',
    parked: pane?.kind === 'agent' && pane.parked === true,
    settled,
    snoozed: settled && wakes.length > 0 && Math.min(...wakes) > 0,
    held: waitsOnSubSessions(tab),
  };
  const expires = agent?.cache_expires_at;
  if (typeof expires === 'number' && Number.isFinite(expires)) session.cacheExpiresAt = expires;
  return session;
}

export interface BoostContext {
  windowSeconds: number;
  thresholds: CacheThresholds;
  settings: BoostSettings;
}

interface HeldBoost {
  nowMs: number;
  context: BoostContext;
  value: EffectivePriority;
}

/**
 * The last answers per tab, newest first: a frame of one machine leaves the other machines' tabs
 * as they were, and every list asks of each tab at the same clock reading, so most asks are met
 * here. Three are kept: the Active list, the project tree and a drawn row each read a clock.
 */
const heldBoosts = new WeakMap<Tab, HeldBoost[]>();
const HELD_PER_TAB = 3;

/** Two readings of the boost settings alike; each list and row reads its own. */
function sameContext(a: BoostContext, b: BoostContext): boolean {
  return (
    a === b ||
    (a.windowSeconds === b.windowSeconds &&
      a.thresholds.amberPercent === b.thresholds.amberPercent &&
      a.thresholds.rosePercent === b.thresholds.rosePercent &&
      a.settings.priorityBoost === b.settings.priorityBoost &&
      a.settings.priorityBoostThreshold === b.settings.priorityBoostThreshold &&
      a.settings.priorityBoostCeiling === b.settings.priorityBoostCeiling)
  );
}

/** The effective priority of a tab at `nowMs`; an unchanged tab asked again is answered as before. */
export function tabBoost(tab: Tab, nowMs: number, context: BoostContext): EffectivePriority {
  const held = heldBoosts.get(tab);
  const hit = held?.find((h) => h.nowMs === nowMs && sameContext(h.context, context));
  if (hit !== undefined) return hit.value;
  const value = effectivePriority({
    saved: sessionPriority(tab),
    session: boostSessionOfTab(tab),
    nowMs,
    ...context,
  });
  heldBoosts.set(tab, [{ nowMs, context, value }, ...(held ?? [])].slice(0, HELD_PER_TAB));
  return value;
}

/** The level a tab sorts by, boosted or saved. */
export function boostedLevel(tab: Tab, nowMs: number, context: BoostContext): PanePriority | null {
  return tabBoost(tab, nowMs, context).level;
}

/** The next moment a tab's boosted level can change by itself, or none. */
export function boostCrossing(tab: Tab, context: BoostContext, nowMs: number): number | undefined {
  return tabBoost(tab, nowMs, context).nextCrossingMs;
}

/**
 * The delay of a timer waking just past `crossing`, at least 1 ms and clamped to what a timer
 * holds; none without a crossing.
 */
export function wakeDelay(crossing: number | undefined, nowMs: number): number | null {
  if (crossing === undefined || !Number.isFinite(crossing)) return null;
  return Math.min(Math.max(1, crossing - nowMs + 1), MAX_TIMEOUT_MS);
}

/**
 * The wall clock, moved on once the earliest crossing after it has passed; no timer when there
 * is none. `crossingsAt` answers the crossings as they stand at a clock reading. The tick is part
 * of the timer's own inputs, so a timer that fired early or was clamped arms again instead of
 * leaving the boost stuck until something else draws the row.
 */
export function useBoostClock(
  crossingsAt: (nowMs: number) => readonly (number | undefined)[],
): number {
  const [clock, setClock] = useState(() => ({ now: Date.now(), tick: 0 }));
  // Read again only when the crossings or the clock changed: a caller that keeps `crossingsAt`
  // (a list of thousands of sessions) is not walked on each of its drawings.
  const earliest = useMemo(() => {
    let first: number | undefined;
    for (const c of crossingsAt(clock.now))
      if (c !== undefined && c > clock.now && (first === undefined || c < first)) first = c;
    return first;
  }, [crossingsAt, clock.now]);
  useEffect(() => {
    const delay = wakeDelay(earliest, Date.now());
    if (delay === null) return;
    const timer = setTimeout(() => setClock((c) => ({ now: Date.now(), tick: c.tick + 1 })), delay);
    return () => clearTimeout(timer);
  }, [earliest, clock.tick]);
  return clock.now;
}

/** The boost settings in force: the preferences and the cache window of the session's machine. */
export function useBoostSettings(): BoostContext {
  const p = usePreferences();
  const windowSeconds = useCacheWindowSeconds();
  const { amberPercent, rosePercent, priorityBoost, priorityBoostThreshold, priorityBoostCeiling } =
    p;
  return useMemo(
    () => ({
      windowSeconds,
      thresholds: { amberPercent, rosePercent },
      settings: { priorityBoost, priorityBoostThreshold, priorityBoostCeiling },
    }),
    [
      windowSeconds,
      amberPercent,
      rosePercent,
      priorityBoost,
      priorityBoostThreshold,
      priorityBoostCeiling,
    ],
  );
}

/** The effective priority of one row, evaluated again at its next crossing. */
export function useTabBoost(tab: Tab): EffectivePriority {
  const context = useBoostSettings();
  const now = useBoostClock((at) => [tabBoost(tab, at, context).nextCrossingMs]);
  return tabBoost(tab, now, context);
}
