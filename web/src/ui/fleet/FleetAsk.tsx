// The asking side of a machine's ask to join: what the card of a machine outside the fleet offers
// while an ask stands, writing the ask from a review, withdrawing it, and finishing an allowed ask
// with the add's own run from any page and after a restart.

import { useEffect, useMemo, useState, useSyncExternalStore } from 'react';
import {
  askedByOf,
  askView,
  attemptDue,
  FINISH_RETRY_MS,
  forgetAsk,
  markCancelled,
  memberFieldState,
  noteAskedBy,
  rememberAsk,
  sendAsk,
  storedAsk,
  useStoredAsks,
  withdrawAsk,
  type FinishAttempt,
  type StoredAsk,
} from '../../fleet/fleetAsks';
import { addStatus, recordFleetName, runAdd, type AddStatus } from '../../fleet/fleetAdd';
import {
  askLinks,
  freshLink,
  gatherOrError,
  isReview,
  linkOf,
  memberIdsOf,
  reviewedPart,
  type AddSource,
  type Review,
  type ReviewLink,
} from '../../fleet/fleetAddRead';
import { isMachineId } from '../../core/hello';
import { canonicalJson } from '../../records/stamps';
import {
  allowedFinishing,
  allowedReviewAgain,
  askDenied,
  askNotDropped,
  askNotTaken,
  askPendingFrom,
  cancelAskUnreached,
  waitingToLetIn,
} from '../../machines/fleetWords';
import type { MergedRecord } from '../../workspaces/carrier';
import { approveLinkStore } from '../../workspaces/fleetApprovals';
import {
  fleetCandidatesNow,
  fleetMemberStore,
  fleetRecordStore,
  onlyFleet,
  useFleetCandidates,
  type LiveCandidate,
} from '../../workspaces/fleetCarrier';

// ---- the offer on a machine's card --------------------------------------------------------------

export type AddToFleetOffer =
  | { kind: 'add'; enabled: true }
  | { kind: 'add'; enabled: false; reason: string }
  | { kind: 'ask'; fleetName: string; note?: string }
  | {
      kind: 'waiting';
      line: string;
      cancel: () => void;
      busy: boolean;
      error?: string;
    }
  | { kind: 'allowed'; line: string; review?: () => void }
  | { kind: 'asked'; line: string };

// ---- the run's own state (memory only) --------------------------------------------------------------

export interface AskSession {
  notes: Readonly<Record<string, string>>;
  needsReview: ReadonlySet<string>;
  finishing: ReadonlySet<string>;
  cancelling: ReadonlySet<string>;
  cancelErrors: Readonly<Record<string, string>>;
}

let session: AskSession = {
  notes: {},
  needsReview: new Set(),
  finishing: new Set(),
  cancelling: new Set(),
  cancelErrors: {},
};
const attempts = new Map<string, FinishAttempt>();
const sessionListeners = new Set<() => void>();

function changeSession(change: (s: AskSession) => Partial<AskSession>): void {
  session = { ...session, ...change(session) };
  for (const l of [...sessionListeners]) l();
}

const withItem = (set: ReadonlySet<string>, id: string, on: boolean): Set<string> => {
  const next = new Set(set);
  if (on) next.add(id);
  else next.delete(id);
  return next;
};

function omit<T>(map: Readonly<Record<string, T>>, id: string): Record<string, T> {
  const next = { ...map };
  delete next[id];
  return next;
}

const subscribeSession = (l: () => void) => {
  sessionListeners.add(l);
  return () => {
    sessionListeners.delete(l);
  };
};

export function useAskSession(): AskSession {
  return useSyncExternalStore(
    subscribeSession,
    () => session,
    () => session,
  );
}

export function noteDenial(clientId: string, line: string): void {
  changeSession((s) => ({ notes: { ...s.notes, [clientId]: line } }));
}

export function clearAskNote(clientId: string): void {
  if (!Object.hasOwn(session.notes, clientId)) return;
  changeSession((s) => ({ notes: omit(s.notes, clientId) }));
}

function setNeedsReview(clientId: string, on: boolean): void {
  if (session.needsReview.has(clientId) === on) return;
  changeSession((s) => ({ needsReview: withItem(s.needsReview, clientId, on) }));
}

/** A finished ask: forgotten, its review flag and note cleared. */
export function finishedAsk(clientId: string, fleetId: string, daemonId: string): void {
  forgetAsk(fleetId, daemonId);
  setNeedsReview(clientId, false);
  clearAskNote(clientId);
}

/** For tests: forget the run's ask state. */
export function resetAskSession(): void {
  attempts.clear();
  session = {
    notes: {},
    needsReview: new Set(),
    finishing: new Set(),
    cancelling: new Set(),
    cancelErrors: {},
  };
  for (const l of [...sessionListeners]) l();
}

// ---- the app's source ---------------------------------------------------------------------------

export const appAddSource: AddSource = {
  states: () => fleetMemberStore.getSnapshot(),
  candidates: () => fleetCandidatesNow(),
  links: () => approveLinkStore.get(),
  storedAsk,
  now: () => Date.now(),
};

export function useOnlyFleetId(): string | undefined {
  const all = useSyncExternalStore(fleetMemberStore.subscribe, fleetMemberStore.getSnapshot);
  return onlyFleet(Object.keys(all));
}

// ---- the offer ------------------------------------------------------------------------------------

export interface AskOfferInput {
  clientId: string;
  fleetId: string | undefined;
  record: MergedRecord | null;
  daemonId: string | undefined;
  stored: StoredAsk | undefined;
  status: AddStatus | null;
  session: AskSession;
  now: number;
  onCancel: () => void;
  onReview: () => void;
}

export function askOffer(input: AskOfferInput): AddToFleetOffer | null {
  const { record, fleetId, daemonId } = input;
  if (fleetId !== undefined && record !== null && isMachineId(daemonId)) {
    const fleetName = recordFleetName(record.fields);
    const view = askView(memberFieldState(record.fields, daemonId), input.stored);
    if (view.kind === 'pending') {
      const error = input.session.cancelErrors[input.clientId];
      return {
        kind: 'waiting',
        line: waitingToLetIn(fleetName, view.askedAt, input.now),
        cancel: input.onCancel,
        busy: input.session.cancelling.has(input.clientId),
        ...(error === undefined ? {} : { error }),
      };
    }
    if (view.kind === 'approved')
      return input.session.needsReview.has(input.clientId)
        ? { kind: 'allowed', line: allowedReviewAgain(), review: input.onReview }
        : { kind: 'allowed', line: allowedFinishing() };
    if (view.kind === 'asked') {
      const by = view.askedBy ?? askedByOf(daemonId);
      if (by !== undefined) return { kind: 'asked', line: askPendingFrom(by) };
    }
  }
  const status = input.status;
  if (status !== null && !status.joins && status.ask === true && record !== null) {
    const note = input.session.notes[input.clientId];
    return {
      kind: 'ask',
      fleetName: recordFleetName(record.fields),
      ...(note === undefined ? {} : { note }),
    };
  }
  return null;
}

// ---- writing and withdrawing ----------------------------------------------------------------------

/** Writes the ask on the review's readers; answers the lines of what went wrong. */
export async function runAsk(review: Review, now: number = Date.now()): Promise<string[]> {
  const { machine, fleet } = review;
  const links = askLinks(review.readers);
  const outcome = await sendAsk(links, fleet.id, machine.daemonId, machine.name, now);
  const answers = Object.values(outcome.answered);
  const approved = answers.includes('approved');
  if (outcome.asked.length === 0 && !approved && answers.includes('denied')) {
    const line = askDenied(fleet.name, machine.name);
    noteDenial(machine.machineId, line);
    return [line];
  }
  if (outcome.asked.length > 0 || approved) {
    const ask: StoredAsk = { reviewedPart: reviewedPart(review), askedAt: now };
    if (outcome.stampAt !== undefined) ask.stampAt = outcome.stampAt;
    rememberAsk(fleet.id, machine.daemonId, ask);
    clearAskNote(machine.machineId);
    setNeedsReview(machine.machineId, false);
  }
  const nameOf = (id: string) => links.find((l) => l.machineId === id)?.name ?? id;
  return Object.entries(outcome.failed).map(([id, why]) => askNotTaken(nameOf(id), why));
}

/**
 * The ask run of the review dialog: reads again in ask mode, lets the caller judge the fresh
 * review (a changed plan stops it), then writes the ask; closes when nothing failed.
 */
export function useAskRun(onClose: () => void) {
  const [busy, setBusy] = useState(false);
  const [problems, setProblems] = useState<string[]>([]);
  const run = async (
    clientId: string,
    check: (fresh: Review) => string | null,
    onFresh?: (fresh: Review) => void,
  ): Promise<void> => {
    setBusy(true);
    setProblems([]);
    try {
      const fresh = await gatherOrError(clientId, 'ask', appAddSource);
      if (!isReview(fresh)) {
        setProblems(['error' in fresh ? [fresh.error] : []].flat());
        return;
      }
      onFresh?.(fresh);
      const stop = check(fresh);
      if (stop !== null) {
        setProblems([stop]);
        return;
      }
      const failed = await runAsk(fresh);
      setProblems(failed);
      if (failed.length === 0) onClose();
    } finally {
      setBusy(false);
    }
  };
  return { busy, problems, run };
}

/** The links of the fleet's members an ask goes through, from the live candidates. */
function memberLinks(fleetId: string, candidates: readonly LiveCandidate[]): ReviewLink[] {
  const ids = memberIdsOf(fleetMemberStore.getSnapshot()[fleetId] ?? {});
  return ids.flatMap((id) => {
    const c = candidates.find((x) => x.machineId === id);
    const link = c === undefined ? null : linkOf(c);
    return link === null ? [] : [link];
  });
}

/** Cancel ask: withdraws the ask on every member that takes one. */
export async function cancelAsk(
  clientId: string,
  fleetId: string,
  daemonId: string,
  fleetName: string,
  machineName: string,
  now: number = Date.now(),
): Promise<void> {
  const links = askLinks(memberLinks(fleetId, fleetCandidatesNow()));
  if (links.length === 0) {
    changeSession((s) => ({
      cancelErrors: { ...s.cancelErrors, [clientId]: cancelAskUnreached(fleetName) },
    }));
    return;
  }
  changeSession((s) => ({
    cancelling: withItem(s.cancelling, clientId, true),
    cancelErrors: omit(s.cancelErrors, clientId),
  }));
  try {
    const outcome = await withdrawAsk(links, fleetId, daemonId, now);
    const answers = Object.values(outcome.answered);
    const failures = Object.entries(outcome.failed);
    const took = links.length - failures.length - answers.length > 0;
    // An approval stands over the withdrawal: the join finishes.
    if (answers.includes('approved')) {
      if (took) markCancelled(fleetId, daemonId, now);
      return;
    }
    if (failures.length === 0) {
      if (answers.includes('denied')) noteDenial(clientId, askDenied(fleetName, machineName));
      forgetAsk(fleetId, daemonId);
      return;
    }
    if (took) markCancelled(fleetId, daemonId, now);
    const [id, why] = failures[0] as [string, string];
    const name = links.find((l) => l.machineId === id)?.name ?? id;
    changeSession((s) => ({
      cancelErrors: { ...s.cancelErrors, [clientId]: askNotDropped(name, why) },
    }));
  } catch (error) {
    changeSession((s) => ({
      cancelErrors: {
        ...s.cancelErrors,
        [clientId]: error instanceof Error ? error.message : String(error),
      },
    }));
  } finally {
    changeSession((s) => ({ cancelling: withItem(s.cancelling, clientId, false) }));
  }
}

// ---- finishing an allowed ask ---------------------------------------------------------------------

function finishKey(
  record: MergedRecord,
  candidate: LiveCandidate,
  members: readonly LiveCandidate[],
): string {
  return canonicalJson({
    fields: record.fields,
    hello: candidate.hello,
    settings: candidate.settings ?? null,
    revisions: [candidate.revision, ...members.map((m) => [m.machineId, m.revision])],
  });
}

async function finishOne(
  candidate: LiveCandidate,
  fleetId: string,
  daemonId: string,
  ask: StoredAsk,
  now: number,
): Promise<boolean> {
  const clientId = candidate.machineId;
  const read = await gatherOrError(clientId, 'finish', appAddSource);
  const still = () => storedAsk(fleetId, daemonId)?.askedAt === ask.askedAt;
  if (!isReview(read)) {
    if ('approval' in read && read.approval === 'denied' && still()) {
      noteDenial(clientId, read.error);
      forgetAsk(fleetId, daemonId);
      return false;
    }
    return true;
  }
  // A cancel in flight is waited out; an ask withdrawn or asked again meanwhile is left alone.
  if (session.cancelling.has(clientId)) return true;
  if (!still()) return false;
  if (read.plan.unkeepableDevices.length > 0 || reviewedPart(read) !== ask.reviewedPart) {
    setNeedsReview(clientId, true);
    return false;
  }
  const admins = read.admins.flatMap((l) => {
    const fresh = freshLink(l, fleetCandidatesNow());
    return fresh === null ? [] : [fresh];
  });
  let progress = await runAdd(read.target, admins, read.plan, null, now);
  // A lost join answer is settled on a second pass, which reads where the machine stands.
  if (progress.joinUnknown) progress = await runAdd(read.target, admins, read.plan, progress, now);
  if (progress.joined) finishedAsk(clientId, fleetId, daemonId);
  else setNeedsReview(clientId, true);
  return false;
}

/** Mounted once by the add host: finishes allowed asks whenever what they depend on changes. */
export function FleetAskCompleter() {
  const asks = useStoredAsks();
  const candidates = useFleetCandidates();
  const records = useSyncExternalStore(fleetRecordStore.subscribe, fleetRecordStore.getSnapshot);
  const states = useSyncExternalStore(fleetMemberStore.subscribe, fleetMemberStore.getSnapshot);
  const current = useAskSession();
  const [wake, setWake] = useState(0);
  const entries = useMemo(
    () =>
      Object.entries(asks).flatMap(([fleetId, machines]) =>
        Object.entries(machines).map(([daemonId, ask]) => ({ fleetId, daemonId, ask })),
      ),
    [asks],
  );
  useEffect(() => {
    const timers: ReturnType<typeof setTimeout>[] = [];
    const now = Date.now();
    for (const { fleetId, daemonId, ask } of entries) {
      const candidate = candidates.find((c) => c.hello?.machineId === daemonId);
      if (candidate === undefined) continue;
      const clientId = candidate.machineId;
      if (candidate.inFleet) {
        finishedAsk(clientId, fleetId, daemonId);
        continue;
      }
      const record = Object.hasOwn(records, fleetId) ? records[fleetId] : undefined;
      if (record === undefined) continue;
      const field = memberFieldState(record.fields, daemonId);
      if (field.kind === 'asking' && field.askedBy !== undefined)
        noteAskedBy(daemonId, field.askedBy);
      const view = askView(field, ask);
      if (view.kind === 'denied' && !current.cancelling.has(clientId)) {
        noteDenial(clientId, askDenied(recordFleetName(record.fields), candidate.name));
        forgetAsk(fleetId, daemonId);
        continue;
      }
      if (view.kind !== 'approved' || candidate.request === null) continue;
      if (current.finishing.has(clientId) || current.needsReview.has(clientId)) continue;
      const memberIds = memberIdsOf(states[fleetId] ?? {});
      const members = candidates.filter((c) => memberIds.includes(c.machineId));
      const key = finishKey(record, candidate, members);
      const attemptId = `${clientId}\u0000${ask.askedAt}`;
      const due = attemptDue(attempts.get(attemptId), key, now);
      if (!due.due) {
        if (due.retryAt !== undefined)
          timers.push(setTimeout(() => setWake((n) => n + 1), due.retryAt - now));
        continue;
      }
      changeSession((s) => ({ finishing: withItem(s.finishing, clientId, true) }));
      void finishOne(candidate, fleetId, daemonId, ask, now)
        .then(
          (retry) => attempts.set(attemptId, { key, at: now, retry }),
          () => attempts.set(attemptId, { key, at: now, retry: true }),
        )
        .finally(() => {
          changeSession((s) => ({ finishing: withItem(s.finishing, clientId, false) }));
          // A failed read is tried again after the retry time even with nothing changed.
          if (attempts.get(attemptId)?.retry === true)
            setTimeout(() => setWake((n) => n + 1), FINISH_RETRY_MS);
        });
    }
    return () => timers.forEach(clearTimeout);
  }, [entries, candidates, records, states, current, wake]);
  return null;
}

/** The status of adding a candidate, from the stores the offer reads. */
export function statusOf(
  candidate: LiveCandidate,
  fleetId: string,
  candidates: readonly LiveCandidate[],
): AddStatus {
  const ids = memberIdsOf(fleetMemberStore.getSnapshot()[fleetId] ?? {});
  const members = candidates
    .filter((c) => ids.includes(c.machineId))
    .map((c) => ({
      machineId: c.machineId,
      name: c.name,
      hello: c.request === null ? null : c.hello,
      lastConnectedAt: c.lastConnectedAt,
    }));
  return addStatus(candidate, members);
}
