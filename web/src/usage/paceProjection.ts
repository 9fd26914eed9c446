// The pace of each account limit window, measured from repeated readings of the machine tree,
// and where the window lands by its reset. A single reading is never a rate.

import { useEffect } from 'react';

import { asObject, isFiniteNumber, type JsonObject } from '../core/shape';
import type { Workspace } from '../core/types/machineState';

export interface LimitSample {
  at: number;
  usedPct: number;
  resetsAt: number;
}
export type LimitSamples = Record<string, LimitSample[]>;
export interface ActivitySample {
  at: number;
  running: boolean;
}
export interface Projection {
  projectedPct: number;
  landsAt: number | null;
  label: string;
  warn: boolean;
}
export interface TrackMarks {
  used: number;
  projected: number;
  warn: boolean;
}
export type ProjectionMethod = 'rate' | 'weighted';
/** One limit window as the account block states it. */
export interface LimitWindow {
  used_pct: number;
  resets_at: number;
  duration_mins?: number;
}

export const PROJECTION_RATE_WINDOW_MS = 3_600_000;
export const PROJECTION_MAX_AGE_MS = 24 * 3_600_000;
export const PROJECTION_MAX_SAMPLES = 500;
export const ACTIVITY_WINDOW_MS = 600_000;
export const ACTIVITY_MAX_SAMPLES = 600;
export const ROLLOVER_MIN_DROP_PCT = 5;
export const OBSERVED_AT_MS_FLOOR = 1e12;
export const PROJECTION_STORAGE_KEY = 'tarvo.limits.samples';
const HOUR_MS = 3_600_000;
const WEEKDAYS = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];

/** Stamps are documented as seconds, but live daemons send milliseconds; both are read. */
export function observedAtMs(observedAt: number): number {
  return observedAt >= OBSERVED_AT_MS_FLOOR ? observedAt : observedAt * 1000;
}

export function sampleKey(vendor: string, windowId: string, machineId = ''): string {
  return machineId === '' ? `${vendor}/${windowId}` : `${machineId}|${vendor}/${windowId}`;
}

function isRollover(last: LimitSample, next: LimitSample): boolean {
  return (
    next.resetsAt !== last.resetsAt ||
    last.usedPct - next.usedPct > ROLLOVER_MIN_DROP_PCT ||
    next.usedPct * 2 < last.usedPct
  );
}

/** The series with the sample folded in; the same array when the sample is not newer. */
export function appendLimitSample(
  series: readonly LimitSample[],
  sample: LimitSample,
  maxAgeMs: number = PROJECTION_MAX_AGE_MS,
): readonly LimitSample[] {
  const last = series[series.length - 1];
  if (last === undefined) return [sample];
  if (sample.at <= last.at) return series;
  if (isRollover(last, sample)) return [sample];
  const kept = [...series, sample].filter((s) => s.at >= sample.at - maxAgeMs);
  return kept.slice(-PROJECTION_MAX_SAMPLES);
}

/** The share of the last ten minutes in which an agent ran; null with nothing recorded. */
export function activityShare(
  activity: readonly ActivitySample[],
  now: number,
  windowMs: number = ACTIVITY_WINDOW_MS,
): number | null {
  const first = activity[0];
  if (first === undefined) return null;
  const from = Math.max(now - windowMs, first.at);
  const span = now - from;
  if (span <= 0) return null;
  let running = 0;
  activity.forEach((sample, i) => {
    if (!sample.running) return;
    const end = activity[i + 1]?.at ?? now;
    const start = Math.max(sample.at, from);
    const stop = Math.min(end, now);
    if (stop > start) running += stop - start;
  });
  return Math.min(1, Math.max(0, running / span));
}

/** Points per hour over the last hour (the whole ring when younger); null under two samples. */
export function limitRate(
  samples: readonly LimitSample[],
  now: number,
  method: ProjectionMethod = 'rate',
  activity?: readonly ActivitySample[],
): number | null {
  const recent = samples.filter((s) => s.at >= now - PROJECTION_RATE_WINDOW_MS);
  const used = recent.length >= 2 ? recent : samples;
  const first = used[0];
  const last = used[used.length - 1];
  if (first === undefined || last === undefined || used.length < 2 || last.at === first.at)
    return null;
  const rate = ((last.usedPct - first.usedPct) * HOUR_MS) / (last.at - first.at);
  if (method !== 'weighted' || activity === undefined) return rate;
  const share = activityShare(activity, now);
  return share === null ? rate : rate * share;
}

function clampPct(n: number): number {
  return Math.min(100, Math.max(0, n));
}

function pad2(n: number): string {
  return String(n).padStart(2, '0');
}

function clock(date: Date): string {
  return `${pad2(date.getHours())}:${pad2(date.getMinutes())}`;
}

/** "HH:MM" on today's local date, else "Mon HH:MM". */
export function landingLabel(landsAt: number, now: number): string {
  const at = new Date(landsAt);
  const today = new Date(now);
  return at.toDateString() === today.toDateString()
    ? clock(at)
    : `${WEEKDAYS[at.getDay()] ?? ''} ${clock(at)}`;
}

export function resetLabel(unixSeconds: number): string {
  return clock(new Date(unixSeconds * 1000));
}

export function observedLabel(observedAt: number): string {
  return clock(new Date(observedAtMs(observedAt)));
}

export function project(window: LimitWindow, rate: number | null, now: number): Projection | null {
  if (rate === null || !Number.isFinite(rate)) return null;
  const used = clampPct(window.used_pct);
  const hoursLeft = Math.max(0, (window.resets_at * 1000 - now) / HOUR_MS);
  const projectedPct = clampPct(used + rate * hoursLeft);
  let landsAt: number | null = null;
  if (used >= 100) landsAt = now;
  else if (rate > 0) {
    const at = now + ((100 - used) / rate) * HOUR_MS;
    if (at <= window.resets_at * 1000) landsAt = at;
  }
  const label =
    landsAt === null ? `→ ${Math.round(projectedPct)}%` : `→ 100% ${landingLabel(landsAt, now)}`;
  return { projectedPct, landsAt, label, warn: landsAt !== null };
}

export function trackMarks(
  window: LimitWindow | null | undefined,
  projection: Projection | null,
): TrackMarks {
  const used = window ? clampPct(window.used_pct) : 0;
  const projected = projection === null ? used : Math.max(used, clampPct(projection.projectedPct));
  return { used, projected, warn: projection?.warn ?? false };
}

/** A window object of the account block, read field by field; null when malformed. */
export function readLimitWindow(value: unknown): LimitWindow | null {
  const o = asObject(value);
  if (o === null || !isFiniteNumber(o.used_pct) || !isFiniteNumber(o.resets_at)) return null;
  const window: LimitWindow = { used_pct: o.used_pct, resets_at: o.resets_at };
  if (isFiniteNumber(o.duration_mins)) window.duration_mins = o.duration_mins;
  return window;
}

/** A vendor's windows by id: its `windows` list when non-empty, else the two legacy fields. */
export function vendorWindows(account: JsonObject): [string, LimitWindow][] {
  const out: [string, LimitWindow][] = [];
  if (Array.isArray(account.windows) && account.windows.length > 0) {
    for (const item of account.windows) {
      const o = asObject(item);
      const window = readLimitWindow(item);
      if (o !== null && typeof o.id === 'string' && window !== null) out.push([o.id, window]);
    }
    return out;
  }
  for (const id of ['five_hour', 'seven_day']) {
    const window = readLimitWindow(account[id]);
    if (window !== null) out.push([id, window]);
  }
  return out;
}

/** Whether any agent pane of the tree is mid-turn. */
export function anyAgentRunning(workspaces: readonly Workspace[]): boolean {
  return workspaces.some((w) =>
    w.tabs.some((t) =>
      t.panes.some(
        (p) => p.agent !== undefined && p.agent.turn !== undefined && p.agent.turn !== 'idle',
      ),
    ),
  );
}

// Module state: the ring survives reloads through web storage; activity is memory only.
let ring: LimitSamples | null = null;
const activityByMachine = new Map<string, ActivitySample[]>();

function loadRing(): LimitSamples {
  const out: LimitSamples = {};
  let raw: string | null;
  try {
    raw = globalThis.localStorage?.getItem(PROJECTION_STORAGE_KEY) ?? null;
  } catch {
    return out;
  }
  if (raw === null) return out;
  let parsed: unknown;
  try {
    parsed = JSON.parse(raw);
  } catch {
    return out;
  }
  const o = asObject(parsed);
  if (o === null) return out;
  for (const [key, list] of Object.entries(o)) {
    if (!Array.isArray(list)) continue;
    out[key] = list.flatMap((item) => {
      const s = asObject(item);
      return s !== null &&
        isFiniteNumber(s.at) &&
        isFiniteNumber(s.usedPct) &&
        isFiniteNumber(s.resetsAt)
        ? [{ at: s.at, usedPct: s.usedPct, resetsAt: s.resetsAt }]
        : [];
    });
  }
  return out;
}

function storeRing(samples: LimitSamples): void {
  try {
    globalThis.localStorage?.setItem(PROJECTION_STORAGE_KEY, JSON.stringify(samples));
  } catch {
    // A refused write leaves the in-memory ring in use.
  }
}

export function limitSamples(): LimitSamples {
  ring ??= loadRing();
  return ring;
}

export function limitActivity(machineId = ''): readonly ActivitySample[] {
  return activityByMachine.get(machineId) ?? [];
}

export function resetLimitSamples(): void {
  ring = {};
  activityByMachine.clear();
  storeRing(ring);
}

/** Folds one machine's account block and tree into the ring; the same object when nothing changed. */
export function recordLimits(
  accounts: Record<string, unknown> | null | undefined,
  workspaces: readonly Workspace[],
  at: number,
  machineId = '',
): LimitSamples {
  const current = limitSamples();
  let next: LimitSamples = current;
  for (const [vendor, value] of Object.entries(accounts ?? {})) {
    const account = asObject(value);
    if (account === null) continue;
    const time = isFiniteNumber(account.observed_at) ? observedAtMs(account.observed_at) : at;
    for (const [id, window] of vendorWindows(account)) {
      const key = sampleKey(vendor, id, machineId);
      const series = next[key] ?? [];
      const folded = appendLimitSample(series, {
        at: time,
        usedPct: window.used_pct,
        resetsAt: window.resets_at,
      });
      if (folded === series) continue;
      if (next === current) next = { ...current };
      next[key] = [...folded];
    }
  }
  const activity = [...limitActivity(machineId), { at, running: anyAgentRunning(workspaces) }]
    .filter((s) => s.at >= at - 2 * ACTIVITY_WINDOW_MS)
    .slice(-ACTIVITY_MAX_SAMPLES);
  activityByMachine.set(machineId, activity);
  if (next !== current) {
    ring = next;
    storeRing(next);
  }
  return next;
}

export function rateFor(
  vendor: string,
  windowId: string,
  now: number,
  method: ProjectionMethod = 'rate',
  machineId = '',
): number | null {
  const series = limitSamples()[sampleKey(vendor, windowId, machineId)] ?? [];
  return limitRate(series, now, method, limitActivity(machineId));
}

export function projectionFor(
  vendor: string,
  windowId: string,
  window: LimitWindow | null | undefined,
  now: number,
  method: ProjectionMethod = 'rate',
  machineId = '',
): Projection | null {
  if (!window) return null;
  return project(window, rateFor(vendor, windowId, now, method, machineId), now);
}

/** Feeds the pace ring on every change of the drawn machine's tree or account block. */
export function useLimitSampler(
  workspaces: readonly Workspace[],
  accounts: Record<string, unknown> | null | undefined,
  machineId = '',
): void {
  useEffect(() => {
    recordLimits(accounts, workspaces, Date.now(), machineId);
  }, [workspaces, accounts, machineId]);
}
