// Every state of a watch said in words: the inspector's status line and rows of facts, the chat
// banner's line and countdown, the Active entry's note for a watch that needs a look, each
// target's reader problem, the hourly-rate hold and what stopping a watch costs.

import { spanLabel, wakeLabel } from '../agent/timeLabels';
import {
  agoLabel,
  checksSuspended,
  completedWord,
  endClause,
  holdSentence,
  HOLD_WORDS,
  isBlocked,
  livePolledTargets,
  nextCheckLabel,
  pendingWord,
  sessionEnded,
  sessionName,
  sessionOnly,
  targetKind,
  updatesLabel,
  wakesOn,
  watchNextCheck,
  watchTargetLabel,
  watchExpired,
  type HoldReason,
  type PaneWatch,
  type WatchFact,
  type WatchView,
} from './watch';
import {
  cadenceFacts,
  gapLabel,
  manualResume,
  manualResumeLine,
  renewalFacts,
  retryClock,
  retryFactValue,
  secondsLeft,
  watchRetries,
  type WatchRetry,
} from './watchDetails';

export interface WatchStatusLine {
  text: string;
  tone: 'normal' | 'attention' | 'done';
}

export interface WatchStatusContext {
  now: number;
  hold: readonly HoldReason[];
  /** The agent is mid-turn; read only where the daemon sends no hold list. */
  busy?: boolean;
  /** What to call the machine in a gh or board message. */
  machine?: string;
  stale: boolean;
  /** When the pane's usage limit resets, unix seconds. */
  resetsAt?: number;
}

const pausedWord = (watch: PaneWatch) =>
  watch.paused_by === 'agent' ? 'paused by the agent' : 'paused by you';
const sentenceCase = (text: string) => `${text[0]!.toUpperCase()}${text.slice(1)}`;
const isAre = (n: number) => (n === 1 ? 'is' : 'are');
const waitsWait = (n: number) => (n === 1 ? 'waits' : 'wait');
const neverChecked = (watch: PaneWatch) =>
  watch.session !== undefined && !watch.pr && !watch.card && !watch.ci;
const lastCheckRef = (watch: PaneWatch) => watch.checked_at ?? watch.started_at;

export function wakeupCount(watch: PaneWatch): string {
  if (watch.max_wakeups > 0) return `${watch.wakeups} of ${watch.max_wakeups}`;
  return `${watch.wakeups} ${watch.wakeups === 1 ? 'wakeup' : 'wakeups'}`;
}

export function rateWords(watch: PaneWatch): string | undefined {
  return watch.max_wakeups_per_hour === undefined
    ? undefined
    : `at most ${watch.max_wakeups_per_hour} an hour`;
}

export function rateHoldValue(watch: PaneWatch, now: number): string | undefined {
  const at = watch.rate_held_until;
  if (at === undefined) return undefined;
  const left = secondsLeft(at, now);
  const rate = rateWords(watch);
  return `${left <= 0 ? 'is due' : `in ${gapLabel(left)}`}${rate ? ` (${rate})` : ''}`;
}

export function rateHoldLine(watch: PaneWatch, now: number): string | undefined {
  const value = rateHoldValue(watch, now);
  return value === undefined ? undefined : `Next wakeup ${value}`;
}

export function rateHoldTitle(watch: PaneWatch, now: number): string | undefined {
  const at = watch.rate_held_until;
  if (at === undefined) return undefined;
  const rate = rateWords(watch);
  const when = secondsLeft(at, now) <= 0 ? 'is due' : `at ${retryClock(at, now)}`;
  return `next wakeup ${when}${rate ? ` (${rate})` : ''}`;
}

export function watchStatusLine(watch: PaneWatch, ctx: WatchStatusContext): WatchStatusLine {
  const { now, hold } = ctx;
  const pending = watch.pending;
  const updates = updatesLabel(pending);
  const held = pending > 0 ? ` ${updates} ${isAre(pending)} held.` : '';
  const sentence = holdSentence(hold, ctx.resetsAt);
  const also = sentence === undefined ? '' : ` ${sentence}`;
  const machine = ctx.machine ?? 'this machine';
  const age = () => agoLabel(now - lastCheckRef(watch));
  const attention = (text: string): WatchStatusLine => ({ text, tone: 'attention' });
  const normal = (text: string): WatchStatusLine => ({ text, tone: 'normal' });

  if (watch.status === 'completed')
    return {
      text: `${completedWord(watch)}.${neverChecked(watch) ? '' : ' Checks stopped.'}`,
      tone: 'done',
    };
  if (watch.status === 'paused') {
    const paused = sentenceCase(pausedWord(watch));
    if (ctx.stale) return attention(`${paused}, and the last check was ${age()}.${also}`);
    if (sessionOnly(watch))
      return normal(`${paused}; session events are held until you resume.${also}`);
    const checks = checksSuspended(watch) ? 'Checks are suspended' : 'Checks keep running';
    const until = pending > 0 ? `; ${updates} ${isAre(pending)} held until you resume` : '';
    return normal(`${paused}. ${checks}${until}.${also}`);
  }
  if (watch.status === 'attention') {
    switch (watch.reason) {
      case 'wakeup_limit':
        return attention(
          `Stopped waking the session: ${
            watch.max_wakeups > 0
              ? `all ${watch.max_wakeups} automatic wakeups are used`
              : 'the wakeup limit was reached'
          }.${sessionOnly(watch) ? '' : ' Checks continue.'}${held}`,
        );
      case 'duration_limit':
        return attention(
          `Expired: the time limit ended. Checks and automatic wakeups stopped.${held}`,
        );
      case 'no_gh':
        return attention(
          `The GitHub CLI (gh) was not found on ${machine}. Install it there; checks retry and resume by themselves.${also}`,
        );
      case 'signed_out':
        return attention(
          `The GitHub CLI (gh) is not signed in on ${machine}. Run gh auth login there; checks retry and resume by themselves.${also}`,
        );
      case 'rate_limited':
        return attention(
          `${watch.card ? 'GitHub or Quillet' : 'GitHub'} is refusing checks for rate limits. Checks retry with backoff and resume by themselves.${also}`,
        );
      case 'quillet_signed_out':
        return attention(
          `Tarvo is not signed in to Quillet on ${machine}. Sign in under Settings > Tools there; checks retry and resume by themselves.${also}`,
        );
      case 'card_not_found':
        return attention(
          `Card ${watch.card?.ref ?? ''} was not found on the Quillet account ${machine} is signed in to. Checks retry and resume by themselves.${also}`,
        );
      case 'failing':
        return attention(
          `Three checks in a row failed. Checks keep retrying with backoff and resume by themselves.${also}`,
        );
      case 'session_stopped':
        return attention(
          `The session stopped, so nothing can be delivered. Restart it to receive ${
            pending > 0 ? `the ${updates} held` : 'updates'
          }.`,
        );
      default:
        return attention(`Needs your attention.${also}`);
    }
  }
  const manual = manualResume(watch);
  if (manual !== undefined) return attention(manualResumeLine(manual));
  if (ctx.stale) return attention(`Watching, but the last check was ${age()}.${also}`);
  if (hold.length > 0)
    return normal(
      `${sentence}${pending > 0 ? ` ${updates} ${isAre(pending)} ${pendingWord(hold)}.` : ''}`,
    );
  if (pending === 0) return normal('Watching. Nothing is waiting.');
  if (watch.rate_held_until !== undefined && watch.rate_held_until > now)
    return normal(
      `Watching. ${updates} ${waitsWait(pending)} for the next wakeup, which the hourly rate delays.`,
    );
  if (ctx.busy === true && watch.held_by === undefined)
    return normal(`Watching. ${updates} ${waitsWait(pending)} for the current turn to end.`);
  return normal(`Watching. ${updates} will reach the session shortly.`);
}

/** "Wakes on" and "Ends": with a session target, only the targets still live are named. */
export function targetFacts(watch: PaneWatch, sessionTitle?: string | null): WatchFact[] {
  const ends = (clause: string) =>
    watch.expires_at > 0 ? `${clause}, or ${wakeLabel(watch.expires_at)}` : clause;
  if (watch.session === undefined) {
    const kind = targetKind(watch);
    return [
      { name: 'Wakes on', value: wakesOn(kind) },
      { name: 'Ends', value: ends(`When ${endClause(kind)}`) },
    ];
  }
  const name = sessionName(sessionTitle);
  const report = watch.session.when === 'report';
  const live = livePolledTargets(watch);
  const anyLive = live.pr !== undefined || live.card !== undefined || live.ci !== undefined;
  const wakes: string[] = [];
  const endParts: string[] = [];
  if (anyLive) {
    wakes.push(wakesOn(targetKind(live)));
    endParts.push(endClause(targetKind(live)));
  }
  const sessionWake = report
    ? `${name} reporting its result`
    : `Each turn ${name} finishes with nothing queued`;
  const sessionEnd = report ? `${name} reports, closes or exits` : `${name} closes or exits`;
  if (!sessionEnded(watch) || !anyLive) {
    wakes.push(sessionWake);
    endParts.push(sessionEnd);
  }
  return [
    { name: 'Wakes on', value: wakes.join('; ') },
    { name: 'Ends', value: ends(`When ${endParts.join(' and ')}`) },
  ];
}

const TARGET_NAME = { pr: 'Pull request', card: 'Card', ci: 'CI' } as const;

function nextCheckFacts(watch: PaneWatch, now: number): WatchFact[] {
  if (sessionOnly(watch)) return [];
  if (checksSuspended(watch)) return [{ name: 'Checks', value: 'Suspended while paused' }];
  const suffix = watch.status === 'paused' ? ' · updates held while paused' : '';
  const retries = watchRetries(watch);
  const retrying = (at: number, channel?: string) =>
    retries.some((r) => r.at === at && (channel === undefined || r.channel === channel));
  const timed = (['pr', 'card', 'ci'] as const)
    .map((channel) => ({ channel, at: watch[channel]?.next_check_at }))
    .filter((t): t is { channel: 'pr' | 'card' | 'ci'; at: number } => t.at !== undefined);
  const alike =
    timed.every((t) => t.at === timed[0]?.at) &&
    new Set(timed.map((t) => retrying(t.at, t.channel))).size <= 1;
  if (timed.length > 1 && !alike)
    return timed.map((t) =>
      retrying(t.at, t.channel)
        ? { name: `${TARGET_NAME[t.channel]} retry`, value: retryFactValue(t.at, now) + suffix }
        : {
            name: `${TARGET_NAME[t.channel]} next check`,
            value: (nextCheckLabel(t.at, now) ?? '') + suffix,
          },
    );
  const at = watchNextCheck(watch);
  if (at === undefined) return [];
  return retrying(at)
    ? [{ name: 'Retry', value: retryFactValue(at, now) + suffix }]
    : [{ name: 'Next check', value: (nextCheckLabel(at, now) ?? '') + suffix }];
}

export function watchFacts(
  watch: PaneWatch,
  {
    now,
    stale,
    hold,
    sessionTitle,
  }: { now: number; stale: boolean; hold: readonly HoldReason[]; sessionTitle?: string | null },
): WatchFact[] {
  const rate = rateWords(watch);
  const wakeups: WatchFact = {
    name: 'Wakeups',
    value: `${wakeupCount(watch)}${rate ? `, ${rate}` : ''}`,
  };
  const rateHold = rateHoldValue(watch, now);
  const rateRow: WatchFact[] =
    rateHold === undefined ? [] : [{ name: 'Next wakeup', value: rateHold }];
  if (watch.status === 'completed') {
    const out: WatchFact[] = [
      {
        name: completedWord(watch),
        value: neverChecked(watch) ? 'Stopped waiting' : 'Checks stopped',
      },
      ...rateRow,
      wakeups,
    ];
    if (watch.checked_at !== undefined && watch.started_at > 0)
      out.push({ name: 'Watched for', value: spanLabel(watch.checked_at - watch.started_at) });
    return out;
  }
  const out: WatchFact[] = [];
  if (sessionOnly(watch)) {
    const at = watch.session?.at;
    out.push({ name: 'Last event', value: at === undefined ? 'None yet' : agoLabel(now - at) });
  } else {
    const last: WatchFact = {
      name: 'Last check',
      value: watch.checked_at === undefined ? 'Not yet' : agoLabel(now - watch.checked_at),
    };
    if (stale) last.late = true;
    out.push(last);
  }
  if (watch.pr && watch.card) {
    const prEnded = watch.pr.state === 'merged' || watch.pr.state === 'closed';
    const cardDone = watch.card.state === 'done';
    if (prEnded && !cardDone)
      out.push({ name: 'Pull request', value: watch.pr.state === 'merged' ? 'Merged' : 'Closed' });
    else if (cardDone && !prEnded) out.push({ name: 'Card', value: 'Done' });
  }
  out.push({ name: 'Pending', value: watch.pending > 0 ? updatesLabel(watch.pending) : 'None' });
  out.push(...nextCheckFacts(watch, now));
  out.push(...cadenceFacts(watch, now));
  if (hold.length > 0)
    out.push({
      name: isBlocked(hold) ? 'Blocked by' : 'Waiting for',
      value: hold.map((h) => HOLD_WORDS[h].fact).join(', '),
    });
  out.push(...rateRow);
  out.push(...targetFacts(watch, sessionTitle));
  out.push(wakeups);
  if (watch.started_at > 0)
    out.push({
      name: 'Started by',
      value: `${watch.by === 'user' ? 'You' : 'The agent'}, ${wakeLabel(watch.started_at)}`,
    });
  out.push(...renewalFacts(watch, now));
  return out;
}

export function watchBannerLine(
  watch: PaneWatch,
  view: WatchView,
  hold: readonly HoldReason[],
  now: number,
  resetsAt?: number,
  sessionTitle?: string | null,
): string {
  const target = watchTargetLabel(watch, sessionTitle);
  if (watch.status === 'completed')
    return `Babysat ${target}: ${completedWord(watch)}.${neverChecked(watch) ? '' : ' Checks stopped.'}`;
  let state: string;
  if (view.manual === true) state = 'manual resume required';
  else if (view.stale) state = 'checks are late';
  else if (view.tone === 'paused')
    state = `${pausedWord(watch)}${checksSuspended(watch) && !sessionOnly(watch) ? ', checks suspended' : ''}`;
  else if (view.tone === 'attention' && watchExpired(watch))
    state = 'expired, checks and automatic wakeups stopped';
  else if (view.tone === 'attention') state = 'needs attention';
  else state = 'watching';
  let check: string | undefined;
  if (sessionOnly(watch)) {
    const at = watch.session?.at;
    check = at === undefined ? undefined : `Last event ${agoLabel(now - at)}`;
  } else
    check =
      watch.checked_at === undefined
        ? 'Not checked yet'
        : `Last check ${agoLabel(now - watch.checked_at)}`;
  const pending =
    watch.pending > 0
      ? `${updatesLabel(watch.pending)} ${watch.status === 'paused' ? 'held' : pendingWord(hold)}`
      : 'Nothing pending';
  const sentence = holdSentence(hold, resetsAt);
  let line = `Babysitting ${target}: ${state}.`;
  if (check !== undefined) line += ` ${check}.`;
  line += ` ${pending}.`;
  if (sentence !== undefined) line += ` ${sentence}`;
  return line;
}

export function watchBannerNext(watch: PaneWatch, now: number): string | undefined {
  const label = nextCheckLabel(watchNextCheck(watch), now);
  if (label === undefined) return undefined;
  return label === 'Checking…' ? label : `Next check ${label}.`;
}

function retryClause(retries: WatchRetry[], now: number): string {
  const ahead = retries.filter((r) => r.at > now).map((r) => r.at);
  return ahead.length === 0 ? '' : `, retry ${retryClock(Math.min(...ahead), now)}`;
}

export function watchNote(
  watch: PaneWatch,
  view: WatchView,
  now: number,
  hold: readonly HoldReason[],
): string | undefined {
  if (watch.status === 'watching' && view.manual === true) return 'babysit: manual resume required';
  if (watch.status === 'attention') {
    switch (watch.reason) {
      case 'wakeup_limit':
        return `babysit stopped: ${wakeupCount(watch)}${watch.max_wakeups > 0 ? ' wakeups' : ''}`;
      case 'duration_limit':
        return 'babysit stopped: time limit reached';
      case 'no_gh':
        return 'babysit: gh not found';
      case 'signed_out':
        return 'babysit: gh signed out';
      case 'rate_limited': {
        const base = watch.card
          ? watch.pr || watch.ci
            ? 'babysit: rate limited'
            : 'babysit: Quillet rate limit'
          : 'babysit: GitHub rate limit';
        return base + retryClause(watchRetries(watch), now);
      }
      case 'quillet_signed_out':
        return 'babysit: Quillet signed out';
      case 'card_not_found':
        return 'babysit: card not found';
      case 'failing':
        return `babysit: checks failing${retryClause(watchRetries(watch), now)}`;
      case 'session_stopped':
        return 'babysit: session stopped';
      default:
        return 'babysit: needs attention';
    }
  }
  if (view.stale) return `babysit: last check ${agoLabel(now - lastCheckRef(watch))}`;
  if (hold[0] === 'settled' && watch.pending > 0 && watch.status !== 'completed')
    return `babysit: settled, ${updatesLabel(watch.pending)} held`;
  return undefined;
}

const PR_PROBLEMS: Partial<Record<string, string>> = {
  no_gh: 'the GitHub CLI (gh) is not installed on this machine. Install it and run gh auth login.',
  signed_out: 'gh is signed out. Run gh auth login on this machine.',
  rate_limited: 'GitHub is refusing checks for rate limits. They retry with backoff.',
  failing: 'the last checks failed. They keep retrying with backoff.',
};

function cardProblem(reason: string, ref: string): string | undefined {
  switch (reason) {
    case 'rate_limited':
      return 'Quillet is refusing checks for rate limits. They retry with backoff.';
    case 'failing':
      return 'the last checks failed. They keep retrying with backoff.';
    case 'quillet_signed_out':
      return 'this machine is signed out of Quillet. Sign in under Settings > Tools.';
    case 'card_not_found':
      return `card ${ref} was not found on the Quillet account this machine is signed in to.`;
    default:
      return undefined;
  }
}

export function watchTargetProblems(watch: PaneWatch): string[] {
  const out: string[] = [];
  if (watch.pr?.reason)
    out.push(`PR monitor: ${PR_PROBLEMS[watch.pr.reason] ?? 'needs attention.'}`);
  if (watch.card?.reason)
    out.push(
      `Card monitor: ${cardProblem(watch.card.reason, watch.card.ref) ?? 'needs attention.'}`,
    );
  if (watch.ci?.reason)
    out.push(`CI monitor: ${PR_PROBLEMS[watch.ci.reason] ?? 'needs attention.'}`);
  return out;
}

export function stopConsequence(watch: PaneWatch): string {
  if (watch.pending > 0)
    return `The ${updatesLabel(watch.pending)} held ${isAre(watch.pending)} dropped and the session is not told.`;
  if (sessionOnly(watch)) return 'The watch stops and the session is not told.';
  return 'Checks stop and the session is not told.';
}
