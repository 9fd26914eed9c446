// The machine's speed ledger (tokens per second per model) and the hint the model picker shows
// beside a model. Sums are added first and divided once, so every figure is weighted by tokens.

import { useEffect, useState } from 'react';
import type { CatalogEntry } from '../../agent/catalog';
import { asObject, isFiniteNumber, isNonEmptyString } from '../../core/shape';
import type { ControlRequester } from '../../core/types/connection';
import { modelMatches } from './modelDefault';

export interface SpeedSums {
  output_tokens: number;
  generation_ms: number;
  turns: number;
  ttft_total_ms?: number;
  ttft_requests?: number;
}

export interface SpeedDay extends SpeedSums {
  day: string;
  model: string;
  profile?: string;
  machine_id?: string;
}

export interface SpeedRecent extends SpeedSums {
  model: string;
  profile?: string;
  machine_id?: string;
  last_at: number;
}

export interface SpeedReply {
  days: SpeedDay[];
  recent: SpeedRecent[];
}

const MAX_ENTRIES = 10_000;
const RECENT_PER_HINT = 3;

function isCount(value: unknown): value is number {
  return isFiniteNumber(value) && value >= 0;
}

function readSums(o: Record<string, unknown>): SpeedSums | null {
  if (!isCount(o.output_tokens) || !isCount(o.generation_ms) || !isCount(o.turns)) return null;
  const sums: SpeedSums = {
    output_tokens: o.output_tokens,
    generation_ms: o.generation_ms,
    turns: o.turns,
  };
  if (isCount(o.ttft_total_ms) && isCount(o.ttft_requests) && o.ttft_requests > 0) {
    sums.ttft_total_ms = o.ttft_total_ms;
    sums.ttft_requests = o.ttft_requests;
  }
  return sums;
}

function readScope(o: Record<string, unknown>): { profile?: string; machine_id?: string } {
  return {
    ...(isNonEmptyString(o.profile) ? { profile: o.profile } : {}),
    ...(isNonEmptyString(o.machine_id) ? { machine_id: o.machine_id } : {}),
  };
}

function readList<T>(value: unknown, read: (o: Record<string, unknown>) => T | null): T[] {
  if (!Array.isArray(value)) return [];
  const out: T[] = [];
  for (const item of value.slice(0, MAX_ENTRIES)) {
    const o = asObject(item);
    const entry = o === null ? null : read(o);
    if (entry !== null) out.push(entry);
  }
  return out;
}

/** The reply read field by field; an entry that does not parse is dropped alone. */
export function parseSpeedReply(value: unknown): SpeedReply | null {
  const o = asObject(value);
  if (o === null) return null;
  const days = readList<SpeedDay>(o.days, (e) => {
    const sums = readSums(e);
    if (sums === null || typeof e.day !== 'string' || typeof e.model !== 'string') return null;
    return { day: e.day, model: e.model, ...readScope(e), ...sums };
  });
  const recent = readList<SpeedRecent>(o.recent, (e) => {
    const sums = readSums(e);
    if (sums === null || typeof e.model !== 'string' || !isCount(e.last_at)) return null;
    return { model: e.model, last_at: e.last_at, ...readScope(e), ...sums };
  });
  return { days, recent };
}

/** Output tokens over generation time; none when no generation time stands behind it. */
export function tokensPerSecond(sums: Pick<SpeedSums, 'output_tokens' | 'generation_ms'>) {
  return sums.generation_ms > 0 ? (sums.output_tokens * 1000) / sums.generation_ms : null;
}

export function formatTokensPerSecond(rate: number): string {
  return `~${Math.round(rate)} tok/s`;
}

/** The newest three sessions of the offered model on the same endpoint, summed. */
export function speedHint(
  reply: SpeedReply | null | undefined,
  model: string,
  profile: string | null | undefined,
  models: readonly CatalogEntry[],
): string | null {
  if (!reply || model === '') return null;
  const endpoint = profile || undefined;
  const rows = reply.recent
    .filter((r) => r.profile === endpoint && modelMatches(r.model, model, models))
    .sort((a, b) => b.last_at - a.last_at)
    .slice(0, RECENT_PER_HINT);
  const rate = tokensPerSecond({
    output_tokens: rows.reduce((sum, r) => sum + r.output_tokens, 0),
    generation_ms: rows.reduce((sum, r) => sum + r.generation_ms, 0),
  });
  return rate === null ? null : formatTokensPerSecond(rate);
}

export function withSpeedHint(description: string | undefined, hint: string | null): string {
  if (description && hint) return `${description} · ${hint}`;
  return hint ?? description ?? '';
}

/**
 * `usage.speed` once per mount: undefined while outstanding, null when nothing is connected or
 * the daemon cannot answer.
 */
export function useSpeedReply(
  request: ControlRequester | undefined,
): SpeedReply | null | undefined {
  const [reply, setReply] = useState<{
    for: ControlRequester | undefined;
    value: SpeedReply | null;
  }>();
  useEffect(() => {
    if (request === undefined) return;
    let live = true;
    request('usage.speed', {}).then(
      (answer) => {
        if (live) setReply({ for: request, value: parseSpeedReply(answer) });
      },
      () => {
        if (live) setReply({ for: request, value: null });
      },
    );
    return () => {
      live = false;
    };
  }, [request]);
  if (request === undefined) return null;
  return reply?.for === request ? reply.value : undefined;
}
