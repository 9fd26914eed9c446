// The blocks of a watch that a daemon may or may not send: each target's check cadence, the CI
// target, the coverage of the answer channels (and the manual resume it can require), the
// automatic retries of a backing-off target, and the renewals by other sessions. Each is read
// defensively; without one every word here is empty, so an older daemon keeps its wording.

import { clockLabel, dayLabel, localDate, wakeLabel } from '../agent/timeLabels';
import { asObject } from '../core/shape';
import {
  type Channel,
  type PaneWatch,
  type WatchCI,
  type WatchCIRun,
  type WatchFact,
  type WatchManualResume,
  type WatchReason,
} from './watchTypes';
import { CONCLUSION_WORDS, GITHUB_HOST } from '../sessions/watchRead';

export {
  FOREIGN_MAX,
  GITHUB_HOST,
  MAX_RENEWALS,
  readCadence,
  readCi,
  readCoverage,
  readRenewals,
  withCadence,
} from '../sessions/watchRead';

// --- Gaps and clocks ---

/** "45 s", "5 min", "1 h", "1 min 30 s"; "0 s" for nothing or less. */
export function gapLabel(seconds: number): string {
  const whole = Math.max(0, Math.floor(Number.isFinite(seconds) ? seconds : 0));
  const h = Math.floor(whole / 3600);
  const m = Math.floor((whole % 3600) / 60);
  const s = whole % 60;
  const parts: string[] = [];
  if (h > 0) parts.push(`${h} h`);
  if (m > 0) parts.push(`${m} min`);
  if (s > 0) parts.push(`${s} s`);
  return parts.length === 0 ? '0 s' : parts.join(' ');
}

/** The whole seconds until `at`, rounded up: the last second reads 1, due is 0 or less. */
export function secondsLeft(at: number, now: number): number {
  return Math.ceil((at - now) / 1000);
}

/** "09:38" on the same local day, else "Thu 22 Oct, 09:38". */
export function retryClock(at: number, now: number): string {
  return localDate(at) === localDate(now) ? clockLabel(at) : wakeLabel(at);
}

// --- Cadence ---

/** "5 min", "3 h", "2 days": at least one minute. */
export function quietSpan(ms: number): string {
  const minutes = Math.max(1, Math.floor((Number.isFinite(ms) ? ms : 0) / 60_000));
  if (minutes < 60) return `${minutes} min`;
  const hours = Math.floor(minutes / 60);
  if (hours < 48) return `${hours} h`;
  return `${Math.floor(hours / 24)} days`;
}

function polled(watch: PaneWatch): { channel: Channel; name: string; target: PolledTarget }[] {
  const out: { channel: Channel; name: string; target: PolledTarget }[] = [];
  if (watch.pr) out.push({ channel: 'pr', name: 'Pull request', target: watch.pr });
  if (watch.card) out.push({ channel: 'card', name: 'Card', target: watch.card });
  if (watch.ci) out.push({ channel: 'ci', name: 'CI', target: watch.ci });
  return out;
}

type PolledTarget = NonNullable<PaneWatch['pr'] | PaneWatch['card'] | PaneWatch['ci']>;

const live = (watch: PaneWatch) => watch.status === 'watching' || watch.status === 'attention';

/** "checks slowed, quiet for 3 h", or "checks slowed"; nothing unless a live target is quiet. */
export function quietTitle(watch: PaneWatch, now: number): string | undefined {
  if (!live(watch)) return undefined;
  const quiet = polled(watch).filter((p) => p.target.cadence?.reason === 'quiet');
  if (quiet.length === 0) return undefined;
  const sinces = quiet
    .map((p) => p.target.cadence?.quiet_since)
    .filter((t): t is number => t !== undefined);
  if (sinces.length === 0) return 'checks slowed';
  return `checks slowed, quiet for ${quietSpan(now - Math.min(...sinces))}`;
}

export function quietLine(watch: PaneWatch, now: number): string | undefined {
  const title = quietTitle(watch, now);
  return title === undefined ? undefined : `${title[0]!.toUpperCase()}${title.slice(1)}.`;
}

export function cadenceFacts(watch: PaneWatch, now: number): WatchFact[] {
  if (!live(watch)) return [];
  const targets = polled(watch);
  const named = targets.length > 1;
  const out: WatchFact[] = [];
  for (const { name, target } of targets) {
    const cadence = target.cadence;
    if (cadence === undefined || cadence.reason === 'backoff') continue;
    let value = `every ${gapLabel(cadence.interval_s)}`;
    if (cadence.reason === 'quiet') {
      value += ', quiet';
      if (cadence.quiet_since !== undefined)
        value += ` for ${quietSpan(now - cadence.quiet_since)}`;
    }
    out.push({ name: named ? `${name} checks` : 'Checks', value });
  }
  return out;
}

// --- CI ---

const STATUS_WORDS: Readonly<Record<string, string>> = {
  queued: 'queued',
  in_progress: 'running',
  waiting: 'waiting',
  pending: 'queued',
  requested: 'queued',
};

export function ciLabel(ci: WatchCI): string {
  return ci.commit !== undefined
    ? `CI ${ci.repo} @ ${ci.commit.slice(0, 7)}`
    : `CI ${ci.repo} run ${ci.run_id}`;
}

export function ciStateWords(ci: WatchCI): string {
  switch (ci.state) {
    case 'waiting':
      return 'waiting for runs';
    case 'running': {
      const runs = ci.runs ?? [];
      const done = runs.filter((r) => r.status === 'completed').length;
      return `running: ${done} of ${runs.length} done`;
    }
    case 'completed':
      return 'completed';
    case 'no_run':
      return 'no CI run found';
    default:
      return 'waiting for the first check';
  }
}

export function ciConclusionWord(conclusion: string | undefined): string {
  return conclusion !== undefined && Object.hasOwn(CONCLUSION_WORDS, conclusion)
    ? CONCLUSION_WORDS[conclusion]!
    : 'unknown';
}

export function ciRunWord(run: WatchCIRun): string {
  if (run.status === 'completed')
    return run.conclusion === undefined ? 'completed' : ciConclusionWord(run.conclusion);
  return Object.hasOwn(STATUS_WORDS, run.status) ? STATUS_WORDS[run.status]! : 'unknown';
}

const RUN_LINK = new RegExp(
  `^https://${GITHUB_HOST.replace('.', '\\.')}/[^/\\s?#@\\\\]+/[^/\\s?#@\\\\]+/actions/runs/\\d+$`,
);

/** The run's link when it is a GitHub Actions run page; otherwise the run is plain text. */
export function ciRunHref(url: string): string | undefined {
  const trimmed = url.trim();
  return RUN_LINK.test(trimmed) ? trimmed : undefined;
}

// --- Coverage and manual resume ---

export function manualResume(watch: PaneWatch): WatchManualResume | undefined {
  if (watch.status === 'paused' || watch.status === 'completed') return undefined;
  return watch.coverage?.manual_resume;
}

function manualWhy(m: WatchManualResume): string {
  switch (m.reason) {
    case 'wakeup_limit':
      return 'all automatic wakeups are used';
    case 'duration_limit':
      return 'the watch reached its time limit';
    case 'session_stopped': {
      const code = m.exit_code !== undefined ? ` (exit code ${m.exit_code})` : '';
      if (m.exit_cause === 'unexpected_exit') return `the agent stopped unexpectedly${code}`;
      if (m.exit_cause === 'restart_halted')
        return `the agent kept stopping and automatic restarts gave up${code}`;
      if (m.exit_cause === 'stopped_by_person') return 'the agent was stopped';
      return 'the session stopped';
    }
    case 'quillet_signed_out':
      return 'this machine is signed out of Quillet, so the card cannot be read';
    case 'card_not_found':
      return 'the card cannot be read on the Quillet account this machine is signed in to';
    case 'no_gh':
      return 'the GitHub CLI (gh) was not found on this machine';
    case 'signed_out':
      return 'gh is signed out on this machine';
    case 'failing':
      return 'the last checks failed';
    case 'rate_limited':
      return `${m.channel === 'card' ? 'the card' : m.channel === 'ci' ? 'CI' : 'the pull request'} cannot be read`;
    default:
      return 'an answer would not wake the session';
  }
}

const who = (m: WatchManualResume) => (m.next_actor === 'agent' ? "the session's agent" : 'you');

export function manualResumeLine(m: WatchManualResume): string {
  return `Manual resume required: ${manualWhy(m)}. Next: ${who(m)}.`;
}

export function manualResumeDetail(m: WatchManualResume): string {
  const why = manualWhy(m);
  return `${why[0]!.toUpperCase()}${why.slice(1)}. Next: ${who(m)}.`;
}

/** A crashed agent: restarting the same pane resumes its conversation. */
export function canResumeStopped(m: WatchManualResume | undefined): boolean {
  return (
    m !== undefined &&
    m.reason === 'session_stopped' &&
    (m.exit_cause === 'unexpected_exit' || m.exit_cause === 'restart_halted')
  );
}

export function stoppedPendingLine(pending: number): string {
  const count = pending === 1 ? '1 update' : `${pending} updates`;
  return `Agent stopped; ${count} pending; resume required.`;
}

export function cardCoverageNote(watch: PaneWatch, pane: { card?: unknown }): string | undefined {
  if (watch.status === 'completed' || watch.coverage?.card !== 'none') return undefined;
  if (asObject(pane.card) === null) return undefined;
  return "Card coverage: not watched, so a comment on the session's card will not wake it.";
}

// --- Retry ---

export interface WatchRetry {
  channel?: Channel;
  at: number;
}

export const isRetried = (reason: WatchReason | undefined) =>
  reason === 'rate_limited' || reason === 'failing';

export function watchRetries(watch: PaneWatch): WatchRetry[] {
  if (watch.status === 'paused' || watch.status === 'completed') return [];
  if (watch.status === 'attention' && watch.reason === 'duration_limit') return [];
  const targets = polled(watch);
  const own: WatchRetry[] = [];
  for (const { channel, target } of targets)
    if (isRetried(target.reason) && target.next_check_at !== undefined)
      own.push({ channel, at: target.next_check_at });
  if (own.length > 0) return own;
  // An older daemon names the reason on the watch alone; its time stands for one target only.
  if (
    targets.length === 1 &&
    targets.every((t) => t.target.reason === undefined) &&
    watch.status === 'attention' &&
    isRetried(watch.reason) &&
    watch.next_check_at !== undefined
  )
    return [{ at: watch.next_check_at }];
  return [];
}

export const namesTarget = (watch: PaneWatch) => polled(watch).length > 1;

const CHANNEL_NAME: Readonly<Record<Channel, string>> = {
  pr: 'Pull request',
  card: 'Card',
  ci: 'CI',
};

function retrySubject(retry: WatchRetry, named: boolean): string {
  return named && retry.channel !== undefined ? `${CHANNEL_NAME[retry.channel]} retry` : 'Retry';
}

export function retryLine(
  retry: WatchRetry,
  now: number,
  named: boolean,
): { seen: string; spoken: string } {
  const subject = retrySubject(retry, named);
  const clock = retryClock(retry.at, now);
  const left = secondsLeft(retry.at, now);
  if (left <= 0) {
    const due = `${subject} due since ${clock}, waiting for the daemon to run it.`;
    return { seen: due, spoken: due };
  }
  return {
    seen: `${subject} in ${gapLabel(left)}, at ${clock}.`,
    spoken: `${subject} at ${clock}.`,
  };
}

export function retryFactValue(at: number, now: number): string {
  const left = secondsLeft(at, now);
  const clock = retryClock(at, now);
  return left <= 0
    ? `Due since ${clock}, waiting for the daemon`
    : `in ${gapLabel(left)}, at ${clock}`;
}

export function retryTitle(watch: PaneWatch, now: number): string | undefined {
  const retries = watchRetries(watch);
  if (retries.length === 0) return undefined;
  const named = namesTarget(watch);
  return retries
    .map((r) => {
      const subject = retrySubject(r, named).toLowerCase();
      const clock = retryClock(r.at, now);
      return secondsLeft(r.at, now) <= 0
        ? `${subject} due since ${clock}`
        : `${subject} at ${clock}`;
    })
    .join(', ');
}

// --- Renewals ---

export function renewalFacts(watch: PaneWatch, now: number): WatchFact[] {
  const renewals = watch.renewals ?? [];
  if (renewals.length === 0) return [];
  const words = renewals.slice(0, 3).map((r) => {
    const when =
      localDate(r.at) === localDate(now)
        ? clockLabel(r.at)
        : `${dayLabel(r.at)} ${clockLabel(r.at)}`;
    const how = r.route === 'card' ? 'you allowed it' : 'allowed by the workspace setting';
    return `by ${r.by_title ?? 'another session'} at ${when}, ${how}`;
  });
  let value = words.join('; ');
  if (renewals.length > 3) value += `; and ${renewals.length - 3} earlier`;
  return [{ name: 'Renewed', value }];
}
