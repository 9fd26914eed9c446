// A provider profile's monthly API credit: reading it from the tree, counting a pooled credit
// across machines, and the one wording every surface uses. Amounts are the daemons' estimates.

import { asObject, isFiniteNumber, type JsonObject } from '../core/shape';
import { money } from '../sessions/hud';
import { formatCreditBalance, isZeroDecimal } from './creditBalance';
import { observedAtMs } from './paceProjection';
import { meansUnsupported } from './refusal';

export interface ProfileCredit {
  balance_usd: number;
  monthly_usd: number;
  reset_day: number;
  resets_at: number;
  observed_at: number;
  counted_usd: number;
  today_usd?: number;
  today_turns?: number;
  pool?: string;
}
export interface PoolEntry {
  profileId: string;
  monthlyUsd: number;
  resetDay: number;
  observedUsd: number;
  observedAt: number;
  resetsAt: number;
  spentUsd: number;
  spentSince: number;
  assumed: boolean;
}
export type PoolStatus = 'checking' | 'ok' | 'stale' | 'unreachable' | 'unsupported';
export interface PoolAnswer {
  key: string;
  name: string;
  self: boolean;
  status: PoolStatus;
  entries: PoolEntry[];
  heardAt?: number;
}
export interface CreditShare {
  pool: string;
  with: string[];
  conflicts: string[];
  unreached: string[];
  stale: { name: string; heardAt: number }[];
}
export interface SharedCredit extends ProfileCredit {
  share?: CreditShare;
}
/** The Codex account block's credit snapshot. */
export interface CodexCreditSnapshot {
  has_credits?: boolean;
  unlimited?: boolean;
  balance?: string | null;
  observed_at?: number;
}
export type PoolRequest = (type: string, params: JsonObject) => Promise<unknown>;

export const SHARE_POLL_MS = 120_000;
export const MAX_POOL_ENTRIES = 64;
export const MAX_CLOCK_AHEAD_S = 900;
export const MAX_USD = 1_000_000;
export const CREDIT_EXPIRY_DAYS = 3;
export const CREDIT_EXPIRY_SHARE = 0.5;
export const CREDIT_ESTIMATE_NOTE = 'Estimate · counted on this machine';
const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

/** One tree `credits` entry, read field by field; null when a required figure is missing. */
export function readProfileCredit(value: unknown): ProfileCredit | null {
  const o = asObject(value);
  if (o === null) return null;
  const { balance_usd, monthly_usd, reset_day, resets_at, observed_at, counted_usd } = o;
  if (
    !isFiniteNumber(reset_day) ||
    !isFiniteNumber(resets_at) ||
    !isFiniteNumber(observed_at) ||
    !isFiniteNumber(counted_usd) ||
    typeof balance_usd !== 'number' ||
    typeof monthly_usd !== 'number'
  )
    return null;
  const credit: ProfileCredit = {
    balance_usd,
    monthly_usd,
    reset_day,
    resets_at,
    observed_at,
    counted_usd,
  };
  if (isFiniteNumber(o.today_usd)) credit.today_usd = o.today_usd;
  if (isFiniteNumber(o.today_turns)) credit.today_turns = o.today_turns;
  if (typeof o.pool === 'string' && o.pool !== '') credit.pool = o.pool;
  return credit;
}

const POOL_NUMBERS = [
  'monthly_usd',
  'reset_day',
  'observed_usd',
  'observed_at',
  'resets_at',
  'spent_usd',
  'spent_since',
] as const;

function readPoolEntry(value: unknown, nowSec: number): PoolEntry | null {
  const o = asObject(value);
  if (o === null || typeof o.profile_id !== 'string') return null;
  const n: Record<string, number> = {};
  for (const key of POOL_NUMBERS) {
    const v = o[key];
    if (!isFiniteNumber(v)) return null;
    n[key] = v;
  }
  const [monthlyUsd, resetDay, observedUsd, observedAt, resetsAt, spentUsd, spentSince] =
    POOL_NUMBERS.map((key) => n[key] ?? 0) as [
      number,
      number,
      number,
      number,
      number,
      number,
      number,
    ];
  const inRange = (usd: number): boolean => usd >= 0 && usd <= MAX_USD;
  if (observedAt > nowSec + MAX_CLOCK_AHEAD_S) return null;
  if (!inRange(observedUsd) || !inRange(spentUsd) || observedAt < 0 || spentSince < 0) return null;
  return {
    profileId: o.profile_id,
    monthlyUsd,
    resetDay,
    observedUsd,
    observedAt,
    resetsAt,
    spentUsd,
    spentSince,
    assumed: o.assumed === true,
  };
}

/** The entries of a "credit.pool" reply; null when the reply is not one. */
export function parsePool(reply: unknown, nowSec: number): PoolEntry[] | null {
  const list = asObject(reply)?.credits;
  if (!Array.isArray(list)) return null;
  return list.slice(0, MAX_POOL_ENTRIES).flatMap((item) => readPoolEntry(item, nowSec) ?? []);
}

/**
 * Asks one machine for a pool. Only a refusal naming an unknown request (or a paired link
 * refusing the type) means the daemon does not know it; any other refusal is a failure.
 */
export async function askPool(
  request: PoolRequest,
  pool: string,
  since: number,
): Promise<PoolEntry[] | 'unsupported' | 'unreachable'> {
  try {
    const entries = parsePool(await request('credit.pool', { pool, since }), Date.now() / 1000);
    return entries ?? 'unsupported';
  } catch (error) {
    return meansUnsupported(error) ? 'unsupported' : 'unreachable';
  }
}

function outranks(a: PoolEntry, b: PoolEntry): boolean {
  if (a.assumed !== b.assumed) return !a.assumed;
  if (a.observedAt !== b.observedAt) return a.observedAt > b.observedAt;
  return a.observedUsd < b.observedUsd;
}

export function winningObservation(entries: readonly PoolEntry[]): PoolEntry | null {
  let best: PoolEntry | null = null;
  for (const entry of entries) if (best === null || outranks(entry, best)) best = entry;
  return best;
}

/** The monthly amount: "$200" when whole, else "$199.50". */
export function monthlyLabel(usd: number): string {
  return Number.isInteger(usd) ? `$${usd}` : money(usd);
}

interface NamedEntry {
  entry: PoolEntry;
  name: string;
  self: boolean;
}

function standInEntries(pool: string, ownTree: Readonly<Record<string, unknown>>): NamedEntry[] {
  return Object.entries(ownTree).flatMap(([profileId, value]) => {
    const c = readProfileCredit(value);
    if (c?.pool !== pool) return [];
    const entry: PoolEntry = {
      profileId,
      monthlyUsd: c.monthly_usd,
      resetDay: c.reset_day,
      observedUsd: c.balance_usd + c.counted_usd,
      observedAt: c.observed_at,
      resetsAt: c.resets_at,
      spentUsd: c.counted_usd,
      spentSince: c.observed_at,
      assumed: false,
    };
    return [{ entry, name: '', self: true }];
  });
}

/** One pooled credit counted across every machine that answered for its pool. */
export function mergeShared(
  own: ProfileCredit,
  pool: string,
  answers: readonly PoolAnswer[],
  now: number,
  ownTree: Readonly<Record<string, unknown>>,
): SharedCredit {
  const counted = answers.filter((a) => a.status === 'ok' || a.status === 'stale');
  const named: NamedEntry[] = counted.flatMap((a) =>
    a.entries.map((entry) => ({ entry, name: a.name, self: a.self })),
  );
  if (!counted.some((a) => a.self)) named.push(...standInEntries(pool, ownTree));
  const others = counted.filter((a) => !a.self && a.entries.length > 0);
  const conflicts = new Set<string>();
  for (const { entry, name, self } of named) {
    if (self) continue;
    if (entry.monthlyUsd !== own.monthly_usd || entry.resetDay !== own.reset_day)
      conflicts.add(
        `${name} counts "${pool}" as ${monthlyLabel(entry.monthlyUsd)}, resetting on day ${entry.resetDay}`,
      );
  }
  const share: CreditShare = {
    pool,
    with: others.map((a) => a.name),
    conflicts: [...conflicts],
    unreached: answers.filter((a) => !a.self && a.status === 'unreachable').map((a) => a.name),
    stale: others
      .filter((a) => a.status === 'stale')
      .map((a) => ({ name: a.name, heardAt: a.heardAt ?? now })),
  };
  const winner = winningObservation(named.map((n) => n.entry));
  if (winner === null) return { ...own, share };
  const spent = named
    .map((n) => n.entry)
    .filter((e) => e.spentSince === Math.max(winner.observedAt, e.observedAt))
    .reduce((sum, e) => sum + e.spentUsd, 0);
  return {
    ...own,
    balance_usd: winner.observedUsd - spent,
    counted_usd: spent,
    observed_at: winner.observedAt,
    share,
  };
}

/** The tree's credits with every pooled one counted; the very same object when none is pooled. */
export function sharedCredits(
  credits: Readonly<Record<string, unknown>>,
  answersByPool: Readonly<Record<string, readonly PoolAnswer[]>>,
  now: number,
): Readonly<Record<string, unknown>> {
  const pooled = Object.entries(credits).flatMap(([id, value]) => {
    const credit = readProfileCredit(value);
    return credit?.pool === undefined ? [] : [[id, credit, credit.pool] as const];
  });
  if (pooled.length === 0) return credits;
  const out: Record<string, unknown> = { ...credits };
  for (const [id, credit, pool] of pooled)
    out[id] = mergeShared(credit, pool, answersByPool[pool] ?? [], now, credits);
  return out;
}

// Wording.

export function creditUsable(credit: ProfileCredit): boolean {
  return Number.isFinite(credit.balance_usd) && Number.isFinite(credit.monthly_usd);
}

function cents(credit: ProfileCredit): number {
  return Math.round(credit.balance_usd * 100);
}

export function creditOverrun(credit: ProfileCredit): boolean {
  return cents(credit) < 0;
}

function figureOf(c: number): string {
  if (c === 0) return '$0';
  if (c < 100) return money(c / 100);
  return `$${Math.floor(c / 100)}`;
}

export function creditFigure(credit: ProfileCredit): string {
  const c = cents(credit);
  return c < 0 ? `over by ${figureOf(-c)}` : figureOf(c);
}

export function creditSpentPct(credit: ProfileCredit): number {
  if (!creditUsable(credit)) return 0;
  if (creditOverrun(credit)) return 100;
  if (credit.monthly_usd <= 0) return 0;
  const pct = Math.round(((credit.monthly_usd - credit.balance_usd) / credit.monthly_usd) * 100);
  return Math.min(100, Math.max(0, pct));
}

/** "24 Oct" in local time. */
export function dayMonthLabel(unixSeconds: number): string {
  const date = new Date(observedAtMs(unixSeconds));
  return `${date.getDate()} ${MONTHS[date.getMonth()] ?? ''}`;
}

export function creditCaption(credit: ProfileCredit, now: number): string {
  const head = `of ${monthlyLabel(credit.monthly_usd)}`;
  return credit.resets_at * 1000 > now
    ? `${head} · resets ${dayMonthLabel(credit.resets_at)}`
    : head;
}

function turnsText(n: number): string {
  return n === 1 ? '1 turn' : `${n} turns`;
}

export function creditToday(credit: ProfileCredit): string | null {
  if (credit.today_usd === undefined) return null;
  const spent = money(credit.today_usd);
  return credit.today_turns === undefined ? spent : `${spent} · ${turnsText(credit.today_turns)}`;
}

export function creditTodayLabel(credit: ProfileCredit): string {
  const head = `Today, ${money(credit.today_usd ?? 0)} spent`;
  return credit.today_turns === undefined ? head : `${head} in ${turnsText(credit.today_turns)}`;
}

export function creditExpiryNotice(credit: ProfileCredit, now: number): string | null {
  const resetMs = credit.resets_at * 1000;
  if (!(credit.resets_at > 0) || resetMs <= now) return null;
  if (resetMs - now > CREDIT_EXPIRY_DAYS * 86_400_000) return null;
  if (!(credit.balance_usd > credit.monthly_usd * CREDIT_EXPIRY_SHARE)) return null;
  return `${creditFigure(credit)} unused expires ${dayMonthLabel(credit.resets_at)}`;
}

export function creditName(label: string): string {
  return /credit$/i.test(label.trim()) ? label : `${label} credit`;
}

export function creditStanding(credit: ProfileCredit): string {
  const monthly = monthlyLabel(credit.monthly_usd);
  return creditOverrun(credit)
    ? `${creditFigure(credit)}, all of ${monthly} spent`
    : `${creditFigure(credit)} left of ${monthly}`;
}

export function creditBarLabel(name: string, credit: ProfileCredit): string {
  const head = `${name}, ${creditStanding(credit)}`;
  return creditOverrun(credit) ? head : `${head}, ${creditSpentPct(credit)}% spent`;
}

export function creditChipText(credit: ProfileCredit): string {
  return creditOverrun(credit) ? 'over' : creditFigure(credit);
}

export function creditChipLabel(name: string, credit: ProfileCredit): string {
  return `Show ${name}, ${creditStanding(credit)}`;
}

function ageText(heardAt: number, now: number): string {
  const minutes = Math.floor((now - heardAt) / 60_000);
  if (minutes < 1) return 'just now';
  if (minutes < 60) return `${minutes} min ago`;
  const hours = Math.floor(minutes / 60);
  return hours < 48 ? `${hours} h ago` : `${Math.floor(hours / 24)} d ago`;
}

export function creditShareNote(share: CreditShare, now: number): string {
  const head =
    share.with.length > 0
      ? `Estimate · shared as "${share.pool}" with ${share.with.join(', ')}`
      : `Estimate · shared as "${share.pool}" · no other machine counts it yet`;
  return [
    head,
    ...share.unreached.map((name) => `${name} not reached`),
    ...share.stale.map((s) => `${s.name} as of ${ageText(s.heardAt, now)}`),
  ].join(' · ');
}

export function creditExplanation(profileName: string | null, credit: SharedCredit): string {
  const since = dayMonthLabel(credit.observed_at);
  if (credit.share !== undefined)
    return `Counted as "${credit.share.pool}" with every machine that shares that name: the newest balance set on any of them, less what their sessions spent since ${since} at the CLI's list price. Set the balance in Settings, Providers to correct it.`;
  const profile = profileName ?? 'a profile that is no longer in Settings';
  return `Counted from this machine's sessions on ${profile} at the CLI's list price since ${since}. Set the balance in Settings, Providers to correct it.`;
}

/** The Codex account block's credit snapshot, read field by field. */
export function readCodexCredits(value: unknown): CodexCreditSnapshot | null {
  const o = asObject(value);
  if (o === null) return null;
  const snapshot: CodexCreditSnapshot = {};
  if (typeof o.has_credits === 'boolean') snapshot.has_credits = o.has_credits;
  if (typeof o.unlimited === 'boolean') snapshot.unlimited = o.unlimited;
  if (typeof o.balance === 'string' || o.balance === null) snapshot.balance = o.balance;
  if (isFiniteNumber(o.observed_at)) snapshot.observed_at = o.observed_at;
  return snapshot;
}

export function creditText(snapshot: CodexCreditSnapshot | null | undefined): string {
  if (!snapshot) return 'Unknown';
  if (snapshot.unlimited === true) return 'Unlimited';
  const balance = snapshot.balance ?? null;
  if (balance !== null && isZeroDecimal(balance)) return 'Zero · 0';
  if (snapshot.has_credits !== true) return 'Unavailable';
  return balance === null ? 'Available' : formatCreditBalance(balance);
}
