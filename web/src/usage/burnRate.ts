// Each session's burn: its token rate and its share of a limit window's rise, from readings of
// the machine tree kept in memory for the last hour.

import { useEffect } from 'react';

import { asObject, isFiniteNumber } from '../core/shape';
import type { Workspace } from '../core/types/machineState';
import { compactTokens } from '../sessions/hud';

export interface BurnSample {
  at: number;
  value: number;
}
export interface BurnReading {
  panes: Record<string, number>;
  windows: Record<string, number>;
}
export interface BurnHistory {
  panes: Record<string, BurnSample[]>;
  windows: Record<string, BurnSample[]>;
}
export interface BurnRow {
  tokensPerHour: number | null;
  pctPerHour: number | null;
}

export const EMPTY_BURN_HISTORY: BurnHistory = Object.freeze({ panes: {}, windows: {} });
export const BURN_WINDOW_MS = 3_600_000;

export function windowKey(vendor: string, windowId: string): string {
  return `${vendor}/${windowId}`;
}

/** A flat run keeps its first and a moving last sample; older than the window drops, bar one anchor. */
export function appendSample(
  series: readonly BurnSample[],
  sample: BurnSample,
  windowMs: number = BURN_WINDOW_MS,
): BurnSample[] {
  const a = series[series.length - 2];
  const b = series[series.length - 1];
  const out =
    a !== undefined && b !== undefined && a.value === sample.value && b.value === sample.value
      ? [...series.slice(0, -1), sample]
      : [...series, sample];
  const cutoff = sample.at - windowMs;
  const firstInside = out.findIndex((s) => s.at >= cutoff);
  return firstInside <= 0 ? out : out.slice(firstInside - 1);
}

export function ratePerHour(series: readonly BurnSample[]): number | null {
  const first = series[0];
  const last = series[series.length - 1];
  if (first === undefined || last === undefined || series.length < 2 || first.at === last.at)
    return null;
  return ((last.value - first.value) * 3_600_000) / (last.at - first.at);
}

export function burnRates(
  history: BurnHistory,
  paneIds: readonly string[],
  vendor: string,
  windowId: string | undefined,
): Record<string, BurnRow> {
  const windowRate =
    windowId === undefined ? null : ratePerHour(history.windows[windowKey(vendor, windowId)] ?? []);
  const tokenRates = paneIds.map((id) => ratePerHour(history.panes[id] ?? []));
  const total = tokenRates.reduce<number>((sum, r) => (r !== null && r > 0 ? sum + r : sum), 0);
  const out: Record<string, BurnRow> = {};
  paneIds.forEach((id, i) => {
    const tokens = tokenRates[i] ?? null;
    let pct: number | null = null;
    if (windowRate !== null && tokens !== null) {
      const share = tokens > 0 && total > 0 ? tokens / total : 0;
      pct = windowRate * share;
    }
    out[id] = { tokensPerHour: tokens, pctPerHour: pct };
  });
  return out;
}

export function formatBurn(row: BurnRow | null | undefined): string {
  if (row?.pctPerHour != null) return `${Math.round(row.pctPerHour)}%/h`;
  if (row?.tokensPerHour != null)
    return `${compactTokens(Math.max(0, Math.round(row.tokensPerHour)))}/h`;
  return '-';
}

function rebuild(
  old: Record<string, BurnSample[]>,
  values: Record<string, number>,
  at: number,
): Record<string, BurnSample[]> {
  const out: Record<string, BurnSample[]> = {};
  for (const [key, value] of Object.entries(values))
    out[key] = appendSample(old[key] ?? [], { at, value });
  return out;
}

export function recordReading(history: BurnHistory, reading: BurnReading, at: number): BurnHistory {
  return {
    panes: rebuild(history.panes, reading.panes, at),
    windows: rebuild(history.windows, reading.windows, at),
  };
}

export function readingFrom(
  workspaces: readonly Workspace[],
  accounts: Record<string, unknown> | null | undefined,
): BurnReading {
  const panes: Record<string, number> = {};
  for (const w of workspaces)
    for (const t of w.tabs)
      for (const p of t.panes)
        if (p.agent !== undefined)
          panes[p.id] = isFiniteNumber(p.agent.tokens) ? p.agent.tokens : 0;
  const windows: Record<string, number> = {};
  for (const [vendor, value] of Object.entries(accounts ?? {})) {
    const list = asObject(value)?.windows;
    if (!Array.isArray(list)) continue;
    for (const item of list) {
      const o = asObject(item);
      if (o !== null && typeof o.id === 'string' && isFiniteNumber(o.used_pct))
        windows[windowKey(vendor, o.id)] = o.used_pct;
    }
  }
  return { panes, windows };
}

// Pane ids are unique only per daemon, so each machine keeps its own history.
const histories = new Map<string, BurnHistory>();

export function burnHistory(machineId = ''): BurnHistory {
  return histories.get(machineId) ?? EMPTY_BURN_HISTORY;
}

export function resetBurnHistory(): void {
  histories.clear();
}

export function recordBurn(
  workspaces: readonly Workspace[],
  accounts: Record<string, unknown> | null | undefined,
  at: number,
  machineId = '',
): BurnHistory {
  const next = recordReading(burnHistory(machineId), readingFrom(workspaces, accounts), at);
  histories.set(machineId, next);
  return next;
}

export function useBurnSampler(
  workspaces: readonly Workspace[],
  accounts: Record<string, unknown> | null | undefined,
  machineId = '',
): void {
  useEffect(() => {
    recordBurn(workspaces, accounts, Date.now(), machineId);
  }, [workspaces, accounts, machineId]);
}
