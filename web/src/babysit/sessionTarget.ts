// The words of a watch that follows another session, of the session's wait through its watch,
// and of the pill's tooltip. The followed session is named by the title this window resolved
// for it; a target that left the tree keeps the last name it had here.

import { refKey } from '../core/stateTree';
import { foreignText } from '../core/text';
import {
  agoLabel,
  hasPolledTarget,
  holdTitle,
  listWords,
  livePolledTargets,
  pendingWord,
  prNumber,
  sessionEnded,
  sessionName,
  updatesLabel,
  watchNextCheck,
  watchTargetLabel,
  type HoldReason,
  type PaneWatch,
  type WatchSession,
  type WatchView,
} from './watch';
import {
  ciLabel,
  FOREIGN_MAX,
  manualResume,
  quietTitle,
  retryClock,
  retryTitle,
} from './watchDetails';
import { rateHoldTitle } from './watchWords';

// --- Remembered titles ---

export const KNOWN_TITLES_MAX = 200;
const knownTitles = new Map<string, string>();

/**
 * The title the surface resolved now for a pane of a machine, remembered; else the last one
 * remembered. Pane ids are unique only per machine, so the machine is part of the key.
 */
export function rememberSessionTitle(
  machineId: string,
  paneId: string,
  resolved: string | null | undefined,
): string | undefined {
  const key = refKey(machineId, paneId);
  if (resolved !== null && resolved !== undefined && resolved !== '') {
    const title = foreignText(resolved, FOREIGN_MAX);
    knownTitles.delete(key);
    knownTitles.set(key, title);
    while (knownTitles.size > KNOWN_TITLES_MAX) {
      const oldest = knownTitles.keys().next().value;
      if (oldest === undefined) break;
      knownTitles.delete(oldest);
    }
    return title;
  }
  return knownTitles.get(key);
}

/** For tests: forgets every remembered title. */
export function forgetSessionTitles(): void {
  knownTitles.clear();
}

// --- The session target's sentence ---

export interface SentenceParts {
  before: string;
  name: string;
  after: string;
}

const OUTCOME_WORD = /^[a-z][a-z_]{0,31}$/;
const NOT_AGAIN = '. It will not wake this session again.';

export function sessionTargetParts(
  session: WatchSession,
  ended: boolean,
  title: string | null | undefined,
): SentenceParts {
  const name = sessionName(title);
  if (session.state === 'unavailable') {
    const why =
      session.outcome === 'closed'
        ? ', it was closed or archived'
        : session.outcome === 'exited'
          ? ', it exited'
          : '';
    return { before: 'Waited for ', name, after: `: unavailable${why}${NOT_AGAIN}` };
  }
  if (ended) {
    let what = 'ended';
    if (session.state === 'reported') {
      what = 'it reported';
      if (session.outcome !== undefined && OUTCOME_WORD.test(session.outcome))
        what += ` ${session.outcome.replaceAll('_', ' ')}`;
    }
    return { before: 'Waited for ', name, after: `: ${what}${NOT_AGAIN}` };
  }
  return { before: 'Waiting for ', name, after: `, ${sessionWakeWords(session)}.` };
}

const sessionWakeWords = (session: WatchSession) =>
  session.when === 'report'
    ? 'wakes when it reports'
    : 'wakes after each turn that ends with nothing queued';

export function sessionLineTail(watch: PaneWatch): string | undefined {
  if (watch.status === 'completed') return undefined;
  const parts: string[] = [];
  const ended = sessionEnded(watch);
  const live = livePolledTargets(watch);
  if (ended && live.ci !== undefined && live.pr === undefined && live.card === undefined)
    parts.push(`Waiting for ${ciLabel(live.ci)}.`);
  const stopped =
    watch.status === 'paused' ||
    (watch.status === 'attention' &&
      (watch.reason === 'wakeup_limit' || watch.reason === 'duration_limit'));
  if (stopped && (!ended || hasPolledTarget(watch)))
    parts.push('It will not wake this session by itself: resume by hand.');
  return parts.length === 0 ? undefined : parts.join(' ');
}

export function sessionTitleClause(
  watch: PaneWatch,
  title: string | null | undefined,
): string | undefined {
  const session = watch.session;
  if (session === undefined) return undefined;
  const name = sessionName(title);
  if (session.state === 'unavailable') return `${name} is unavailable`;
  if (sessionEnded(watch)) return `${name} ${session.state === 'reported' ? 'reported' : 'ended'}`;
  return `waiting for ${name}, ${sessionWakeWords(session)}`;
}

// --- The session's wait ---

export interface SessionWait {
  target: 'ci' | 'session' | 'pr' | 'card';
  text: string;
  since?: number;
  stalled?: 'paused' | 'settled';
  also: string[];
}

export function sessionWait(
  watch: PaneWatch,
  hold: readonly HoldReason[],
  sessionTitle: string | null | undefined,
): SessionWait | undefined {
  if (watch.status === 'completed' || watch.status === 'attention') return undefined;
  if (manualResume(watch) !== undefined) return undefined;
  const live = livePolledTargets(watch);
  const candidates: { target: SessionWait['target']; words: string; since?: number }[] = [];
  if (live.ci) candidates.push({ target: 'ci', words: 'CI', since: live.ci.since });
  if (watch.session && !sessionEnded(watch))
    candidates.push({
      target: 'session',
      words: sessionName(sessionTitle),
      since: watch.session.since,
    });
  if (live.pr) {
    const n = prNumber(live.pr.url);
    candidates.push({
      target: 'pr',
      words: n === undefined ? 'the pull request' : `PR #${n}`,
      since: live.pr.since,
    });
  }
  if (live.card)
    candidates.push({ target: 'card', words: `card ${live.card.ref}`, since: live.card.since });
  const [first, ...rest] = candidates;
  if (first === undefined) return undefined;
  const wait: SessionWait = {
    target: first.target,
    text: `Waiting for ${first.words}`,
    also: rest.map((c) => c.words),
  };
  if (first.since !== undefined) wait.since = first.since;
  if (watch.status === 'paused') wait.stalled = 'paused';
  else if (hold[0] === 'settled') wait.stalled = 'settled';
  return wait;
}

/** "<1m", "8m", "2h 5m", "2h", "3d". */
export function waitSpan(ms: number): string {
  const minutes = Math.floor(Math.max(0, Number.isFinite(ms) ? ms : 0) / 60_000);
  if (minutes < 1) return '<1m';
  if (minutes < 60) return `${minutes}m`;
  const hours = Math.floor(minutes / 60);
  if (hours < 48) return minutes % 60 === 0 ? `${hours}h` : `${hours}h ${minutes % 60}m`;
  return `${Math.floor(hours / 24)}d`;
}

export function waitLine(wait: SessionWait, now: number): string {
  const parts = [wait.text];
  if (wait.since !== undefined) parts.push(waitSpan(now - wait.since));
  if (wait.stalled !== undefined) parts.push(wait.stalled);
  return parts.join(' · ');
}

export function waitSince(wait: SessionWait, now: number): string {
  return wait.since === undefined ? wait.text : `${wait.text} since ${retryClock(wait.since, now)}`;
}

export function waitSentence(wait: SessionWait, watch: PaneWatch, now: number): string {
  let text = waitSince(wait, now);
  if (wait.also.length > 0) text += `; also ${listWords(wait.also)}`;
  text += '.';
  if (wait.stalled === 'paused') return `${text} Babysitting is paused: resume it to be woken.`;
  if (wait.stalled === 'settled')
    return `${text} The session is settled: nothing wakes it until you unsettle it.`;
  if (watch.checked_at !== undefined) text += ` Last check ${agoLabel(now - watch.checked_at)}.`;
  const next = watchNextCheck(watch);
  if (next !== undefined)
    text += next > now ? ` Next check at ${retryClock(next, now)}.` : ' Checking now.';
  return text;
}

// --- The pill's tooltip ---

export function watchPillTitle(
  watch: PaneWatch,
  view: WatchView,
  hold: readonly HoldReason[],
  now: number,
  sessionTitle: string | null | undefined,
): string {
  const target = watchTargetLabel(watch, sessionTitle);
  if (watch.status === 'completed') return `${view.word} (${target}): babysitting ended`;
  let state = 'watching';
  if (view.manual === true) state = 'manual resume required';
  else if (view.stale) state = 'checks are late';
  else if (view.tone === 'paused') state = 'paused';
  else if (view.tone === 'attention') state = 'needs attention';
  let text = `Babysitting ${target}: ${state}`;
  if (view.count > 0) text += `, ${updatesLabel(view.count)} ${pendingWord(hold)}`;
  const clauses = [
    sessionTitleClause(watch, sessionTitle),
    holdTitle(hold),
    retryTitle(watch, now),
    rateHoldTitle(watch, now),
    quietTitle(watch, now),
  ].filter((c): c is string => c !== undefined);
  if (clauses.length > 0) text += `; ${clauses.join('; ')}`;
  return text;
}
