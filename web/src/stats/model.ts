// What the Stats page draws, added up over the machines in scope: the day or week columns of new
// tokens per model (stale machines apart), totals and the model table, each machine's note, the
// limit lines per window and the sessions lines per vendor, and the page's number formats.

import { dayKey, isDayKey, windowDays, WEEKDAYS, type UsageRow } from '../usage/usageHistory';
import type { LimitSeriesSample, MachineStats } from './pieces';

export const PERIODS = [7, 30, 90] as const;
export type Period = (typeof PERIODS)[number];
export const SERIES_SLOTS = 4;
export const OTHER_SERIES = '\u0000other';
export const LOGIN_PROFILE = '\u0000login';
export const SPEED_KEPT_DAYS = 30;
const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
const UNKNOWN_MODEL = 'unknown model';

export interface StatsFilter {
  machine: string;
  vendor: string;
  model: string;
  profile: string;
}
export const NO_FILTER: StatsFilter = { machine: '', vendor: '', model: '', profile: '' };

export const newTokens = (r: Pick<UsageRow, 'input' | 'cache_write' | 'output'>): number =>
  r.input + r.cache_write + r.output;
export const cacheReadTokens = (r: Pick<UsageRow, 'cache_read'>): number => r.cache_read;

export function tokenLabel(n: number): string {
  const v = Math.max(0, n);
  if (v >= 1e9) return `${(v / 1e9).toFixed(2)}B`;
  if (v >= 1e8) return `${Math.round(v / 1e6)}M`;
  if (v >= 1e6) return `${(v / 1e6).toFixed(1)}M`;
  if (v >= 1e3) return `${Math.round(v / 1e3)}K`;
  return String(Math.round(v));
}

export function usdLabel(usd: number): string {
  if (usd >= 1000) return `$${Math.round(usd).toLocaleString('en-US')}`;
  return `$${usd.toFixed(2)}`;
}

export function axisUsd(usd: number): string {
  return usd >= 10 || Number.isInteger(usd) ? `$${Math.round(usd)}` : `$${usd.toFixed(1)}`;
}

const pad2 = (n: number) => String(n).padStart(2, '0');

export function asOfLabel(ms: number): string {
  const d = new Date(ms);
  return `${WEEKDAYS[d.getDay()]} ${d.getDate()} ${MONTHS[d.getMonth()]} ${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
}

export function dayOfSeconds(s: number): string {
  const d = new Date(s * 1000);
  return `${d.getDate()} ${MONTHS[d.getMonth()]}`;
}

/** "5 Jun" of a day key, read on the key itself. */
export function shortDay(day: string): string {
  const [y, m, d] = day.split('-').map(Number) as [number, number, number];
  return `${new Date(Date.UTC(y, m - 1, d)).getUTCDate()} ${MONTHS[m - 1]}`;
}

function weekdayOf(day: string): string {
  const [y, m, d] = day.split('-').map(Number) as [number, number, number];
  return WEEKDAYS[new Date(Date.UTC(y, m - 1, d)).getUTCDay()]!;
}

const STEPS = [1, 1.5, 2, 2.5, 3, 4, 5, 6, 8, 10];
/** The first of 1, 1.5, 2, … 10 times the power of ten at or above the value; 1 for none. */
export function niceMax(value: number): number {
  if (!(value > 0) || !Number.isFinite(value)) return 1;
  const power = 10 ** Math.floor(Math.log10(value));
  for (const step of STEPS) {
    const candidate = step * power;
    if (candidate >= value * (1 - 1e-12)) return Number(candidate.toPrecision(12));
  }
  return 10 * power;
}

/** Today: the latest `today` any machine's history stated, else this client's local date. */
export function statsToday(machines: readonly MachineStats[], now: number): string {
  let best: string | null = null;
  for (const m of machines) {
    const t = m.history?.today;
    if (t !== undefined && isDayKey(t) && (best === null || t > best)) best = t;
  }
  return best ?? dayKey(new Date(now));
}

export interface Bucket {
  key: string;
  days: string[];
  label: string;
  title: string;
  today: boolean;
}

/** One column per day for 7 and 30 days; 91 days in 13 weeks for 90. */
export function bucketsFor(period: Period, today: string): Bucket[] {
  const weekly = period === 90;
  const days = windowDays(today, weekly ? 91 : period).map((d) => d.day);
  const groups: string[][] = [];
  if (weekly) for (let i = 0; i < days.length; i += 7) groups.push(days.slice(i, i + 7));
  else for (const d of days) groups.push([d]);
  return groups.map((g) => {
    const first = g[0]!;
    const holdsToday = g.includes(today);
    const base = weekly ? `Week of ${shortDay(first)}` : `${weekdayOf(first)} ${shortDay(first)}`;
    return {
      key: first,
      days: g,
      label: shortDay(first),
      title: holdsToday ? `${base}, so far` : base,
      today: holdsToday,
    };
  });
}

const modelOf = (r: UsageRow) => (r.model === '' ? UNKNOWN_MODEL : r.model);

/** Colour slots by new tokens over every machine's whole ledger; more than four share slot 4. */
export function modelSlots(machines: readonly MachineStats[]): Map<string, number> {
  const totals = new Map<string, number>();
  for (const m of machines)
    for (const r of m.history?.rows ?? [])
      totals.set(modelOf(r), (totals.get(modelOf(r)) ?? 0) + newTokens(r));
  const ranked = [...totals]
    .sort(([a, ta], [b, tb]) => tb - ta || (a < b ? -1 : a > b ? 1 : 0))
    .map(([m]) => m);
  const fold = ranked.length > SERIES_SLOTS;
  return new Map(ranked.map((m, i) => [m, fold ? Math.min(i + 1, SERIES_SLOTS) : i + 1]));
}

export interface StatsColumn extends Bucket {
  series: Record<string, number>;
  stale: number;
  cacheRead: number;
  turns: number;
  total: number;
}
export interface StatsSeries {
  key: string;
  label: string;
  slot: number;
}
export interface ModelRow {
  key: string;
  model: string;
  vendor: string;
  slot: number;
  newTokens: number;
  cacheRead: number;
  turns: number;
  apiUsd: number | null;
  listUsd: number | null;
}
export interface UsageView {
  columns: StatsColumn[];
  series: StatsSeries[];
  rows: ModelRow[];
  totals: {
    newTokens: number;
    stale: number;
    cacheRead: number;
    turns: number;
    apiUsd: number | null;
    listUsd: number | null;
  };
  hasRowsInScope: boolean;
  empty: boolean;
  spendByColumn: (number | null)[];
}

export const isStale = (m: MachineStats): boolean => !m.online && m.history !== null;

export function inScope(machines: readonly MachineStats[], filter: StatsFilter): MachineStats[] {
  return filter.machine === '' ? [...machines] : machines.filter((m) => m.id === filter.machine);
}

const addCost = (sum: number | null, cost: number | undefined) =>
  cost === undefined ? sum : (sum ?? 0) + cost;

export function buildUsageView(
  machines: readonly MachineStats[],
  period: Period,
  filter: StatsFilter,
  now: number,
): UsageView {
  const today = statsToday(machines, now);
  const buckets = bucketsFor(period, today);
  const slots = modelSlots(machines);
  const fold = slots.size > SERIES_SLOTS;
  const columnOf = new Map<string, number>();
  buckets.forEach((b, i) => b.days.forEach((d) => columnOf.set(d, i)));
  const columns: StatsColumn[] = buckets.map((b) => ({
    ...b,
    series: {},
    stale: 0,
    cacheRead: 0,
    turns: 0,
    total: 0,
  }));
  const spendByColumn: (number | null)[] = buckets.map(() => null);
  const totals: UsageView['totals'] = {
    newTokens: 0,
    stale: 0,
    cacheRead: 0,
    turns: 0,
    apiUsd: null,
    listUsd: null,
  };
  const table = new Map<string, ModelRow>();
  const seriesKeys = new Set<string>();
  let hasRowsInScope = false;
  for (const m of inScope(machines, filter)) {
    const stale = isStale(m);
    for (const r of m.history?.rows ?? []) {
      const col = columnOf.get(r.day);
      if (col === undefined) continue;
      hasRowsInScope = true;
      if (filter.vendor !== '' && r.vendor !== filter.vendor) continue;
      const model = modelOf(r);
      if (filter.model !== '' && model !== filter.model) continue;
      if (filter.profile !== '') {
        const own = r.profile ?? LOGIN_PROFILE;
        if (own !== filter.profile) continue;
      }
      const column = columns[col]!;
      const tokens = newTokens(r);
      const slot = slots.get(model) ?? SERIES_SLOTS;
      const key = fold && slot === SERIES_SLOTS ? OTHER_SERIES : model;
      if (stale) {
        column.stale += tokens;
        totals.stale += tokens;
      } else if (tokens > 0) {
        column.series[key] = (column.series[key] ?? 0) + tokens;
        seriesKeys.add(key);
      }
      column.total += tokens;
      totals.newTokens += tokens;
      column.cacheRead += r.cache_read;
      column.turns += r.turns;
      totals.cacheRead += r.cache_read;
      totals.turns += r.turns;
      if (r.profile !== undefined) {
        totals.apiUsd = addCost(totals.apiUsd, r.cost_usd);
        spendByColumn[col] = addCost(spendByColumn[col]!, r.cost_usd);
      } else totals.listUsd = addCost(totals.listUsd, r.cost_usd);
      const rowKey = `${r.vendor}\n${model}`;
      const row = table.get(rowKey) ?? {
        key: rowKey,
        model,
        vendor: r.vendor,
        slot,
        newTokens: 0,
        cacheRead: 0,
        turns: 0,
        apiUsd: null,
        listUsd: null,
      };
      row.newTokens += tokens;
      row.cacheRead += r.cache_read;
      row.turns += r.turns;
      if (r.profile !== undefined) row.apiUsd = addCost(row.apiUsd, r.cost_usd);
      else row.listUsd = addCost(row.listUsd, r.cost_usd);
      table.set(rowKey, row);
    }
  }
  const series = [...seriesKeys]
    .map((key) => ({
      key,
      label: key === OTHER_SERIES ? 'Other' : key,
      slot: key === OTHER_SERIES ? SERIES_SLOTS : (slots.get(key) ?? SERIES_SLOTS),
    }))
    .sort((a, b) => a.slot - b.slot || (a.label < b.label ? -1 : a.label > b.label ? 1 : 0));
  const rows = [...table.values()].sort(
    (a, b) => b.newTokens - a.newTokens || (a.model < b.model ? -1 : a.model > b.model ? 1 : 0),
  );
  return {
    columns,
    series,
    rows,
    totals,
    hasRowsInScope,
    empty: totals.newTokens === 0 && totals.turns === 0 && totals.cacheRead === 0,
    spendByColumn,
  };
}

/** "{title}: {series value, ...}. Total {total}". */
export function columnText(column: StatsColumn, series: readonly StatsSeries[]): string {
  const parts = series
    .filter((s) => (column.series[s.key] ?? 0) > 0)
    .map((s) => `${s.label} ${tokenLabel(column.series[s.key]!)}`);
  if (column.stale > 0) parts.push(`From a machine's last answer ${tokenLabel(column.stale)}`);
  return `${column.title}: ${parts.join(', ')}. Total ${tokenLabel(column.total)}`;
}

export interface FilterOptions {
  vendors: string[];
  models: string[];
  profiles: { id: string; label: string }[];
}

export function filterOptions(
  machines: readonly MachineStats[],
  profileName: (id: string) => string | null,
): FilterOptions {
  const vendors = new Set<string>();
  const models = new Set<string>();
  const profiles = new Set<string>();
  let login = false;
  for (const m of machines)
    for (const r of m.history?.rows ?? []) {
      vendors.add(r.vendor);
      models.add(modelOf(r));
      if (r.profile === undefined) login = true;
      else profiles.add(r.profile);
    }
  const named = [...profiles]
    .map((id) => ({ id, label: profileName(id) ?? id }))
    .sort((a, b) => (a.label < b.label ? -1 : a.label > b.label ? 1 : 0));
  return {
    vendors: [...vendors].sort(),
    models: [...models].sort(),
    profiles: login ? [{ id: LOGIN_PROFILE, label: 'CLI login' }, ...named] : named,
  };
}

export type NoteKind = 'live' | 'stale' | 'failed' | 'never' | 'unsupported' | 'checking';
export interface MachineNote {
  id: string;
  name: string;
  kind: NoteKind;
  asOf: number | null;
  zone?: string;
  startsOn?: string;
}

export function machineNotes(
  machines: readonly MachineStats[],
  period: Period,
  today: string,
): MachineNote[] {
  const first = windowDays(today, period === 90 ? 91 : period)[0]!.day;
  return machines.map((m) => {
    const failed = m.online && m.failedPieces.length > 0;
    let kind: NoteKind;
    if (m.history === null)
      kind = failed ? 'failed' : !m.online ? 'never' : m.refused ? 'unsupported' : 'checking';
    else kind = failed ? 'failed' : !m.online ? 'stale' : 'live';
    const note: MachineNote = { id: m.id, name: m.name, kind, asOf: m.asOf };
    if (m.history?.zone !== undefined) note.zone = m.history.zone;
    const days = (m.history?.rows ?? []).map((r) => r.day).sort();
    if (days.length > 0 && days[0]! > first) note.startsOn = days[0]!;
    return note;
  });
}

export function differingZones(machines: readonly MachineStats[]): string[] {
  const zones = new Set<string>();
  for (const m of machines) if (m.history?.zone !== undefined) zones.add(m.history.zone);
  return zones.size > 1 ? [...zones].sort() : [];
}

export interface LimitLine {
  machineId: string;
  name: string;
  index: number;
  stale: boolean;
  samples: LimitSeriesSample[];
}
export interface LimitGroup {
  key: string;
  vendor: string;
  window: string;
  label: string;
  durationMins?: number;
  lines: LimitLine[];
  now: {
    machineId: string;
    name: string;
    stale: boolean;
    sample: LimitSeriesSample;
    expired: boolean;
  };
}

export function limitGroups(
  machines: readonly MachineStats[],
  allMachines: readonly MachineStats[],
  period: Period,
  filter: StatsFilter,
  now: number,
): LimitGroup[] {
  const since = now / 1000 - period * 86_400;
  const groups = new Map<string, LimitGroup>();
  for (const m of machines) {
    for (const s of m.limits?.series ?? []) {
      if (filter.vendor !== '' && s.vendor !== filter.vendor) continue;
      const samples = s.samples.filter((p) => p.at >= since);
      if (samples.length === 0) continue;
      const key = `${s.vendor}\n${s.window}`;
      const line: LimitLine = {
        machineId: m.id,
        name: m.name,
        index: allMachines.findIndex((x) => x.id === m.id),
        stale: !m.online,
        samples,
      };
      const newest = samples[samples.length - 1]!;
      const expired = newest.resets_at !== undefined && !(newest.resets_at * 1000 > now);
      const group = groups.get(key);
      const head = { machineId: m.id, name: m.name, stale: !m.online, sample: newest, expired };
      if (group === undefined) {
        const g: LimitGroup = {
          key,
          vendor: s.vendor,
          window: s.window,
          label: s.label,
          lines: [line],
          now: head,
        };
        if (s.duration_mins !== undefined) g.durationMins = s.duration_mins;
        groups.set(key, g);
      } else {
        group.lines.push(line);
        if (newest.at > group.now.sample.at) group.now = head;
      }
    }
  }
  return [...groups.values()].sort(
    (a, b) =>
      (a.vendor < b.vendor ? -1 : a.vendor > b.vendor ? 1 : 0) ||
      (a.durationMins ?? Infinity) - (b.durationMins ?? Infinity) ||
      (a.window < b.window ? -1 : a.window > b.window ? 1 : 0),
  );
}

export const SESSION_STEP_SECONDS: Record<Period, number> = { 7: 3600, 30: 21_600, 90: 86_400 };

export interface SessionPoint {
  at: number;
  max: number;
  mean: number;
}
export interface SessionLine {
  vendor: string;
  slot: number;
  segments: SessionPoint[][];
  peak: number;
}
export interface SessionsView {
  step: number;
  start: number;
  end: number;
  lines: SessionLine[];
  refused: string[];
  allRefused: boolean;
  machines: number;
}

export function buildSessionsView(
  machines: readonly MachineStats[],
  period: Period,
  filter: StatsFilter,
  now: number,
): SessionsView {
  const step = SESSION_STEP_SECONDS[period];
  const end = Math.floor(now / 1000);
  const start = end - period * 86_400;
  const byVendor = new Map<string, Map<number, SessionPoint>>();
  const refused: string[] = [];
  for (const m of machines) {
    if (m.sessionsRefused) {
      refused.push(m.name);
      continue;
    }
    for (const s of m.sessions?.series ?? []) {
      if (filter.vendor !== '' && s.vendor !== filter.vendor) continue;
      // This machine's points first (max of maxima, mean of means), then added to the others'.
      const own = new Map<number, { max: number; means: number[] }>();
      for (const p of s.samples) {
        if (p.at + 3600 <= start) continue;
        const at = Math.floor(p.at / step) * step;
        const point = own.get(at) ?? { max: 0, means: [] };
        point.max = Math.max(point.max, p.max);
        point.means.push(p.mean);
        own.set(at, point);
      }
      const points = byVendor.get(s.vendor) ?? new Map<number, SessionPoint>();
      for (const [at, p] of own) {
        const mean = p.means.reduce((a, b) => a + b, 0) / p.means.length;
        const sum = points.get(at) ?? { at, max: 0, mean: 0 };
        points.set(at, { at, max: sum.max + p.max, mean: sum.mean + mean });
      }
      byVendor.set(s.vendor, points);
    }
  }
  const others = [...byVendor.keys()].filter((v) => v !== 'claude' && v !== 'codex').sort();
  const slotOf = (v: string) =>
    v === 'claude' ? 1 : v === 'codex' ? 2 : Math.min(SERIES_SLOTS, 3 + others.indexOf(v));
  const lines: SessionLine[] = [...byVendor]
    .filter(([, points]) => points.size > 0)
    .map(([vendor, points]) => {
      const sorted = [...points.values()].sort((a, b) => a.at - b.at);
      const segments: SessionPoint[][] = [];
      for (const p of sorted) {
        const last = segments[segments.length - 1];
        if (last !== undefined && p.at - last[last.length - 1]!.at === step) last.push(p);
        else segments.push([p]);
      }
      return {
        vendor,
        slot: slotOf(vendor),
        segments,
        peak: Math.max(...sorted.map((p) => p.max)),
      };
    })
    .sort((a, b) => a.slot - b.slot);
  return {
    step,
    start,
    end,
    lines,
    refused,
    allRefused: machines.length > 0 && refused.length === machines.length,
    machines: machines.length,
  };
}

export interface SpeedRow {
  key: string;
  model: string;
  profile: string | null;
  outputTokens: number;
  generationMs: number;
  ttftTotalMs: number;
  ttftRequests: number;
}

/** Claude's speed days of the last min(period, 30) days, summed per model and profile. */
export function speedView(
  machines: readonly MachineStats[],
  period: Period,
  filter: StatsFilter,
  today: string,
): SpeedRow[] | null {
  if (filter.vendor !== '' && filter.vendor !== 'claude') return null;
  const first = windowDays(today, Math.min(period, SPEED_KEPT_DAYS))[0]!.day;
  const rows = new Map<string, SpeedRow>();
  for (const m of machines)
    for (const d of m.speed?.days ?? []) {
      if (d.day < first || d.day > today) continue;
      if (filter.model !== '' && d.model !== filter.model) continue;
      const profile = d.profile ?? null;
      if (filter.profile !== '' && (profile ?? LOGIN_PROFILE) !== filter.profile) continue;
      const key = `${d.model}\n${profile ?? ''}`;
      const row = rows.get(key) ?? {
        key,
        model: d.model,
        profile,
        outputTokens: 0,
        generationMs: 0,
        ttftTotalMs: 0,
        ttftRequests: 0,
      };
      row.outputTokens += d.output_tokens;
      row.generationMs += d.generation_ms;
      row.ttftTotalMs += d.ttft_total_ms ?? 0;
      row.ttftRequests += d.ttft_requests ?? 0;
      rows.set(key, row);
    }
  return [...rows.values()]
    .filter((r) => r.generationMs > 0)
    .sort((a, b) => b.outputTokens - a.outputTokens || (a.key < b.key ? -1 : 1));
}
