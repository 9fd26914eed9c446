// The daemon's usage ledger: one row per day, vendor, model and profile, with the day arithmetic
// and the weekly bars the limits sheet draws. Missing figures stay missing, never zero.

import { asObject, isFiniteNumber } from '../core/shape';
import { compactTokens, money } from '../sessions/hud';
import { meansUnsupported } from './refusal';

export interface UsageRow {
  day: string;
  vendor: string;
  model: string;
  profile?: string;
  input: number;
  output: number;
  cache_read: number;
  cache_write: number;
  turns: number;
  cost_usd?: number;
}
export interface UsageHistory {
  rows: UsageRow[];
  today?: string;
  zone?: string;
}
export interface UsageSlice {
  model: string;
  tokens: number;
  costUsd: number | null;
  turns: number;
}
export interface UsageDay {
  day: string;
  label: string;
  today: boolean;
  tokens: number;
  costUsd: number | null;
  slices: UsageSlice[];
}
export interface VendorUsage {
  vendor: string;
  days: UsageDay[];
  models: string[];
}
export interface UsageBar {
  key: string;
  label: string;
  value: number;
  heightPct: number;
  costUsd: number | null;
}
export interface WeekBars {
  series: { key: string; label: string }[];
  days: { day: string; bars: UsageBar[] }[];
}
export interface TodayUsage {
  hasRows: boolean;
  tokens: number;
  costUsd: number | null;
  costComplete: boolean;
}

export const WEEKDAYS = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'] as const;
export const USAGE_WINDOW_DAYS = 7;
export const UNNAMED_MODEL = 'unknown model';
export const MAX_DAY_BARS = 3;
export const OTHER_KEY = '\u0000other';
export const OTHER_LABEL = 'Other';
/** Vendors whose older ledger rows count cached tokens inside `input`. */
const CACHE_IN_INPUT_VENDORS = new Set(['codex']);
const DAY_MS = 86_400_000;

function pad2(n: number): string {
  return String(n).padStart(2, '0');
}

/** The day key of a calendar date in UTC; null when the text is not one real date. */
function utcOfKey(key: string): Date | null {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(key);
  if (match === null) return null;
  const [y, m, d] = [Number(match[1]), Number(match[2]), Number(match[3])];
  const date = new Date(Date.UTC(y, m - 1, d));
  return date.getUTCFullYear() === y && date.getUTCMonth() === m - 1 && date.getUTCDate() === d
    ? date
    : null;
}

export function isDayKey(value: unknown): value is string {
  return typeof value === 'string' && utcOfKey(value) !== null;
}

/** "YYYY-MM-DD" of a date in this client's local time. */
export function dayKey(date: Date): string {
  return `${date.getFullYear()}-${pad2(date.getMonth() + 1)}-${pad2(date.getDate())}`;
}

function utcKey(date: Date): string {
  return `${date.getUTCFullYear()}-${pad2(date.getUTCMonth() + 1)}-${pad2(date.getUTCDate())}`;
}

function count(value: unknown): number {
  return isFiniteNumber(value) && value > 0 ? Math.round(value) : 0;
}

function readRow(value: unknown, cacheInInput: boolean): UsageRow | null {
  const o = asObject(value);
  if (o === null || !isDayKey(o.day) || typeof o.vendor !== 'string' || o.vendor === '')
    return null;
  const row: UsageRow = {
    day: o.day,
    vendor: o.vendor,
    model: typeof o.model === 'string' ? o.model : '',
    input: count(o.input),
    output: count(o.output),
    cache_read: count(o.cache_read),
    cache_write: count(o.cache_write),
    turns: count(o.turns),
  };
  if (typeof o.profile === 'string' && o.profile !== '') row.profile = o.profile;
  if (isFiniteNumber(o.cost_usd)) row.cost_usd = o.cost_usd;
  if (cacheInInput && CACHE_IN_INPUT_VENDORS.has(row.vendor)) {
    const writes = Math.min(row.cache_write, row.input);
    const reads = Math.min(row.cache_read, row.input - writes);
    row.input -= writes + reads;
  }
  return row;
}

/** The reply of "usage.history"; null when the daemon said nothing usable. */
export function parseUsageHistory(reply: unknown): UsageHistory | null {
  const o = asObject(reply);
  if (o === null || !Array.isArray(o.days)) return null;
  const cacheInInput = o.input_excludes_cache !== true;
  const history: UsageHistory = {
    rows: o.days.flatMap((item) => readRow(item, cacheInInput) ?? []),
  };
  if (isDayKey(o.today)) history.today = o.today;
  if (typeof o.zone === 'string' && o.zone !== '') history.zone = o.zone;
  return history;
}

export function rowTokens(row: UsageRow): number {
  return row.input + row.output + row.cache_read + row.cache_write;
}

export function todayUsage(rows: readonly UsageRow[], vendor: string): TodayUsage {
  const own = rows.filter((r) => r.vendor === vendor);
  const priced = own.filter((r) => r.cost_usd !== undefined);
  return {
    hasRows: own.length > 0,
    tokens: own.reduce((sum, r) => sum + rowTokens(r), 0),
    costUsd: priced.length === 0 ? null : priced.reduce((sum, r) => sum + (r.cost_usd ?? 0), 0),
    costComplete: own.length > 0 && priced.length === own.length,
  };
}

/** The daemon's own date when it named one, else this client's local date. */
export function chartToday(history: UsageHistory, nowMs: number): string {
  return history.today ?? dayKey(new Date(nowMs));
}

export function clientZone(): string {
  return Intl.DateTimeFormat().resolvedOptions().timeZone;
}

function canonicalZone(zone: string): string {
  try {
    return new Intl.DateTimeFormat('en-US', { timeZone: zone }).resolvedOptions().timeZone;
  } catch {
    return zone;
  }
}

export function zoneNote(daemonZone: string | undefined, ownZone: string): string | null {
  if (daemonZone === undefined || daemonZone === '') return null;
  return canonicalZone(daemonZone) === canonicalZone(ownZone)
    ? null
    : `Days in ${daemonZone} time, the daemon's`;
}

/** The window's days, oldest first, by calendar arithmetic on the key itself. */
export function windowDays(today: string, days: number): { day: string; label: string }[] {
  const base = utcOfKey(today);
  if (base === null) return [];
  const span = Math.max(1, Math.round(days));
  const out: { day: string; label: string }[] = [];
  for (let back = span - 1; back >= 0; back -= 1) {
    const date = new Date(base.getTime() - back * DAY_MS);
    out.push({
      day: utcKey(date),
      label: back === 0 ? 'today' : (WEEKDAYS[date.getUTCDay()] ?? ''),
    });
  }
  return out;
}

interface SliceSum {
  tokens: number;
  cost: number | null;
  turns: number;
}

export function bucketUsage(
  rows: readonly UsageRow[],
  today: string,
  days: number = USAGE_WINDOW_DAYS,
): VendorUsage[] {
  const window = windowDays(today, days);
  const inWindow = new Set(window.map((d) => d.day));
  const vendors = new Map<string, Map<string, Map<string, SliceSum>>>();
  for (const row of rows) {
    if (!inWindow.has(row.day)) continue;
    const byDay = vendors.get(row.vendor) ?? new Map<string, Map<string, SliceSum>>();
    vendors.set(row.vendor, byDay);
    const byModel = byDay.get(row.day) ?? new Map<string, SliceSum>();
    byDay.set(row.day, byModel);
    const model = row.model === '' ? UNNAMED_MODEL : row.model;
    const sum = byModel.get(model) ?? { tokens: 0, cost: null, turns: 0 };
    sum.tokens += rowTokens(row);
    sum.turns += row.turns;
    if (row.cost_usd !== undefined) sum.cost = (sum.cost ?? 0) + row.cost_usd;
    byModel.set(model, sum);
  }
  return [...vendors].map(([vendor, byDay]) => {
    const totals = new Map<string, number>();
    for (const byModel of byDay.values())
      for (const [model, sum] of byModel) totals.set(model, (totals.get(model) ?? 0) + sum.tokens);
    const models = [...totals]
      .sort(([a, ta], [b, tb]) => tb - ta || (a < b ? -1 : a > b ? 1 : 0))
      .map(([m]) => m);
    const usageDays = window.map(({ day, label }): UsageDay => {
      const byModel = byDay.get(day);
      const slices = models.flatMap((model): UsageSlice[] => {
        const sum = byModel?.get(model);
        return sum === undefined
          ? []
          : [{ model, tokens: sum.tokens, costUsd: sum.cost, turns: sum.turns }];
      });
      const priced = slices.filter((s) => s.costUsd !== null);
      return {
        day,
        label,
        today: day === today,
        tokens: slices.reduce((sum, s) => sum + s.tokens, 0),
        costUsd: priced.length === 0 ? null : priced.reduce((sum, s) => sum + (s.costUsd ?? 0), 0),
        slices,
      };
    });
    return { vendor, days: usageDays, models };
  });
}

/** Side-by-side bars per day: up to three series, or the two busiest models and "Other". */
export function weekBars(week: VendorUsage): WeekBars {
  const fold = week.models.length > MAX_DAY_BARS;
  const own = fold ? week.models.slice(0, MAX_DAY_BARS - 1) : week.models;
  const series = own.map((m) => ({ key: m, label: m }));
  if (fold) series.push({ key: OTHER_KEY, label: OTHER_LABEL });
  const ownSet = new Set(own);
  const raw = week.days.map((d) => ({
    day: d.day,
    sums: series.map(({ key }) => {
      const slices = d.slices.filter((s) =>
        key === OTHER_KEY ? !ownSet.has(s.model) : s.model === key,
      );
      const priced = slices.filter((s) => s.costUsd !== null);
      return {
        value: slices.reduce((sum, s) => sum + s.tokens, 0),
        costUsd: priced.length === 0 ? null : priced.reduce((sum, s) => sum + (s.costUsd ?? 0), 0),
      };
    }),
  }));
  const tallest = Math.max(0, ...raw.flatMap((d) => d.sums.map((s) => s.value)));
  return {
    series,
    days: raw.map((d) => ({
      day: d.day,
      bars: d.sums.map((s, i) => ({
        key: series[i]?.key ?? '',
        label: series[i]?.label ?? '',
        value: s.value,
        heightPct: tallest === 0 ? 0 : (s.value / tallest) * 100,
        costUsd: s.costUsd,
      })),
    })),
  };
}

/** "0%", "<0.1%", "1.3%", "42%". */
export function formatShare(tokens: number, total: number): string {
  if (!(total > 0) || !(tokens > 0)) return '0%';
  const pct = (tokens / total) * 100;
  if (pct < 0.1) return '<0.1%';
  if (pct < 10) return `${pct.toFixed(1).replace(/\.0$/, '')}%`;
  return `${Math.round(pct)}%`;
}

/** "1,234,567". */
export function formatTokens(tokens: number): string {
  return String(Math.round(tokens)).replace(/\B(?=(\d{3})+(?!\d))/g, ',');
}

export interface TokenSplitRow {
  key: string;
  label: string;
  tokens: number;
  sharePct: string;
}
export interface TokenBreakdown {
  total: number;
  rows: TokenSplitRow[];
  modelRows: TokenSplitRow[];
  sourceRows: TokenSplitRow[];
  available: boolean;
}

const PARTS = [
  ['input', 'Input'],
  ['output', 'Output'],
  ['cache_write', 'Cache writes'],
  ['cache_read', 'Cache reads'],
] as const;

function usable(value: unknown): number | null {
  return isFiniteNumber(value) && value >= 0 ? value : null;
}

function partsSum(value: unknown): number {
  const o = asObject(value);
  return PARTS.reduce((sum, [key]) => sum + (usable(o?.[key]) ?? 0), 0);
}

export function tokenBreakdown(tokens: unknown, split: unknown): TokenBreakdown {
  const known = usable(tokens) ?? 0;
  const o = asObject(split);
  const parts = PARTS.flatMap(([key, label]) => {
    const n = usable(o?.[key]);
    return n === null ? [] : [{ key, label, tokens: n }];
  });
  if (parts.length === 0)
    return { total: known, rows: [], modelRows: [], sourceRows: [], available: false };
  const sum = parts.reduce((s, p) => s + p.tokens, 0);
  const base = Math.max(known, sum);
  const row = (key: string, label: string, n: number): TokenSplitRow => ({
    key,
    label,
    tokens: n,
    sharePct: formatShare(n, base),
  });
  const rows = parts.map((p) => row(p.key, p.label, p.tokens));
  if (base > sum) rows.push(row('before', 'Before the breakdown was kept', base - sum));
  const byModel = Array.isArray(o?.by_model) ? o.by_model : [];
  const modelRows =
    byModel.length < 2
      ? []
      : byModel.map((entry, i) => {
          const model = asObject(entry)?.model;
          const label = typeof model === 'string' && model !== '' ? model : 'Unknown model';
          return row(`model-${i}`, label, partsSum(entry));
        });
  const sub = Math.min(partsSum(o?.subagents), sum);
  const sourceRows =
    sub > 0 ? [row('main', 'Main session', sum - sub), row('subagents', 'Sub-agents', sub)] : [];
  return { total: base, rows, modelRows, sourceRows, available: true };
}

// Sessions on the client's other machines that may draw on the same account.

export interface PeerSession {
  vendor: string;
  title: string;
  workspace: string;
  tokens?: number;
  costUsd?: number;
}
export type PeerDrawing =
  | { status: 'checking' }
  | { status: 'ok'; sessions: PeerSession[] }
  | { status: 'unreachable' }
  | { status: 'unsupported' };
export type DrawingRequest = (type: string, params: Record<string, unknown>) => Promise<unknown>;
export interface PeerMachine {
  id: string;
  name: string;
  request: DrawingRequest;
}
export interface PeerRow {
  key: string;
  name: string;
  burn: string;
  cost: string;
  tokens: string;
  status: boolean;
}

export const PEER_POLL_MS = 60_000;
export const MAX_PEER_SESSIONS = 100;
const MAX_PEER_TEXT = 200;

function cutText(value: unknown): string {
  return typeof value === 'string' ? [...value].slice(0, MAX_PEER_TEXT).join('') : '';
}

export function parseDrawing(reply: unknown): PeerSession[] | null {
  const list = asObject(reply)?.sessions;
  if (!Array.isArray(list)) return null;
  return list.slice(0, MAX_PEER_SESSIONS).flatMap((item): PeerSession[] => {
    const o = asObject(item);
    if (o === null || typeof o.vendor !== 'string' || o.vendor === '') return [];
    const session: PeerSession = {
      vendor: o.vendor,
      title: cutText(o.title),
      workspace: cutText(o.workspace),
    };
    if (isFiniteNumber(o.tokens) && o.tokens > 0) session.tokens = Math.round(o.tokens);
    if (isFiniteNumber(o.cost_usd)) session.costUsd = o.cost_usd;
    return [session];
  });
}

/**
 * Asks one peer which sessions run a vendor. Only a refusal naming an unknown request (or a
 * paired link refusing the type) means it cannot say; any other refusal is a failure.
 */
export async function askDrawing(peer: PeerMachine, vendor: string): Promise<PeerDrawing> {
  try {
    const sessions = parseDrawing(await peer.request('usage.drawing', { vendor }));
    return sessions === null ? { status: 'unsupported' } : { status: 'ok', sessions };
  } catch (error) {
    return { status: meansUnsupported(error) ? 'unsupported' : 'unreachable' };
  }
}

export function peerRows(
  peers: readonly { id: string; name: string }[],
  answers: Readonly<Record<string, PeerDrawing>>,
): PeerRow[] {
  return peers.flatMap((peer): PeerRow[] => {
    const answer = answers[peer.id] ?? { status: 'checking' };
    if (answer.status === 'unsupported') return [];
    if (answer.status !== 'ok')
      return [
        {
          key: peer.id,
          name: `${peer.name} · ${answer.status}`,
          burn: '',
          cost: '',
          tokens: '',
          status: true,
        },
      ];
    return answer.sessions.map((s, i) => ({
      key: `${peer.id}:${i}`,
      name: [s.title, s.workspace, peer.name].filter((part) => part !== '').join(' · '),
      burn: 'rate unknown',
      cost: s.costUsd === undefined ? '' : money(s.costUsd),
      tokens: s.tokens === undefined ? '' : compactTokens(s.tokens),
      status: false,
    }));
  });
}
