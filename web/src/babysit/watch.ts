// The babysit watch a daemon keeps on a session's driven agent pane, read defensively and put
// into the words every babysit surface shares: the targets and their names, what holds delivery,
// the pill's state, the next check and the one control a watch offers. The daemon checks the
// targets; nothing here asks it anything.

import { clockLabel } from '../agent/timeLabels';
import { asObject } from '../core/shape';
import type { Pane } from '../core/types/machineState';
import { CARD_REF, httpsUrl, PR_LINK } from '../sessions/watchRead';
import { ciLabel, gapLabel, manualResume, secondsLeft } from './watchDetails';
import {
  readTime,
  type BabysitLimits,
  type HoldReason,
  type PaneWatch,
  type WatchCard,
  type WatchReason,
  type WatchTargets,
} from './watchTypes';

export * from './watchTypes';
export {
  completedWord,
  isPullRequestUrl,
  readSessionTarget,
  readWatch,
  sessionWatch,
  watchHold,
} from '../sessions/watchRead';

// --- Defaults of the babysit limits ---

export const DEFAULT_PR_INTERVAL_S = 180;
export const DEFAULT_BACKOFF_MAX_S = 1800;
export const DEFAULT_QUIET_MAX_S = 3600;
export const LEGACY_QUIET_MAX_S = 900;
export const DEFAULT_MAX_WAKEUPS = 100;
export const DEFAULT_MAX_WAKEUPS_PER_HOUR = 6;
export const DEFAULT_MAX_HOURS = 24;
export const DEFAULT_COOLDOWN_S = 300;

const limitNumber = (value: unknown): number | undefined =>
  typeof value === 'number' && Number.isFinite(value) && value >= 0 ? value : undefined;

/** The machine's `settings.babysit`, each field kept only when it reads. */
const limitsRead = new WeakMap<object, BabysitLimits>();
const NO_SETTINGS: BabysitLimits = {};

/**
 * `readLimits` of a machine's settings, the same object each time for the same settings, so
 * that rows drawn from them can be kept while they do not change.
 */
export function keptLimits(settings: unknown): BabysitLimits {
  if (typeof settings !== 'object' || settings === null) return NO_SETTINGS;
  let limits = limitsRead.get(settings);
  if (limits === undefined) limitsRead.set(settings, (limits = readLimits(settings)));
  return limits;
}

export function readLimits(settings: unknown): BabysitLimits {
  const raw = asObject(asObject(settings)?.babysit);
  if (raw === null) return {};
  const out: BabysitLimits = {};
  for (const key of [
    'pr_interval_s',
    'backoff_max_s',
    'quiet_max_s',
    'batch_s',
    'cooldown_s',
    'max_wakeups',
    'max_wakeups_per_hour',
    'max_hours',
  ] as const) {
    const value = limitNumber(raw[key]);
    if (value !== undefined) out[key] = value;
  }
  if (raw.lifetime === 'until_done' || raw.lifetime === 'limited') out.lifetime = raw.lifetime;
  return out;
}

// --- Targets ---

/** "#3536" from "#3536" or "3536", blanks around it allowed; nothing for anything else. */
export function cardRef(text: string): string | undefined {
  const trimmed = text.trim();
  const ref = trimmed.startsWith('#') ? trimmed : `#${trimmed}`;
  return CARD_REF.test(ref) ? ref : undefined;
}

/** "owner/repo#12" for a pull request link; any other text unchanged. */
export function prLabel(url: string): string {
  const m = PR_LINK.exec(url.trim());
  return m === null ? url : `${m[1]}/${m[2]}#${m[3]}`;
}

/** The number after the "pull" segment of a pull request link. */
export function prNumber(url: string): string | undefined {
  return PR_LINK.exec(url.trim())?.[3];
}

export function watchCardHref(card: WatchCard): string | undefined {
  const url = httpsUrl(card.board_url);
  return url === null ? undefined : `${url.origin}/cards/${card.ref.slice(1)}`;
}

/** When the pane's usage limit resets, in unix seconds. */
export function usageResetsAt(pane: Pane): number | undefined {
  return readTime(asObject(pane.agent?.pool_out)?.resets_at);
}

// --- Holds ---

export const HOLD_WORDS: Readonly<
  Record<HoldReason, { short: string; sentence: string; fact: string }>
> = {
  settled: {
    short: 'blocked while settled',
    sentence: 'Settled: nothing is delivered until you unsettle the session.',
    fact: 'Settled',
  },
  approval: {
    short: 'waiting for your answer',
    sentence: 'Waiting for your answer before delivering.',
    fact: 'Your answer',
  },
  sub_sessions: {
    short: 'waiting for its sub-sessions',
    sentence: 'Waiting for its sub-sessions before delivering.',
    fact: 'Its sub-sessions',
  },
  usage_limit: {
    short: 'waiting for the usage limit to reset',
    sentence: 'Waiting for the usage limit to reset.',
    fact: 'The usage limit to reset',
  },
  busy: {
    short: 'waiting for the current turn',
    sentence: 'Delivers when the current turn ends.',
    fact: 'The current turn to end',
  },
  snoozed: {
    short: 'held while snoozed',
    sentence: 'Snoozed: updates wait for the wake time.',
    fact: 'The wake time',
  },
  other: {
    short: 'held by the daemon',
    sentence: 'The daemon is holding delivery.',
    fact: 'The daemon',
  },
};

export const isBlocked = (hold: readonly HoldReason[]) => hold[0] === 'settled';

export function pendingWord(hold: readonly HoldReason[]): 'held' | 'waiting' | 'pending' {
  if (isBlocked(hold)) return 'held';
  return hold.length > 0 ? 'waiting' : 'pending';
}

export function holdSentence(hold: readonly HoldReason[], resetsAt?: number): string | undefined {
  const first = hold[0];
  if (first === undefined) return undefined;
  if (first === 'usage_limit' && resetsAt !== undefined && resetsAt > 0)
    return `Waiting for the usage limit to reset at ${clockLabel(resetsAt * 1000)}.`;
  return HOLD_WORDS[first].sentence;
}

export function holdTitle(hold: readonly HoldReason[]): string | undefined {
  return hold.length === 0 ? undefined : hold.map((h) => HOLD_WORDS[h].short).join(', ');
}

// --- Target kinds and words ---

export type TargetKind = 'pr' | 'card' | 'both' | 'ci' | 'pr_ci' | 'card_ci' | 'all';

export function targetKind(targets: { pr?: unknown; card?: unknown; ci?: unknown }): TargetKind {
  const pr = targets.pr !== undefined;
  const card = targets.card !== undefined;
  if (targets.ci !== undefined) return pr && card ? 'all' : pr ? 'pr_ci' : card ? 'card_ci' : 'ci';
  return pr && card ? 'both' : card ? 'card' : 'pr';
}

const FIXED_WAKES = {
  pr: 'Reviews and comments from others, failed checks on the newest commit',
  card: 'Comments on the card that this session did not post itself',
  both: 'Reviews, comments and failed checks on the pull request; comments on the card that this session did not post itself',
} as const;

interface KindParts {
  pr: boolean;
  card: boolean;
  ci: boolean;
}

function partsOf(kind: TargetKind): KindParts {
  return {
    pr: kind === 'pr' || kind === 'both' || kind === 'pr_ci' || kind === 'all',
    card: kind === 'card' || kind === 'both' || kind === 'card_ci' || kind === 'all',
    ci: kind === 'ci' || kind === 'pr_ci' || kind === 'card_ci' || kind === 'all',
  };
}

function withoutCi(p: KindParts): 'pr' | 'card' | 'both' | null {
  if (p.pr && p.card) return 'both';
  if (p.pr) return 'pr';
  return p.card ? 'card' : null;
}

export function wakesOn(kind: TargetKind): string {
  const p = partsOf(kind);
  const base = withoutCi(p);
  if (!p.ci) return FIXED_WAKES[base ?? 'pr'];
  return base === null ? 'The CI runs finishing' : `${FIXED_WAKES[base]}; the CI runs finishing`;
}

export function endClause(kind: TargetKind): string {
  const p = partsOf(kind);
  if (!p.ci) {
    if (p.pr && p.card) return 'the pull request is merged or closed and the card is done';
    return p.card ? 'the card is done' : 'merged or closed';
  }
  const parts: string[] = [];
  if (p.pr) parts.push('the pull request is merged or closed');
  if (p.card) parts.push('the card is done');
  parts.push('the CI runs finish');
  return parts.join(' and ');
}

/** "a, b and c". */
export function listWords(items: readonly string[]): string {
  if (items.length <= 1) return items[0] ?? '';
  return `${items.slice(0, -1).join(', ')} and ${items[items.length - 1]}`;
}

export function targetNoun(kind: TargetKind): string {
  const p = partsOf(kind);
  const nouns: string[] = [];
  if (p.pr) nouns.push('a pull request');
  if (p.card) nouns.push('a card');
  if (p.ci) nouns.push('CI');
  return listWords(nouns);
}

export function kindPillWord(kind: TargetKind): string {
  if (kind === 'ci') return 'Waiting for CI';
  const p = partsOf(kind);
  const words: string[] = [];
  if (p.pr) words.push('PR');
  if (p.card) words.push(p.pr ? 'card' : 'Card');
  if (p.ci) words.push('CI');
  return words.join(' + ');
}

export const SESSION_FALLBACK = 'another session';

export function sessionName(title: string | null | undefined): string {
  const trimmed = title?.trim() ?? '';
  return trimmed === '' ? SESSION_FALLBACK : trimmed;
}

export function sessionLabel(title: string | null | undefined): string {
  const trimmed = title?.trim() ?? '';
  return trimmed === '' ? SESSION_FALLBACK : `session ${trimmed}`;
}

export function watchTargetLabel(watch: PaneWatch, sessionTitle?: string | null): string {
  const parts: string[] = [];
  if (watch.pr) parts.push(prLabel(watch.pr.url));
  if (watch.card) parts.push(`card ${watch.card.ref}`);
  if (watch.ci) parts.push(ciLabel(watch.ci));
  if (watch.session) parts.push(sessionLabel(sessionTitle));
  return parts.join(' and ');
}

// --- The session target's progress ---

export function sessionEnded(watch: PaneWatch): boolean {
  const s = watch.session;
  if (s === undefined) return false;
  return (
    watch.coverage?.session === 'ended' ||
    s.state === 'unavailable' ||
    (s.when === 'report' && s.state === 'reported')
  );
}

export function livePolledTargets(watch: PaneWatch): WatchTargets {
  const out: WatchTargets = {};
  const coverage = watch.coverage;
  const liveBy = (channel: 'pr' | 'card' | 'ci', ended: boolean) => {
    const state = coverage?.[channel];
    return state !== undefined ? state !== 'ended' : !ended;
  };
  if (watch.pr && liveBy('pr', watch.pr.state === 'merged' || watch.pr.state === 'closed'))
    out.pr = watch.pr;
  if (watch.card && liveBy('card', watch.card.state === 'done')) out.card = watch.card;
  if (watch.ci && liveBy('ci', watch.ci.state === 'completed' || watch.ci.state === 'no_run'))
    out.ci = watch.ci;
  return out;
}

export function hasPolledTarget(watch: PaneWatch): boolean {
  const live = livePolledTargets(watch);
  return live.pr !== undefined || live.card !== undefined || live.ci !== undefined;
}

export function sessionOnly(watch: PaneWatch): boolean {
  return watch.session !== undefined && !hasPolledTarget(watch);
}

/** The pill word of a watch with a session target. */
export function sessionPillWord(watch: PaneWatch, liveWord: string | undefined): string {
  if (liveWord === undefined) return 'Waiting for session';
  if (sessionEnded(watch)) return liveWord;
  return `${liveWord === 'Waiting for CI' ? 'CI' : liveWord} + session`;
}

// --- The pill ---

export interface WatchView {
  tone: 'watching' | 'paused' | 'held' | 'attention' | 'done';
  glyph: 'eye' | 'pause' | 'warning' | 'clock' | 'check';
  word: string;
  count: number;
  stale: boolean;
  manual?: boolean;
}

export function staleAfterMs(limits: BabysitLimits = {}): number {
  const interval = limits.pr_interval_s ?? DEFAULT_PR_INTERVAL_S;
  const backoff = limits.backoff_max_s ?? Math.max(DEFAULT_BACKOFF_MAX_S, interval);
  return (interval + backoff) * 1000;
}

function completedPillWord(watch: PaneWatch): string {
  if (watch.session) return 'Done';
  const kind = targetKind(watch);
  if (kind === 'ci') return 'CI done';
  if (kind === 'card') return 'Card done';
  if (kind !== 'pr') return 'Done';
  if (watch.pr?.state === 'closed') return 'PR closed';
  if (watch.pr?.state === 'merged') return 'PR merged';
  return 'PR done';
}

export function pillWord(watch: PaneWatch): string {
  if (watch.session === undefined) return kindPillWord(targetKind(watch));
  const live = livePolledTargets(watch);
  const any = live.pr !== undefined || live.card !== undefined || live.ci !== undefined;
  return sessionPillWord(watch, any ? kindPillWord(targetKind(live)) : undefined);
}

export function watchView(
  watch: PaneWatch,
  { now, hold, limits }: { now: number; hold: readonly HoldReason[]; limits?: BabysitLimits },
): WatchView {
  if (watch.status === 'completed')
    return { tone: 'done', glyph: 'check', word: completedPillWord(watch), count: 0, stale: false };
  const word = pillWord(watch);
  const count = watch.pending;
  if (manualResume(watch) !== undefined)
    return { tone: 'attention', glyph: 'warning', word, count, stale: false, manual: true };
  if (watch.status === 'attention')
    return { tone: 'attention', glyph: 'warning', word, count, stale: false };
  const reference = watch.checked_at ?? watch.started_at;
  const stale =
    !sessionOnly(watch) &&
    reference > 0 &&
    now - reference > staleAfterMs(limits) &&
    !checksSuspended(watch);
  if (watch.status === 'paused') return { tone: 'paused', glyph: 'pause', word, count, stale };
  if (stale) return { tone: 'attention', glyph: 'clock', word, count, stale: true };
  if (hold.length > 0) return { tone: 'held', glyph: 'eye', word, count, stale: false };
  return { tone: 'watching', glyph: 'eye', word, count, stale: false };
}

// --- Next check and controls ---

export function watchExpired(watch: PaneWatch): boolean {
  return watch.status === 'attention' && watch.reason === 'duration_limit';
}

export function watchNextCheck(watch: PaneWatch): number | undefined {
  if (watch.status === 'completed' || watchExpired(watch)) return undefined;
  if (watch.next_check_at !== undefined) return watch.next_check_at;
  const times = [watch.pr, watch.card, watch.ci]
    .map((t) => t?.next_check_at)
    .filter((t): t is number => t !== undefined);
  return times.length === 0 ? undefined : Math.min(...times);
}

export function checksSuspended(watch: PaneWatch): boolean {
  return (
    watch.status === 'paused' &&
    watch.paused_by !== undefined &&
    watchNextCheck(watch) === undefined
  );
}

export function watchCountsDown(watch: PaneWatch): boolean {
  return watchNextCheck(watch) !== undefined || watch.rate_held_until !== undefined;
}

export function nextCheckLabel(at: number | undefined, now: number): string | undefined {
  if (at === undefined) return undefined;
  const left = secondsLeft(at, now);
  return left <= 0 ? 'Checking…' : `in ${gapLabel(left)}`;
}

export const isSelfHealing = (reason: WatchReason | undefined) =>
  reason === 'no_gh' ||
  reason === 'signed_out' ||
  reason === 'rate_limited' ||
  reason === 'failing' ||
  reason === 'quillet_signed_out' ||
  reason === 'card_not_found';

export const isLimitReason = (reason: WatchReason | undefined) =>
  reason === 'wakeup_limit' || reason === 'duration_limit';

export type WatchRequestType =
  'pane.watch.set' | 'pane.watch.pause' | 'pane.watch.resume' | 'pane.watch.stop' | 'pane.restart';

export interface WatchControl {
  request: 'pane.watch.resume' | 'pane.watch.pause';
  label: string;
  name: string;
}

export function watchControl(watch: PaneWatch): WatchControl | undefined {
  if (watch.status === 'paused')
    return { request: 'pane.watch.resume', label: 'Resume', name: 'Resume babysitting' };
  if (
    watch.status === 'attention' &&
    isLimitReason(watch.reason) &&
    !(watch.max_wakeups === 0 && watch.expires_at === 0)
  )
    return {
      request: 'pane.watch.resume',
      label: 'Renew and resume',
      name: 'Renew and resume babysitting',
    };
  if (watch.status === 'watching' || (watch.status === 'attention' && isSelfHealing(watch.reason)))
    return { request: 'pane.watch.pause', label: 'Pause', name: 'Pause babysitting' };
  return undefined;
}

// --- Shared words ---

export { agoLabel } from '../core/text';

export function updatesLabel(n: number): string {
  return n === 1 ? '1 update' : `${n} updates`;
}

export function cooldownPhrase(seconds: number): string {
  return seconds <= 0 ? 'with no wait between them' : `at least ${gapLabel(seconds)} apart`;
}
