// The four ledgers the Stats page asks each machine for, each kept with the time it came, the
// last answers stored per machine (thinned), and each machine's stats as the page reads them.

import { asObject, isFiniteNumber } from '../core/shape';
import { readStored, writeStored } from '../settings/storage';
import { parseSpeedReply, type SpeedReply } from '../ui/contextBar/modelSpeed';
import { meansUnsupported } from '../usage/refusal';
import { parseUsageHistory, type UsageHistory } from '../usage/usageHistory';

export type PieceName = 'history' | 'speed' | 'limits' | 'sessions';
export const PIECES: readonly PieceName[] = ['history', 'speed', 'limits', 'sessions'];
export const USAGE_KEPT_DAYS = 90;
export const STATS_POLL_MS = 60_000;
export const STATS_SPEED_POLL_MS = 300_000;
export const STORED_SAMPLES_PER_SERIES = 300;
export const STORED_SESSION_HOURS = 336;
export const STATS_KEY_PREFIX = 'tarvo.stats.last.';
const STORE_VERSION = 2;

export type StatsRequest = (type: string, params: Record<string, unknown>) => Promise<unknown>;

export interface StatsSource {
  id: string;
  name: string;
  online: boolean;
  request: StatsRequest | null;
}

export interface HeldPiece {
  raw: unknown;
  at: number | null;
  unsupported: boolean;
  failed: boolean;
}
export type HeldPieces = Partial<Record<PieceName, HeldPiece>>;

export interface LimitSeriesSample {
  at: number;
  used_pct: number;
  resets_at?: number;
}
export interface LimitSeries {
  vendor: string;
  window: string;
  label: string;
  duration_mins?: number;
  samples: LimitSeriesSample[];
}
export interface LimitsHistory {
  series: LimitSeries[];
  today?: string;
}
export interface SessionSample {
  at: number;
  max: number;
  mean: number;
}
export interface SessionsHistory {
  series: { vendor: string; samples: SessionSample[] }[];
  today?: string;
}

export interface MachineStats {
  id: string;
  name: string;
  online: boolean;
  asOf: number | null;
  history: UsageHistory | null;
  speed: SpeedReply | null;
  limits: LimitsHistory | null;
  sessions: SessionsHistory | null;
  sessionsRefused: boolean;
  refused: boolean;
  failedPieces: PieceName[];
  pieceAt: Partial<Record<PieceName, number | null>>;
}

export type PieceOutcome =
  | { piece: PieceName; ok: true; raw: unknown; at: number }
  | { piece: PieceName; ok: false; unsupported: boolean };

const isDay = (v: unknown): v is string => typeof v === 'string' && /^\d{4}-\d{2}-\d{2}$/.test(v);
const isStamp = (v: unknown): v is number => Number.isInteger(v) && (v as number) > 0;

export function parseLimitsHistory(reply: unknown): LimitsHistory | null {
  const o = asObject(reply);
  if (o === null || !Array.isArray(o.series)) return null;
  const series: LimitSeries[] = [];
  for (const item of o.series) {
    const s = asObject(item);
    if (s === null || typeof s.vendor !== 'string' || s.vendor === '') continue;
    if (typeof s.window !== 'string' || s.window === '' || !Array.isArray(s.samples)) continue;
    const samples: LimitSeriesSample[] = [];
    for (const raw of s.samples) {
      const p = asObject(raw);
      if (p === null || !isStamp(p.at) || !isFiniteNumber(p.used_pct)) continue;
      const sample: LimitSeriesSample = {
        at: p.at,
        used_pct: Math.min(100, Math.max(0, p.used_pct)),
      };
      if (isFiniteNumber(p.resets_at) && p.resets_at > 0) sample.resets_at = p.resets_at;
      samples.push(sample);
    }
    if (samples.length === 0) continue;
    samples.sort((a, b) => a.at - b.at);
    const entry: LimitSeries = {
      vendor: s.vendor,
      window: s.window,
      label: typeof s.label === 'string' && s.label !== '' ? s.label : s.window,
      samples,
    };
    if (isFiniteNumber(s.duration_mins) && s.duration_mins > 0)
      entry.duration_mins = s.duration_mins;
    series.push(entry);
  }
  return isDay(o.today) ? { series, today: o.today } : { series };
}

export function parseSessionsHistory(reply: unknown): SessionsHistory | null {
  const o = asObject(reply);
  if (o === null || !Array.isArray(o.series)) return null;
  const series: SessionsHistory['series'] = [];
  for (const item of o.series) {
    const s = asObject(item);
    if (s === null || typeof s.vendor !== 'string' || s.vendor === '' || !Array.isArray(s.samples))
      continue;
    const samples: SessionSample[] = [];
    for (const raw of s.samples) {
      const p = asObject(raw);
      if (p === null || !isStamp(p.at) || !isFiniteNumber(p.max) || p.max < 0) continue;
      const mean = isFiniteNumber(p.mean) && p.mean >= 0 ? p.mean : p.max;
      samples.push({ at: p.at, max: p.max, mean });
    }
    samples.sort((a, b) => a.at - b.at);
    series.push({ vendor: s.vendor, samples });
  }
  return isDay(o.today) ? { series, today: o.today } : { series };
}

/** 300 evenly spread samples, the first and newest always among them. */
export function thinSamples<T>(samples: readonly T[], keep = STORED_SAMPLES_PER_SERIES): T[] {
  if (samples.length <= keep) return [...samples];
  const out: T[] = [];
  for (let i = 0; i < keep; i++)
    out.push(samples[Math.round((i * (samples.length - 1)) / (keep - 1))]!);
  return out;
}

function requestFor(piece: PieceName, periodDays: number, now: number) {
  const since = Math.floor(now / 1000) - periodDays * 86_400;
  switch (piece) {
    case 'history':
      return { type: 'usage.history', params: { days: USAGE_KEPT_DAYS } };
    case 'speed':
      return { type: 'usage.speed', params: {} };
    case 'limits':
      return { type: 'usage.limits_history', params: { since } };
    case 'sessions':
      return { type: 'usage.sessions_history', params: { since } };
  }
}

/**
 * Asks each piece on its own. A refusal naming an unknown request (or a paired link refusing
 * the type) marks it unsupported; any other failure, a plain "bad_request" included, is a
 * failure that keeps the last answer.
 */
export function askPieces(
  request: StatsRequest,
  pieces: readonly PieceName[],
  periodDays: number,
  now: number,
): Promise<PieceOutcome>[] {
  return pieces.map((piece) => {
    const { type, params } = requestFor(piece, periodDays, now);
    return request(type, params).then(
      (raw): PieceOutcome => ({ piece, ok: true, raw, at: Date.now() }),
      (error: unknown): PieceOutcome => ({
        piece,
        ok: false,
        unsupported: meansUnsupported(error),
      }),
    );
  });
}

export function mergeOutcomes(held: HeldPieces, outcomes: readonly PieceOutcome[]): HeldPieces {
  const next: HeldPieces = { ...held };
  for (const o of outcomes) {
    if (o.ok) next[o.piece] = { raw: o.raw, at: o.at, unsupported: false, failed: false };
    else if (o.unsupported)
      next[o.piece] = { raw: null, at: null, unsupported: true, failed: false };
    else {
      const before = held[o.piece];
      next[o.piece] = before
        ? { ...before, failed: true }
        : { raw: null, at: null, unsupported: false, failed: true };
    }
  }
  return next;
}

function thinned(piece: PieceName, raw: unknown): unknown {
  const o = asObject(raw);
  if (o === null || !Array.isArray(o.series)) return raw;
  if (piece === 'limits')
    return {
      ...o,
      series: o.series.map((s) => {
        const so = asObject(s);
        return so !== null && Array.isArray(so.samples)
          ? { ...so, samples: thinSamples(so.samples) }
          : s;
      }),
    };
  if (piece === 'sessions')
    return {
      ...o,
      series: o.series.map((s) => {
        const so = asObject(s);
        if (so === null || !Array.isArray(so.samples)) return s;
        const ats = so.samples.map((p) => asObject(p)?.at).filter(isStamp);
        const newest = ats.length === 0 ? 0 : Math.max(...ats);
        const from = newest - STORED_SESSION_HOURS * 3600;
        return { ...so, samples: so.samples.filter((p) => (asObject(p)?.at as number) > from) };
      }),
    };
  return raw;
}

/** Stores the good pieces; a storage that refuses or a reply that cannot be written keeps nothing. */
export function rememberAnswer(id: string, answer: HeldPieces): void {
  const record: Record<string, unknown> = { v: STORE_VERSION };
  for (const piece of PIECES) {
    const held = answer[piece];
    if (held && held.raw !== null && held.at !== null)
      record[piece] = { at: held.at, raw: thinned(piece, held.raw) };
  }
  try {
    writeStored(STATS_KEY_PREFIX + id, JSON.stringify(record));
  } catch {
    // Nothing is remembered.
  }
}

export function recallAnswer(id: string): HeldPieces {
  let parsed: unknown;
  try {
    parsed = JSON.parse(readStored(STATS_KEY_PREFIX + id) ?? 'null');
  } catch {
    return {};
  }
  const o = asObject(parsed);
  if (o === null || o.v !== STORE_VERSION) return {};
  const out: HeldPieces = {};
  for (const piece of PIECES) {
    const p = asObject(o[piece]);
    if (p === null || !isFiniteNumber(p.at) || p.raw === null || p.raw === undefined) continue;
    out[piece] = { raw: p.raw, at: p.at, unsupported: false, failed: false };
  }
  return out;
}

const parsedCache = new WeakMap<object, unknown>();
/** Parses a held reply once per reply object. */
function parsedOnce<T>(raw: unknown, parse: (raw: unknown) => T | null): T | null {
  if (raw === null || typeof raw !== 'object') return parse(raw);
  if (parsedCache.has(raw)) return parsedCache.get(raw) as T | null;
  const value = parse(raw);
  parsedCache.set(raw, value);
  return value;
}

export function toMachineStats(source: StatsSource, held: HeldPieces): MachineStats {
  const pieceAt: MachineStats['pieceAt'] = {};
  for (const piece of PIECES) if (held[piece]) pieceAt[piece] = held[piece]!.at;
  const asOf = held.history?.at ?? held.speed?.at ?? held.limits?.at ?? null;
  return {
    id: source.id,
    name: source.name,
    online: source.online,
    asOf,
    history: parsedOnce(held.history?.raw ?? null, parseUsageHistory),
    speed: parsedOnce(held.speed?.raw ?? null, parseSpeedReply),
    limits: parsedOnce(held.limits?.raw ?? null, parseLimitsHistory),
    sessions: parsedOnce(held.sessions?.raw ?? null, parseSessionsHistory),
    sessionsRefused: held.sessions?.unsupported === true,
    refused: held.history?.unsupported === true,
    failedPieces: PIECES.filter((p) => held[p]?.failed === true),
    pieceAt,
  };
}
