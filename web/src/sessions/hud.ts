// The arithmetic and wording behind an agent pane's heads-up display: turn records and session
// totals, the prompt cache timer and its warm, amber, rose and cold states, the expired-cache
// warning owed at a send, the context window figures, the subagent tree and whether a cost is
// shown. Pure functions, apart from the two page-wide settings read through context.

import { createContext, useContext } from 'react';
import {
  API_USAGE_KEYS,
  MAX_CONTEXT_ITEMS,
  MAX_CONTEXT_SERVERS,
  MESSAGE_KEYS,
  categoryKind,
  parseMcpServerCost,
  type ContextAvailable,
  type ContextCategory,
  type ContextItem,
  type ContextItemList,
  type ContextUsage,
  type McpServerCost,
} from '../core/contextUsage';
import { isCount, isPlainObject } from '../core/read';
import type { WorkspaceToolUsage } from '../core/toolUsage';
import {
  ASSUMED_CACHE_WINDOW_SECONDS,
  DEFAULT_AMBER_PERCENT,
  DEFAULT_ROSE_PERCENT,
  type CacheThresholds,
} from '../settings/preferences';
import type { TurnState, TurnUsage, UsageEvent } from '../core/events';

export { ASSUMED_CACHE_WINDOW_SECONDS, DEFAULT_AMBER_PERCENT, DEFAULT_ROSE_PERCENT };

// ---- Turn records ------------------------------------------------------------------

export interface TurnTokens {
  input: number;
  output: number;
  cacheRead: number;
  cacheCreation: number;
  thinking: number;
}

export interface TurnRecord {
  turn: number;
  /** When the person's message was sent, when this client saw the send, else "turn.started". */
  startedAt: number | null;
  finishedAt: number | null;
  stopReason: string | null;
  isError: boolean;
  tokens: TurnTokens;
  /** Null until the turn ends, and when the vendor names no price. */
  costUsd: number | null;
  firstOutputMs?: number;
}

export interface SessionTotals extends TurnTokens {
  /** The sum of the known turn costs. */
  costUsd: number;
  turns: number;
}

export const ZERO_TOKENS: Readonly<TurnTokens> = Object.freeze({
  input: 0,
  output: 0,
  cacheRead: 0,
  cacheCreation: 0,
  thinking: 0,
});

/** The turn usage with every absent count as 0. */
export function turnTokens(usage: TurnUsage): TurnTokens {
  return {
    input: usage.input_tokens ?? 0,
    output: usage.output_tokens ?? 0,
    cacheRead: usage.cache_read_input_tokens ?? 0,
    cacheCreation: usage.cache_creation_input_tokens ?? 0,
    thinking: usage.thinking_tokens ?? 0,
  };
}

/** The prompt side of a turn (output is not in the next turn's window). */
export function turnPromptTokens(tokens: TurnTokens): number {
  return tokens.input + tokens.cacheRead + tokens.cacheCreation;
}

export function turnHitRatio(tokens: TurnTokens): number | null {
  const prompt = turnPromptTokens(tokens);
  return prompt > 0 ? tokens.cacheRead / prompt : null;
}

export function trackedCacheReadShare(split: {
  input?: number;
  cache_read?: number;
  cache_write?: number;
}): number | null {
  const sum = (split.input ?? 0) + (split.cache_read ?? 0) + (split.cache_write ?? 0);
  return sum > 0 ? (split.cache_read ?? 0) / sum : null;
}

/**
 * The cached share of a pane's prompt from the daemon's raw token split (its figures read only
 * when they are finite numbers); null when it holds none.
 */
export function splitCacheReadShare(value: unknown): number | null {
  if (!isPlainObject(value)) return null;
  const figure = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : undefined);
  const input = figure(value.input);
  const read = figure(value.cache_read);
  const write = figure(value.cache_write);
  return trackedCacheReadShare({
    ...(input !== undefined ? { input } : {}),
    ...(read !== undefined ? { cache_read: read } : {}),
    ...(write !== undefined ? { cache_write: write } : {}),
  });
}

export function sessionTotals(turns: readonly TurnRecord[]): SessionTotals {
  const totals: SessionTotals = { ...ZERO_TOKENS, costUsd: 0, turns: turns.length };
  for (const { tokens, costUsd } of turns) {
    totals.input += tokens.input;
    totals.output += tokens.output;
    totals.cacheRead += tokens.cacheRead;
    totals.cacheCreation += tokens.cacheCreation;
    totals.thinking += tokens.thinking;
    totals.costUsd += costUsd ?? 0;
  }
  return totals;
}

/** The newest reported turn's prompt split into cached and fresh; null before any turn did. */
export function contextSplit(
  turns: readonly TurnRecord[],
): { cached: number; fresh: number } | null {
  for (let i = turns.length - 1; i >= 0; i--) {
    const { tokens } = turns[i]!;
    if (turnPromptTokens(tokens) > 0) {
      return { cached: tokens.cacheRead, fresh: tokens.input + tokens.cacheCreation };
    }
  }
  return null;
}

// ---- Numbers and words -------------------------------------------------------------

export function percent(value: number): string {
  return `${Math.round(value * 100)}%`;
}

/** "$0.15" for a session; a turn uses three places ("$0.006"). */
export function money(usd: number, decimals = 2): string {
  return `$${usd.toFixed(decimals)}`;
}

function millions(n: number): string {
  return `${(n / 1_000_000).toFixed(1).replace(/\.0$/, '')}M`;
}

/** 999, "1k", "42k" for 41,947, "1.2M". */
export function compactTokens(n: number): string {
  if (n < 1000) return String(Math.round(n));
  if (n >= 1_000_000) return millions(n);
  const thousands = Math.round(n / 1000);
  // 999,500 and above round to a thousand thousands, which reads as a million.
  return thousands >= 1000 ? millions(n) : `${thousands}k`;
}

/** Tokens and cost of a session, e.g. "42k · $0.15"; null when neither is known. */
export function sessionSpend(tokens: number, cost: number | null | undefined): string | null {
  const parts: string[] = [];
  if (tokens > 0) parts.push(compactTokens(tokens));
  if (cost !== null && cost !== undefined) parts.push(money(cost));
  return parts.length > 0 ? parts.join(' · ') : null;
}

export const CONTEXT_SIZE_UNKNOWN = 'Context window size is not known yet';

const known = (n: number | null | undefined): n is number => typeof n === 'number';

export function contextFill(
  used: number | null | undefined,
  size: number | null | undefined,
): number | null {
  return known(used) && known(size) && size > 0 ? Math.min(used / size, 1) : null;
}

export function headerContext(
  used: number | null | undefined,
  size: number | null | undefined,
): string | null {
  if (!known(used)) return null;
  if (!known(size)) return compactTokens(used);
  return `${compactTokens(used)} / ${compactTokens(size)}`;
}

/** The pane's status word: a connection status that is not live, else the turn. */
export function statusWord(status: string, turn: TurnState, question: boolean): string {
  if (status !== 'connected' && status !== 'running') return status;
  if (turn === 'awaiting_permission')
    return question ? 'waiting for your answer' : 'awaiting permission';
  return turn;
}

// ---- Cache samples -----------------------------------------------------------------

export interface CacheSample {
  at: number;
  /** 0 to 1. */
  hitRatio: number;
  /** "stream": from a turn's tokens or a usage event without expiry; "statusline": the shim's. */
  source: 'stream' | 'statusline';
  /** Unix seconds, statusline samples only. */
  expiresAt?: number;
  /** Stream samples only. */
  turn?: number;
}

export const CACHE_HISTORY_LIMIT = 120;

/**
 * A sample that repeats the newest one of its source is dropped, so the shim's constant
 * re-posts never push out stream samples; the history keeps its newest 120.
 */
export function appendCacheSample(history: CacheSample[], sample: CacheSample): CacheSample[] {
  for (let i = history.length - 1; i >= 0; i--) {
    const held = history[i]!;
    if (held.source !== sample.source) continue;
    if (
      held.hitRatio === sample.hitRatio &&
      held.expiresAt === sample.expiresAt &&
      held.turn === sample.turn
    ) {
      return history;
    }
    break;
  }
  return [...history, sample].slice(-CACHE_HISTORY_LIMIT);
}

// ---- Cache timer -------------------------------------------------------------------

export type CacheState = 'warm' | 'amber' | 'rose' | 'cold';
export type CacheTTL = 'auto' | '5m' | '1h';

/** The machine's cache lifetime setting, for the views below it. */
export const CacheTtlContext = createContext<CacheTTL>('auto');

export function readCacheTtl(value: unknown): CacheTTL {
  return value === '5m' || value === '1h' ? value : 'auto';
}

export function cacheExpiry(
  usage: UsageEvent | null | undefined,
): { expiresAt: number; estimated: boolean } | null {
  if (usage?.cache_expires_at === undefined) return null;
  return { expiresAt: usage.cache_expires_at, estimated: usage.cache_source === 'estimate' };
}

export function cacheEstimateTitle(ttl: CacheTTL): string {
  if (ttl === '5m') return 'estimated with a fixed 5 minute cache lifetime';
  if (ttl === '1h') return 'estimated with a fixed 1 hour cache lifetime';
  return "estimated from the session's newest request";
}

export function useCacheEstimateTitle(): string {
  return cacheEstimateTitle(useContext(CacheTtlContext));
}

/** Whole seconds left before the expiry (Unix seconds); null when none or nothing is left. */
export function cacheSecondsLeft(expires: number | null | undefined, nowMs: number): number | null {
  if (!known(expires)) return null;
  const left = Math.floor((expires * 1000 - nowMs) / 1000);
  return left > 0 ? left : null;
}

/** "m:ss" of the time left; null once the cache closed. */
export function cacheCountdown(expires: number | null | undefined, nowMs: number): string | null {
  const left = cacheSecondsLeft(expires, nowMs);
  if (left === null) return null;
  return `${Math.floor(left / 60)}:${String(left % 60).padStart(2, '0')}`;
}

/** The fixed lifetime a setting names; none under "auto". */
export function cacheTtlSeconds(ttl: unknown): number | undefined {
  if (ttl === '5m') return 300;
  if (ttl === '1h') return 3600;
  return undefined;
}

/** The cache window a lifetime setting gives: its fixed lifetime, or the assumed 300 s. */
export function cacheWindowSeconds(ttl: unknown): number {
  return cacheTtlSeconds(ttl) ?? ASSUMED_CACHE_WINDOW_SECONDS;
}

export function useCacheWindowSeconds(): number {
  return cacheWindowSeconds(useContext(CacheTtlContext));
}

/** The amber and rose edges in seconds: their percent of the window (300 s for no window). */
export function thresholdSeconds(
  thresholds: CacheThresholds,
  windowSeconds: number,
): { amber: number; rose: number } {
  const window = windowSeconds > 0 ? windowSeconds : ASSUMED_CACHE_WINDOW_SECONDS;
  return {
    amber: (thresholds.amberPercent / 100) * window,
    rose: (thresholds.rosePercent / 100) * window,
  };
}

/** One reading for every surface (sidebar row, pane header dot, composer bar). */
export function cacheState(
  secondsLeft: number | null,
  thresholds: CacheThresholds,
  windowSeconds: number,
): CacheState {
  if (secondsLeft === null || secondsLeft <= 0) return 'cold';
  const edges = thresholdSeconds(thresholds, windowSeconds);
  if (secondsLeft < edges.rose) return 'rose';
  if (secondsLeft < edges.amber) return 'amber';
  return 'warm';
}

// ---- The expired-cache warning -------------------------------------------------------

export interface CacheWarningInput {
  /** Unix seconds. */
  expiresAt?: number;
  estimated?: boolean;
  /** Unix ms. */
  lastTurnEndedAt?: number;
  ttlSeconds?: number;
  nowMs: number;
  turnsSoFar: number;
  /** The person said not to ask again for this session. */
  muted: boolean;
  /** The preference to warn. */
  enabled: boolean;
  /** The context the next message would re-read. */
  tokens?: number;
  inputUsdPerMillionTokens?: number;
}

export interface CacheWarning {
  expiredMinutesAgo: number;
  tokens?: number;
  costUsd?: number;
}

/** The warning owed at the moment of a send, or null. */
export function cacheWarningFor(input: CacheWarningInput): CacheWarning | null {
  // A fresh session has nothing cached to lose.
  if (!input.enabled || input.muted || input.turnsSoFar <= 0) return null;
  const fixed =
    known(input.ttlSeconds) && known(input.lastTurnEndedAt)
      ? input.lastTurnEndedAt + input.ttlSeconds * 1000
      : undefined;
  let close: number | undefined;
  if (!known(input.expiresAt)) close = fixed;
  else if (!input.estimated) close = input.expiresAt * 1000;
  else {
    // Warning early on a guess is worse than warning late.
    close = fixed !== undefined ? Math.max(input.expiresAt * 1000, fixed) : input.expiresAt * 1000;
  }
  if (close === undefined || close > input.nowMs) return null;
  const warning: CacheWarning = { expiredMinutesAgo: Math.floor((input.nowMs - close) / 60_000) };
  if (known(input.tokens) && input.tokens > 0) {
    warning.tokens = input.tokens;
    if (known(input.inputUsdPerMillionTokens)) {
      warning.costUsd = (input.tokens / 1_000_000) * input.inputUsdPerMillionTokens;
    }
  }
  return warning;
}

export function cacheWarningMessage(warning: CacheWarning): string {
  const age =
    warning.expiredMinutesAgo === 0
      ? 'less than a minute ago'
      : `${warning.expiredMinutesAgo} min ago`;
  const head = `The prompt cache for this session expired ${age}. The next message re-reads the whole context`;
  if (warning.tokens === undefined) return `${head}.`;
  const cost = warning.costUsd !== undefined ? `, roughly ${money(warning.costUsd)}` : '';
  return `${head} (about ${compactTokens(warning.tokens)} tokens${cost}).`;
}

// ---- Cost display ----------------------------------------------------------------------

/** The machine's settings, or none: where the cost switches live. */
export type CostDisplaySettings = Record<string, unknown> | null;
export const CostDisplayContext = createContext<CostDisplaySettings>(null);

/**
 * Whether a surface shows a session's cost: a session on an endpoint profile shows it unless the
 * profile hides it there (a removed profile shows it); a session on a vendor's own login hides it
 * unless that login says to show it; shown when no settings or no vendor are known.
 */
export function costShown(
  settings: CostDisplaySettings,
  vendor: string | null | undefined,
  profileId: string | null | undefined,
  surface: 'footer' | 'sidebar',
): boolean {
  if (settings === null) return true;
  const key = surface === 'footer' ? 'hide_cost_footer' : 'hide_cost_sidebar';
  if (profileId !== null && profileId !== undefined && profileId !== '') {
    const profiles = settings.provider_profiles;
    const profile = Array.isArray(profiles)
      ? profiles.find((p) => isPlainObject(p) && p.id === profileId)
      : undefined;
    return !(isPlainObject(profile) && profile[key] === true);
  }
  if (vendor === null || vendor === undefined || vendor === '') return true;
  const providers = settings.providers;
  const login =
    isPlainObject(providers) && Object.hasOwn(providers, vendor) ? providers[vendor] : undefined;
  return isPlainObject(login) && login[key] === false;
}

// ---- Context details ---------------------------------------------------------------------

const UNREADABLE: ContextUsage = Object.freeze({ available: false, reason: 'unreadable' });

const nonEmpty = (v: unknown): v is string => typeof v === 'string' && v !== '';

function readableCategory(value: unknown): ContextCategory | null {
  if (
    !isPlainObject(value) ||
    !nonEmpty(value.name) ||
    !isCount(value.tokens) ||
    !nonEmpty(value.kind)
  ) {
    return null;
  }
  return { name: value.name, tokens: value.tokens, kind: value.kind };
}

function readableItem(value: unknown): ContextItem | null {
  if (!isPlainObject(value) || !nonEmpty(value.name) || !isCount(value.tokens)) return null;
  const item: ContextItem = { name: value.name, tokens: value.tokens };
  if (nonEmpty(value.detail)) item.detail = value.detail;
  if (typeof value.loaded === 'boolean') item.loaded = value.loaded;
  return item;
}

function readableList(value: unknown): ContextItemList | null {
  if (!isPlainObject(value) || !Array.isArray(value.items)) return null;
  const items = value.items.flatMap((v) => {
    const item = readableItem(v);
    return item === null ? [] : [item];
  });
  if (items.length === 0) return null;
  const list: ContextItemList = { items: items.slice(0, MAX_CONTEXT_ITEMS) };
  const more = value.more;
  if (isPlainObject(more) && isCount(more.count) && isCount(more.tokens) && more.count > 0) {
    list.more = { count: more.count, tokens: more.tokens };
  }
  return list;
}

function readableCounts<K extends string>(
  value: unknown,
  keys: readonly K[],
): Partial<Record<K, number>> | null {
  if (!isPlainObject(value)) return null;
  const out: Partial<Record<K, number>> = {};
  let any = false;
  for (const key of keys) {
    const n = value[key];
    if (isCount(n)) {
      out[key] = n;
      any = true;
    }
  }
  return any ? out : null;
}

/**
 * A "pane.context" reply as the views read it: never throws and never answers half an available
 * answer. What cannot be read is unavailable with the reason "unreadable"; unreadable entries of a
 * list are left out, except the MCP server ranking, which goes whole.
 */
export function readPaneContext(reply: unknown): ContextUsage {
  if (!isPlainObject(reply) || !isPlainObject(reply.context)) return UNREADABLE;
  const c = reply.context;
  if (c.available === false) {
    const answer: ContextUsage = {
      available: false,
      reason: nonEmpty(c.reason) ? c.reason : 'unreadable',
    };
    if (nonEmpty(c.message)) answer.message = c.message;
    return answer;
  }
  if (c.available !== true) return UNREADABLE;
  const { total_tokens, max_tokens, percentage } = c;
  if (!isCount(total_tokens) || !isCount(max_tokens) || !isCount(percentage)) return UNREADABLE;
  const answer: ContextAvailable = {
    available: true,
    detail: c.detail === 'full' ? 'full' : 'summary',
    total_tokens,
    max_tokens,
    percentage,
    categories: Array.isArray(c.categories)
      ? c.categories.flatMap((v) => {
          const category = readableCategory(v);
          return category === null ? [] : [category];
        })
      : [],
  };
  if (nonEmpty(c.model)) answer.model = c.model;
  const compact = c.auto_compact;
  if (isPlainObject(compact) && typeof compact.enabled === 'boolean') {
    answer.auto_compact = isCount(compact.threshold)
      ? { enabled: compact.enabled, threshold: compact.threshold }
      : { enabled: compact.enabled };
  }
  for (const key of ['memory_files', 'mcp_tools', 'agents', 'skills'] as const) {
    const list = readableList(c[key]);
    if (list !== null) answer[key] = list;
  }
  if (Array.isArray(c.mcp_servers) && c.mcp_servers.length <= MAX_CONTEXT_SERVERS) {
    // A half-read list drawn as a ranking would be a wrong ranking: one bad row drops it.
    const servers: McpServerCost[] = [];
    let whole = true;
    for (const row of c.mcp_servers) {
      const server = parseMcpServerCost(row);
      if (server === null || server.name === '') whole = false;
      else servers.push(server);
    }
    if (whole) answer.mcp_servers = servers;
  }
  const messages = readableCounts(c.messages, MESSAGE_KEYS);
  if (messages !== null) answer.messages = messages;
  const usage = readableCounts(c.api_usage, API_USAGE_KEYS);
  if (usage !== null) answer.api_usage = usage;
  return answer;
}

export interface ContextSegment {
  name: string;
  tokens: number;
  kind: 'used' | 'buffer' | 'free';
  /** Share of the drawn categories' sum, in percent. */
  share: number;
}

/** The bar's segments: categories that are not deferred and hold tokens, in the vendor's order. */
export function contextSegments(answer: ContextAvailable): ContextSegment[] {
  const drawn = answer.categories.filter(
    (c) => categoryKind(c.kind) !== 'deferred' && c.tokens > 0,
  );
  const sum = drawn.reduce((n, c) => n + c.tokens, 0);
  if (sum === 0) return [];
  return drawn.map((c) => {
    const kind = categoryKind(c.kind);
    return {
      name: c.name,
      tokens: c.tokens,
      kind: kind === 'buffer' || kind === 'free' ? kind : 'used',
      share: (c.tokens / sum) * 100,
    };
  });
}

/** Deferred categories are listed, never added up. */
export function deferredCategories(answer: ContextAvailable): ContextCategory[] {
  return answer.categories.filter((c) => categoryKind(c.kind) === 'deferred');
}

export function autoCompactMarker(answer: ContextAvailable): number | null {
  const compact = answer.auto_compact;
  if (!compact?.enabled || compact.threshold === undefined || answer.max_tokens === 0) return null;
  return Math.min(100, Math.max(0, (compact.threshold / answer.max_tokens) * 100));
}

export const AUTO_COMPACT_OFF = 'Auto-compact is off, so the CLI will not compact on its own.';

export function autoCompactLine(answer: ContextAvailable): string | null {
  const compact = answer.auto_compact;
  if (compact === undefined) return null;
  if (!compact.enabled) return AUTO_COMPACT_OFF;
  if (compact.threshold === undefined)
    return 'Auto-compact is on, but the CLI did not say where it starts.';
  return `Auto-compact starts at ${compact.threshold.toLocaleString('en-US')} tokens.`;
}

export function detailNote(answer: ContextAvailable): string {
  return answer.detail === 'full'
    ? "Exact: every category was counted with the vendor's own counting requests."
    : "Approximate: counted from the last response and the CLI's local estimates.";
}

export const COUNT_EXACTLY_NOTE =
  'Counting exactly has the CLI make a few token counting requests under your own login.';

const UNAVAILABLE_LINES: Record<string, string> = {
  not_running: 'There is no CLI running behind this pane right now, so there is nothing to ask.',
  unsupported_vendor: "This provider's CLI does not report a context breakdown.",
  unsupported_cli: 'The CLI did not answer this question. It may be older than the request.',
  observed: 'This session is one the daemon watches rather than drives, so it cannot be asked.',
  timeout: 'The CLI did not answer in time.',
};

export function unavailableLine(
  answer: { reason: string; message?: string },
  vendor: string | null | undefined,
): string {
  if (answer.reason === 'unsupported_vendor' && vendor === 'codex') {
    return 'Codex reports context totals, but not which instructions, tools, or conversation parts use those tokens.';
  }
  if (
    answer.reason === 'unsupported_cli' &&
    answer.message !== undefined &&
    answer.message !== ''
  ) {
    return `The CLI said: ${answer.message}`;
  }
  return (
    (Object.hasOwn(UNAVAILABLE_LINES, answer.reason)
      ? UNAVAILABLE_LINES[answer.reason]
      : undefined) ?? 'The breakdown could not be read from this pane.'
  );
}

export function usedPercentText(
  used: number | null | undefined,
  size: number | null | undefined,
): string | null {
  if (!known(used) || !known(size) || size <= 0) return null;
  return `${Math.min(100, Math.round((used / size) * 100))}%`;
}

export function freeTokens(used: number, size: number): number {
  return Math.max(0, size - used);
}

export interface ContextHeadline {
  used?: number;
  window?: number;
  /** Whole percent, capped at 100. */
  share?: number;
  free?: number;
  fromVendor: boolean;
}

/** The headline numbers: the tree's until the CLI answered, then the CLI's. */
export function contextHeadline(
  used: number | null | undefined,
  size: number | null | undefined,
  answer: ContextUsage | null | undefined,
): ContextHeadline {
  if (answer?.available === true) {
    const window = answer.max_tokens > 0 ? answer.max_tokens : undefined;
    const named = answer.categories.find((c) => categoryKind(c.kind) === 'free');
    const headline: ContextHeadline = {
      used: answer.total_tokens,
      share: Math.min(100, Math.round(answer.percentage)),
      fromVendor: true,
    };
    if (window !== undefined) headline.window = window;
    if (named !== undefined) headline.free = named.tokens;
    else if (window !== undefined) headline.free = freeTokens(answer.total_tokens, window);
    return headline;
  }
  const headline: ContextHeadline = { fromVendor: false };
  if (known(used)) headline.used = used;
  if (known(size) && size > 0) {
    headline.window = size;
    if (known(used)) {
      headline.share = Math.min(100, Math.round((used / size) * 100));
      headline.free = freeTokens(used, size);
    }
  }
  return headline;
}

export function contextHeadlineLabel(headline: ContextHeadline): string {
  if (headline.used === undefined) return 'unknown';
  if (headline.window === undefined) return `${shortTokens(headline.used)} used`;
  const share = headline.share !== undefined ? ` · ${headline.share}%` : '';
  return `${shortTokens(headline.used)} of ${shortTokens(headline.window)}${share}`;
}

export function windowNoteLine(
  local: number | null | undefined,
  vendor: number | null | undefined,
): string | null {
  if (!known(local) || !known(vendor) || local === vendor) return null;
  return `The CLI measures against a ${shortTokens(vendor)} window rather than the model's ${shortTokens(local)}.`;
}

/** The prompt side of every turn that reported one, oldest first. */
export function contextPerTurn(turns: readonly TurnRecord[]): number[] {
  return turns.map((t) => turnPromptTokens(t.tokens)).filter((n) => n > 0);
}

export function latestRequestSplit(
  turns: readonly TurnRecord[],
): { label: string; tokens: number }[] {
  for (let i = turns.length - 1; i >= 0; i--) {
    const t = turns[i]!.tokens;
    if (t.input + t.cacheRead + t.cacheCreation + t.output + t.thinking > 0) {
      return [
        { label: 'Input', tokens: t.input },
        { label: 'Cache read', tokens: t.cacheRead },
        { label: 'Cache creation', tokens: t.cacheCreation },
        { label: 'Output', tokens: t.output },
      ];
    }
  }
  return [];
}

const plural = (n: number, one: string, many: string) => (n === 1 ? one : many);

export function itemMoreLine(more: { count: number; tokens: number }): string {
  return `and ${more.count} more, ${more.tokens} ${plural(more.tokens, 'token', 'tokens')}`;
}

export function serverToolsLine(tools: number): string {
  return `${tools} ${plural(tools, 'tool', 'tools')}`;
}

export function serverMoreLine(server: McpServerCost, listed: number): string | null {
  const rest = server.tools - listed;
  if (rest <= 0) return null;
  return `and ${rest} more ${plural(rest, 'tool', 'tools')} not listed by the CLI`;
}

export interface ServerToolRow {
  name: string;
  loaded?: boolean;
  tokens: number;
  calls: number;
}

/** The listed tools of one server, each with the workspace's call count. */
export function serverToolRows(
  answer: ContextAvailable,
  server: string,
  usage: WorkspaceToolUsage | null | undefined,
): ServerToolRow[] {
  const used = usage?.servers.find((s) => s.name === server)?.tools ?? [];
  const prefix = `mcp__${server}__`;
  return (answer.mcp_tools?.items ?? [])
    .filter((item) => item.detail === server)
    .map((item) => {
      const short = item.name.startsWith(prefix) ? item.name.slice(prefix.length) : item.name;
      const calls = used.find((tool) => tool.name === item.name || tool.name === short)?.calls ?? 0;
      const row: ServerToolRow = { name: item.name, tokens: item.tokens, calls };
      if (item.loaded !== undefined) row.loaded = item.loaded;
      return row;
    });
}

export const MINIMUM_NOTE = 'Read before the first turn, so this total is a minimum.';

export function isMinimum(answer: ContextAvailable): boolean {
  return answer.api_usage === undefined;
}

const MESSAGE_LABELS: Record<(typeof MESSAGE_KEYS)[number], string> = {
  user: 'User',
  assistant: 'Assistant',
  tool_calls: 'Tool calls',
  tool_results: 'Tool results',
  attachments: 'Attachments',
  other: 'Other',
};

export function messageRows(answer: ContextAvailable): { label: string; tokens: number }[] {
  const messages: Partial<Record<(typeof MESSAGE_KEYS)[number], number>> = answer.messages ?? {};
  return MESSAGE_KEYS.flatMap((key) => {
    const n = messages[key];
    return n === undefined ? [] : [{ label: MESSAGE_LABELS[key], tokens: n }];
  }).sort((a, b) => b.tokens - a.tokens);
}

export function shortTokens(n: number): string {
  return compactTokens(Math.round(n));
}

export const DEFAULT_CACHE_THRESHOLDS: Readonly<CacheThresholds> = Object.freeze({
  amberPercent: DEFAULT_AMBER_PERCENT,
  rosePercent: DEFAULT_ROSE_PERCENT,
});
