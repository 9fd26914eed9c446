// The babysit watch as the daemon keeps it on a session's driven agent pane, read defensively:
// the record, its targets, the holds the daemon names and the coverage. Pure readers that draw
// nothing, shared by the babysit words and the pane lookups.

import { asObject } from '../core/shape';
import { foreignText } from '../core/text';
import type { Pane, Tab } from '../core/types/machineState';
import { drivenSessionPane } from './awaits';
import {
  readCount,
  readReason,
  readTime,
  type CoverageState,
  type HoldReason,
  type PaneWatch,
  type WatchCadence,
  type WatchCard,
  type WatchCI,
  type WatchCIRun,
  type WatchCoverage,
  type WatchManualResume,
  type WatchPr,
  type WatchReason,
  type WatchRenewal,
  type WatchSession,
} from './watchTypes';

/** GitHub's web host, which pull request and run links must name. */
export const GITHUB_HOST = 'github.com';

/** How much of another session's or a stranger's text a line shows. */
export const FOREIGN_MAX = 80;

export function readCadence(raw: unknown): WatchCadence | undefined {
  const o = asObject(raw);
  if (o === null) return undefined;
  const interval = o.interval_s;
  if (typeof interval !== 'number' || !Number.isFinite(interval) || interval <= 0) return undefined;
  const reason = o.reason;
  if (reason !== 'normal' && reason !== 'quiet' && reason !== 'backoff') return undefined;
  const cadence: WatchCadence = { interval_s: Math.floor(interval), reason };
  const since = readTime(o.quiet_since);
  if (reason === 'quiet' && since !== undefined) cadence.quiet_since = since;
  return cadence;
}

/** The target with its cadence attached, when the wire object carries a readable one. */
export function withCadence<T extends object>(target: T, raw: Record<string, unknown>): T {
  const cadence = readCadence(raw.cadence);
  return cadence === undefined ? target : { ...target, cadence };
}

export const CONCLUSION_WORDS: Readonly<Record<string, string>> = {
  success: 'success',
  failure: 'failure',
  cancelled: 'cancelled',
  skipped: 'skipped',
  timed_out: 'timed out',
  action_required: 'action required',
  neutral: 'neutral',
  stale: 'stale',
  startup_failure: 'startup failure',
  unknown: 'unknown',
};

const safeId = (value: unknown): number | undefined =>
  typeof value === 'number' && Number.isSafeInteger(value) && value > 0 ? value : undefined;

function readRun(raw: unknown): WatchCIRun | null {
  const o = asObject(raw);
  if (o === null) return null;
  const id = safeId(o.id);
  if (id === undefined || typeof o.status !== 'string') return null;
  const run: WatchCIRun = { id, status: o.status, url: typeof o.url === 'string' ? o.url : '' };
  if (typeof o.workflow === 'string' && o.workflow !== '')
    run.workflow = foreignText(o.workflow, FOREIGN_MAX);
  if (typeof o.conclusion === 'string')
    run.conclusion = Object.hasOwn(CONCLUSION_WORDS, o.conclusion) ? o.conclusion : 'unknown';
  return run;
}

const REPO = /^[^/\s]+\/[^/\s]+$/;
const COMMIT = /^[0-9a-f]{40}$/i;
const CI_STATES = ['waiting', 'running', 'completed', 'no_run'] as const;

export function readCi(
  raw: unknown,
  reasonOf: (value: unknown) => WatchReason | undefined = readReason,
): WatchCI | undefined {
  const o = asObject(raw);
  if (o === null || typeof o.repo !== 'string' || !REPO.test(o.repo)) return undefined;
  const commit = typeof o.commit === 'string' && COMMIT.test(o.commit) ? o.commit : undefined;
  const runId = safeId(o.run_id);
  if ((commit === undefined) === (runId === undefined)) return undefined;
  const ci: WatchCI = { repo: o.repo };
  if (commit !== undefined) ci.commit = commit.toLowerCase();
  if (runId !== undefined) ci.run_id = runId;
  if ((CI_STATES as readonly unknown[]).includes(o.state)) ci.state = o.state as WatchCI['state'];
  if (Array.isArray(o.runs))
    ci.runs = o.runs.map(readRun).filter((r): r is WatchCIRun => r !== null);
  const next = readTime(o.next_check_at);
  if (next !== undefined) ci.next_check_at = next;
  const reason = reasonOf(o.reason);
  if (reason !== undefined) ci.reason = reason;
  const since = readTime(o.since);
  if (since !== undefined) ci.since = since;
  return withCadence(ci, o);
}

const COVERAGE_STATES = ['covered', 'unreadable', 'ended', 'none'] as const;
const coverageState = (value: unknown): CoverageState | undefined =>
  (COVERAGE_STATES as readonly unknown[]).includes(value) ? (value as CoverageState) : undefined;
const EXIT_CAUSES = ['unexpected_exit', 'restart_halted', 'stopped_by_person', 'unknown'] as const;

function readManualResume(raw: Record<string, unknown>): WatchManualResume {
  const m: WatchManualResume = {
    reason: readReason(raw.reason) ?? 'other',
    next_actor: raw.next_actor === 'agent' ? 'agent' : 'user',
  };
  if (raw.channel === 'pr' || raw.channel === 'card' || raw.channel === 'ci')
    m.channel = raw.channel;
  if ((EXIT_CAUSES as readonly unknown[]).includes(raw.exit_cause)) {
    m.exit_cause = raw.exit_cause as WatchManualResume['exit_cause'];
    if (Number.isInteger(raw.exit_code)) m.exit_code = raw.exit_code as number;
  }
  return m;
}

export function readCoverage(raw: unknown): WatchCoverage | undefined {
  const o = asObject(raw);
  if (o === null) return undefined;
  const coverage: WatchCoverage = {};
  for (const key of ['pr', 'card', 'ci', 'session'] as const) {
    const state = coverageState(o[key]);
    if (state !== undefined) coverage[key] = state;
  }
  const manual = asObject(o.manual_resume);
  if (manual !== null) coverage.manual_resume = readManualResume(manual);
  return coverage;
}

export const MAX_RENEWALS = 10;

export function readRenewals(raw: unknown): WatchRenewal[] {
  if (!Array.isArray(raw)) return [];
  const out: WatchRenewal[] = [];
  for (const entry of raw) {
    if (out.length >= MAX_RENEWALS) break;
    const o = asObject(entry);
    if (o === null) continue;
    const at = readTime(o.at);
    const { by_pane: byPane, route, expires_at: expires, max_wakeups: max } = o;
    if (at === undefined || typeof byPane !== 'string' || byPane === '') continue;
    if (route !== 'grant' && route !== 'card') continue;
    if (typeof expires !== 'number' || !Number.isFinite(expires)) continue;
    if (typeof max !== 'number' || !Number.isFinite(max)) continue;
    const renewal: WatchRenewal = {
      at,
      by_pane: byPane,
      route,
      expires_at: expires,
      max_wakeups: max,
    };
    if (typeof o.by_title === 'string' && o.by_title !== '') {
      const title = foreignText(o.by_title, FOREIGN_MAX);
      if (title !== '') renewal.by_title = title;
    }
    out.push(renewal);
  }
  return out;
}

export const PR_LINK = new RegExp(
  `^https?://(?:www\\.)?${GITHUB_HOST.replace('.', '\\.')}/([^/\\s?#]+)/([^/\\s?#]+)/pull/(\\d+)(?:[/?#]\\S*)?$`,
  'i',
);
export const CARD_REF = /^#[1-9][0-9]{0,9}$/;

export function isPullRequestUrl(text: string): boolean {
  return PR_LINK.test(text.trim());
}

export function httpsUrl(value: unknown): URL | null {
  if (typeof value !== 'string') return null;
  try {
    const url = new URL(value);
    return url.protocol === 'https:' ? url : null;
  } catch {
    return null;
  }
}

function targetCommon<T extends object>(target: T, o: Record<string, unknown>): T {
  const out: Record<string, unknown> = { ...(target as Record<string, unknown>) };
  const reason = readReason(o.reason);
  if (reason !== undefined) out.reason = reason;
  const next = readTime(o.next_check_at);
  if (next !== undefined) out.next_check_at = next;
  const since = readTime(o.since);
  if (since !== undefined) out.since = since;
  return withCadence(out as T, o);
}

function readPr(raw: unknown): WatchPr | undefined {
  const o = asObject(raw);
  if (o === null || typeof o.url !== 'string' || !isPullRequestUrl(o.url)) return undefined;
  const pr: WatchPr = { url: o.url.trim() };
  if (o.state === 'open' || o.state === 'merged' || o.state === 'closed') pr.state = o.state;
  if (typeof o.head === 'string') pr.head = o.head;
  return targetCommon(pr, o);
}

function readCard(raw: unknown): WatchCard | undefined {
  const o = asObject(raw);
  if (o === null || typeof o.ref !== 'string' || !CARD_REF.test(o.ref)) return undefined;
  const card: WatchCard = { ref: o.ref };
  if (o.state === 'open' || o.state === 'done') card.state = o.state;
  if (httpsUrl(o.board_url) !== null) card.board_url = o.board_url as string;
  return targetCommon(card, o);
}

export function readSessionTarget(raw: unknown): WatchSession | undefined {
  const o = asObject(raw);
  if (o === null || typeof o.pane !== 'string' || o.pane === '') return undefined;
  const session: WatchSession = { pane: o.pane, when: o.when === 'report' ? 'report' : 'turn_end' };
  if (
    o.state === 'watching' ||
    o.state === 'reported' ||
    o.state === 'idle' ||
    o.state === 'unavailable'
  )
    session.state = o.state;
  if (typeof o.outcome === 'string' && o.outcome !== '') session.outcome = o.outcome;
  const at = readTime(o.at);
  if (at !== undefined) session.at = at;
  const since = readTime(o.since);
  if (since !== undefined) session.since = since;
  return session;
}

const DAEMON_HOLDS: readonly HoldReason[] = [
  'settled',
  'approval',
  'sub_sessions',
  'busy',
  'usage_limit',
];

function readHolds(raw: unknown[]): HoldReason[] {
  const out: HoldReason[] = [];
  for (const value of raw)
    if (DAEMON_HOLDS.includes(value as HoldReason) && !out.includes(value as HoldReason))
      out.push(value as HoldReason);
  return out.length === 0 && raw.length > 0 ? ['other'] : out;
}

const STATUSES = ['watching', 'paused', 'attention', 'completed'] as const;

export function readWatch(raw: unknown): PaneWatch | undefined {
  const o = asObject(raw);
  if (o === null || typeof o.id !== 'string' || o.id === '') return undefined;
  if (!(STATUSES as readonly unknown[]).includes(o.status)) return undefined;
  const status = o.status as PaneWatch['status'];
  const pr = readPr(o.pr);
  const card = readCard(o.card);
  const ci = readCi(o.ci, readReason);
  const session = readSessionTarget(o.session);
  if (!pr && !card && !ci && !session) return undefined;
  const watch: PaneWatch = {
    id: o.id,
    status,
    pending: readCount(o.pending),
    wakeups: readCount(o.wakeups),
    max_wakeups: readCount(o.max_wakeups),
    by: o.by === 'user' ? 'user' : 'agent',
    started_at: readTime(o.started_at) ?? 0,
    expires_at: readTime(o.expires_at) ?? 0,
  };
  if (pr) watch.pr = pr;
  if (card) watch.card = card;
  if (ci) watch.ci = ci;
  if (session) watch.session = session;
  const reason = readReason(o.reason);
  if (status === 'attention' && reason !== undefined) watch.reason = reason;
  if (Array.isArray(o.held_by)) watch.held_by = readHolds(o.held_by);
  const coverage = readCoverage(o.coverage);
  if (coverage !== undefined) watch.coverage = coverage;
  if (status === 'paused' && (o.paused_by === 'user' || o.paused_by === 'agent'))
    watch.paused_by = o.paused_by;
  const perHour = readCount(o.max_wakeups_per_hour);
  if (perHour > 0) watch.max_wakeups_per_hour = perHour;
  for (const key of ['next_check_at', 'rate_held_until', 'checked_at', 'last_wakeup_at'] as const) {
    const at = readTime(o[key]);
    if (at !== undefined) watch[key] = at;
  }
  const renewals = readRenewals(o.renewals);
  if (renewals.length > 0) watch.renewals = renewals;
  return watch;
}

/** The tab's driven agent pane and the watch it carries, or nothing. */
export function sessionWatch(tab: Tab): { pane: Pane; watch: PaneWatch } | undefined {
  const pane = drivenSessionPane(tab);
  if (pane === null) return undefined;
  const watch = readWatch(pane.watch);
  return watch === undefined ? undefined : { pane, watch };
}

export function watchHold(watch: PaneWatch, pane: Pane): HoldReason[] {
  if (watch.held_by !== undefined) return watch.held_by;
  if (watch.pending === 0) return [];
  if ((pane.snoozed_until ?? 0) > 0) return ['snoozed'];
  if (pane.settled === true) return ['settled'];
  return [];
}

/** The word a completed watch ends with. */
export function completedWord(watch: PaneWatch): string {
  if (watch.ci || watch.session) return 'Finished';
  if (watch.card && !watch.pr) return 'Done';
  if (watch.card && watch.pr) return 'Finished';
  if (watch.pr?.state === 'merged') return 'Merged';
  if (watch.pr?.state === 'closed') return 'Closed';
  return 'Finished';
}
