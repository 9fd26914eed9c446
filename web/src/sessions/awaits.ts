// How sessions wait on one another, read from the machine tree. Every wait, watch and pill of a
// session is read from one pane of its tab: the agent the daemon drives there.

import { asObject, isFiniteNumber, isNonEmptyString, type JsonObject } from '../core/shape';
import { agoLabel, foreignText } from '../core/text';
import type { Pane, Tab, Workspace } from '../core/types/machineState';
import { cardBlockTally, paneCardBlockers, sidebarCardText } from './cardBlocks';
import type { SessionState } from './sessionState';
import { programState, sessionNeedsAttention } from './waits';

/**
 * The agent session the daemon drives in a tab: the first pane of kind "agent" that has an
 * agent block and whose agent is not only observed. A session without one cannot be woken.
 */
export function drivenSessionPane(tab: Tab): Pane | null {
  for (const pane of tab.panes)
    if (pane.kind === 'agent' && pane.agent !== undefined && pane.agent.observed !== true)
      return pane;
  return null;
}

// --- Holds on sub-sessions ---

export const AWAIT_READY_LINE =
  'All sessions finished. The results go to this session when it runs again.';
export const ANOTHER_SESSION = 'another session';
/** A check older than this is not trusted. */
export const CHECK_STALE_MS = 900_000;
const NAME_MAX = 80;

export type ChildStatus = 'running' | 'done' | 'failed' | 'cancelled' | 'closed';

export interface AwaitChild {
  pane_id: string;
  status: ChildStatus;
  by?: string;
  attempt?: number;
  awaiting_decision?: boolean;
  /** Attached by the person with "Wait for…" rather than started by the parent. */
  attached?: boolean;
  title?: string;
}

export interface PaneAwait {
  state: string;
  children: AwaitChild[];
}

const CHILD_STATUSES: readonly string[] = ['running', 'done', 'failed', 'cancelled', 'closed'];

function objects(value: unknown): JsonObject[] {
  if (!Array.isArray(value)) return [];
  return value.map(asObject).filter((o): o is JsonObject => o !== null);
}

/** Names another machine or an agent wrote, fit to show. */
export function shownName(value: unknown): string | undefined {
  if (typeof value !== 'string') return undefined;
  const clean = foreignText(value, NAME_MAX);
  return clean === '' ? undefined : clean;
}

/** The parent's hold as the tree carries it, or nothing. */
export function paneAwait(pane: Pane | undefined): PaneAwait | null {
  const raw = asObject(pane?.awaiting);
  if (raw === null) return null;
  const children: AwaitChild[] = [];
  for (const c of objects(raw.children)) {
    // An entry without a pane id still counts in the hold's tally.
    const child: AwaitChild = {
      pane_id: typeof c.pane_id === 'string' ? c.pane_id : '',
      // A word this client does not know is no outcome yet.
      status: CHILD_STATUSES.includes(c.status as string) ? (c.status as ChildStatus) : 'running',
    };
    if (typeof c.by === 'string') child.by = c.by;
    if (isFiniteNumber(c.attempt)) child.attempt = c.attempt;
    if (c.awaiting_decision === true) child.awaiting_decision = true;
    if (c.attached === true) child.attached = true;
    const title = shownName(c.title);
    if (title !== undefined) child.title = title;
    children.push(child);
  }
  return { state: typeof raw.state === 'string' ? raw.state : '', children };
}

export interface HoldSummary {
  resolved: number;
  total: number;
}

export function holdSummary(awaiting: PaneAwait | null): HoldSummary | null {
  if (awaiting === null || awaiting.children.length === 0) return null;
  const resolved = awaiting.children.filter((c) => c.status !== 'running').length;
  return { resolved, total: awaiting.children.length };
}

/**
 * The hold waits only for the parent: every child resolved and the parent not at work. A held
 * parent's process keeps running between turns (the daemon releases only a running parent), so
 * it is the parent's turn that must not run, not its process.
 */
export function isHoldReady(pane: Pane): boolean {
  const awaiting = paneAwait(pane);
  const summary = holdSummary(awaiting);
  const working = pane.status === 'running' && pane.agent?.turn === 'running';
  return (
    awaiting?.state === 'holding' &&
    summary !== null &&
    summary.resolved === summary.total &&
    !working
  );
}

const sessions = (n: number) => (n === 1 ? 'session' : 'sessions');

/** The banner's first line; nothing when there is no hold to speak of. */
export function holdLine(awaiting: PaneAwait | null, ready: boolean): string | null {
  const summary = holdSummary(awaiting);
  if (summary === null) return null;
  if (ready) return AWAIT_READY_LINE;
  const left = summary.total - summary.resolved;
  return `On hold: waiting for ${left} of ${summary.total} ${sessions(summary.total)}`;
}

function paneWorks(pane: Pane): boolean {
  const agent = pane.agent;
  if (agent !== undefined && agent.observed !== true && agent.turn === 'running') return true;
  return programState(pane) === 'working';
}

/** No pane of the row needs the person or works: only such a row may be left out as a wait. */
export function quietRow(tab: Tab): boolean {
  return !sessionNeedsAttention(tab) && !tab.panes.some(paneWorks);
}

/** Parked on sub-sessions that have not resolved, on a quiet row. */
export function waitsOnSubSessions(tab: Tab): boolean {
  const awaiting = paneAwait(tab.panes[0]);
  if (awaiting?.state !== 'holding') return false;
  if (!awaiting.children.some((c) => c.status === 'running')) return false;
  return quietRow(tab);
}

/** Every pane of the tree by id. */
export function paneIndex(workspaces: readonly Workspace[]): Map<string, Pane> {
  const out = new Map<string, Pane>();
  for (const ws of workspaces)
    for (const tab of ws.tabs) for (const pane of tab.panes) out.set(pane.id, pane);
  return out;
}

/** A child its parent still holds for, on a quiet row. */
export function waitsOnParent(tab: Tab, panes: ReadonlyMap<string, Pane>): boolean {
  const child = tab.panes[0];
  if (child === undefined || !isNonEmptyString(child.awaited_by)) return false;
  const parent = panes.get(child.awaited_by);
  const awaiting = paneAwait(parent);
  if (awaiting?.state !== 'holding') return false;
  const entry = awaiting.children.find((c) => c.pane_id === child.id);
  return entry?.status === 'running' && quietRow(tab);
}

/** Rows that only wait on each other: left out by the waiting filter, left alone by the boost. */
export function waitsOnEachOther(tab: Tab, panes: ReadonlyMap<string, Pane>): boolean {
  return waitsOnSubSessions(tab) || waitsOnParent(tab, panes);
}

// --- Assignments ---

export type AssignmentStateWord =
  | 'working'
  | 'waiting_parent'
  | 'waiting_input'
  | 'waiting_dependency'
  | 'blocked'
  | 'idle'
  | 'done'
  | 'failed'
  | 'cancelled';

export interface PaneAssignmentState {
  state: AssignmentStateWord;
  next_actor?: string;
  waiting_for?: { name: string };
}

const ASSIGNMENT_STATES: readonly string[] = [
  'working',
  'waiting_parent',
  'waiting_input',
  'waiting_dependency',
  'blocked',
  'idle',
  'done',
  'failed',
  'cancelled',
];

function declaredWait(value: unknown): { name: string } | undefined {
  const name = shownName(asObject(value)?.name);
  return name === undefined ? undefined : { name };
}

export function paneAssignment(pane: Pane): PaneAssignmentState | null {
  const raw = asObject(pane.assignment_state);
  if (raw === null || !ASSIGNMENT_STATES.includes(raw.state as string)) return null;
  const out: PaneAssignmentState = { state: raw.state as AssignmentStateWord };
  if (typeof raw.next_actor === 'string') out.next_actor = raw.next_actor;
  const wait = declaredWait(raw.waiting_for);
  if (wait !== undefined) out.waiting_for = wait;
  return out;
}

export function assignmentOpen(assignment: PaneAssignmentState | null): boolean {
  return (
    assignment !== null &&
    assignment.state !== 'done' &&
    assignment.state !== 'failed' &&
    assignment.state !== 'cancelled'
  );
}

/** A report of done beside an open assignment state does not read as done. */
export function doneNotVerified(
  reportStatus: string | undefined,
  assignment: PaneAssignmentState | null,
): boolean {
  return reportStatus === 'done' && assignmentOpen(assignment);
}

const ASSIGNMENT_WORDS: Partial<Record<AssignmentStateWord, string>> = {
  waiting_parent: 'waiting for parent',
  waiting_input: 'waiting for input',
  waiting_dependency: 'waiting for dependency',
  idle: 'idle',
};

/** The words of an open state that is not working; an exited child never reads as done. */
export function assignmentWords(
  assignment: PaneAssignmentState | null,
  exited: boolean,
): string | undefined {
  if (!assignmentOpen(assignment) || assignment === null || assignment.state === 'working')
    return undefined;
  const words =
    assignment.state === 'blocked'
      ? assignment.next_actor === 'parent'
        ? 'blocked, parent acts next'
        : 'blocked, you act next'
      : ASSIGNMENT_WORDS[assignment.state];
  if (!exited) return words;
  return words !== undefined && assignment.state !== 'idle'
    ? `exited, incomplete (${words})`
    : 'exited, incomplete';
}

const sentenceCase = (words: string) => words.charAt(0).toUpperCase() + words.slice(1);

export function sidebarAssignmentText(pane: Pane): string | undefined {
  const words = assignmentWords(paneAssignment(pane), pane.status === 'exited');
  return words === undefined ? undefined : sentenceCase(words);
}

/** The sidebar's second line for a held parent or a linked child, by the first rule that fits. */
export function sidebarAwaitText(pane: Pane, parentTitle?: string): string | undefined {
  const summary = paneAwait(pane)?.state === 'holding' ? holdSummary(paneAwait(pane)) : null;
  const hold =
    summary === null
      ? undefined
      : `Waiting on ${summary.total - summary.resolved} of ${summary.total} ${sessions(summary.total)}`;
  const cards = sidebarCardText(pane);
  if (hold !== undefined && cards !== undefined) return `${hold} and ${cards}`;
  if (hold !== undefined) return hold;
  if (cards !== undefined) {
    const { pending, total } = cardBlockTally(paneCardBlockers(pane));
    return `Waiting for ${pending} of ${total} ${total === 1 ? 'card' : 'cards'}`;
  }
  const assignment = sidebarAssignmentText(pane);
  if (assignment !== undefined) return assignment;
  if (isNonEmptyString(pane.awaited_by)) return `Awaited by ${parentTitle ?? ANOTHER_SESSION}`;
  return undefined;
}

// --- A child row ---

export type RowTone = 'done' | 'working' | 'waiting' | 'failed' | 'neutral';

export interface RowStatusParts {
  primary: string;
  secondary?: string;
  tone: RowTone;
}

export type ReportDelivery = 'resume' | 'sent' | 'queued' | 'superseded' | 'pending' | 'dropped';

export interface PaneReportEntry {
  attempt: number;
  status: string;
  at?: number;
  delivery?: string;
  reason?: string;
}

export interface PaneReport extends PaneReportEntry {
  by?: string;
  history: PaneReportEntry[];
}

function reportEntry(raw: JsonObject): PaneReportEntry | null {
  if (typeof raw.status !== 'string' || !CHILD_STATUSES.includes(raw.status)) return null;
  const out: PaneReportEntry = {
    attempt: isFiniteNumber(raw.attempt) ? raw.attempt : 1,
    status: raw.status,
  };
  if (isFiniteNumber(raw.at)) out.at = raw.at;
  if (typeof raw.delivery === 'string') out.delivery = raw.delivery;
  if (typeof raw.reason === 'string') out.reason = foreignText(raw.reason, NAME_MAX);
  return out;
}

/** The child's own latest accepted report, with every earlier one oldest first. */
export function paneReport(pane: Pane | undefined): PaneReport | null {
  const raw = asObject(pane?.report);
  const entry = raw === null ? null : reportEntry(raw);
  if (raw === null || entry === null) return null;
  const history = objects(raw.history)
    .map(reportEntry)
    .filter((e): e is PaneReportEntry => e !== null);
  return { ...entry, ...(typeof raw.by === 'string' ? { by: raw.by } : {}), history };
}

export function deliveryWords(entry: PaneReportEntry): string {
  switch (entry.delivery) {
    case 'resume':
      return 'given to the parent when it resumed';
    case 'sent':
      return 'update sent to the parent';
    case 'queued':
      return 'update queued for the parent';
    case 'superseded':
      return 'replaced by a later report';
    case 'dropped': {
      const reason = (entry.reason ?? '').replace(/_/g, ' ').trim();
      return reason === '' ? 'update not delivered' : `update not delivered: ${reason}`;
    }
    default:
      return 'waiting to be delivered';
  }
}

function hhmm(ms: number): string {
  const at = new Date(ms);
  return `${String(at.getHours()).padStart(2, '0')}:${String(at.getMinutes()).padStart(2, '0')}`;
}

/** "corrected from failed 10:14": the newest earlier report of another outcome. */
export function correctionNote(report: PaneReport): string | undefined {
  for (let i = report.history.length - 1; i >= 0; i--) {
    const earlier = report.history[i]!;
    if (earlier.status === report.status) continue;
    return earlier.at === undefined
      ? `corrected from ${earlier.status}`
      : `corrected from ${earlier.status} ${hhmm(earlier.at)}`;
  }
  return undefined;
}

export function outcomeChangeText(report: PaneReport, settled: boolean): string {
  const word = report.status === 'done' && settled ? 'completed' : report.status;
  const note = correctionNote(report);
  return note === undefined ? word : `${word}, ${note}`;
}

export function lastReportText(report: PaneReport): string {
  return `last report: ${outcomeChangeText(report, false)}`;
}

export function childStatusText(
  child: AwaitChild,
  exitedWithoutReport: boolean,
  settled: boolean,
): string {
  const person = child.by === 'person';
  switch (child.status) {
    case 'running':
      return exitedWithoutReport ? 'exited, no report' : 'working';
    case 'done':
      return `${person ? 'marked ' : ''}${settled ? 'completed' : 'done'}`;
    case 'failed':
      return person ? 'marked failed' : 'failed';
    case 'cancelled':
      return 'cancelled';
    case 'closed':
      return 'closed without a result';
  }
}

/** The latest accepted outcome: a child's own report of the same or a later attempt wins. */
export function latestOutcome(report: PaneReport | null, entry: AwaitChild): AwaitChild {
  if (report === null || report.attempt < (entry.attempt ?? 1)) return entry;
  const status = report.status as ChildStatus;
  const out: AwaitChild = { ...entry, status, attempt: report.attempt };
  if (report.by !== undefined) out.by = report.by;
  else delete out.by;
  return out;
}

export function liveStateText(state: SessionState): string {
  switch (state) {
    case 'working':
      return 'working';
    case 'waiting':
      return 'waiting for you';
    case 'done':
      return 'exited';
    case 'background':
      return 'idle, background work';
    case 'idle':
      return 'idle';
  }
}

export function isWorkingNow(live: SessionState | undefined, exited: boolean): boolean {
  return !exited && live === 'working';
}

export function isLiveActive(live: SessionState | undefined, exited: boolean): boolean {
  return isWorkingNow(live, exited) || (!exited && live === 'waiting');
}

export function liveTone(live: SessionState | undefined, exited: boolean): RowTone {
  if (isWorkingNow(live, exited)) return 'working';
  return isLiveActive(live, exited) ? 'waiting' : 'neutral';
}

export function outcomeTone(status: ChildStatus): RowTone {
  return status === 'done' ? 'done' : status === 'failed' ? 'failed' : 'neutral';
}

export function assignmentTone(assignment: PaneAssignmentState | null, exited: boolean): RowTone {
  return exited || assignment?.state === 'idle' ? 'neutral' : 'waiting';
}

export interface ChildRowInput {
  entry: AwaitChild;
  exited: boolean;
  available: boolean;
  live?: SessionState;
  report: PaneReport | null;
  waitsForParent: boolean;
  settled: boolean;
  assignment: PaneAssignmentState | null;
}

/** One awaited child's status words and tone. */
export function childRowParts(input: ChildRowInput): RowStatusParts {
  const { entry, exited, available, live, report, waitsForParent, settled, assignment } = input;
  const outcome = latestOutcome(report, entry);
  const fromReport = outcome !== entry;
  const note = fromReport && report !== null ? correctionNote(report) : undefined;
  const hasOutcome = outcome.status !== 'running';
  const words = (s: boolean) => {
    const base = childStatusText(outcome, exited && !hasOutcome, s);
    return note === undefined ? base : `${base}, ${note}`;
  };
  if (!available)
    return {
      primary: hasOutcome ? `${words(settled)}, not available` : 'not available',
      tone: 'neutral',
    };
  if (!hasOutcome && !exited && waitsForParent)
    return { primary: 'waiting for parent', tone: 'waiting' };
  if (!hasOutcome && !exited && entry.awaiting_decision === true)
    return { primary: 'asks for a decision', tone: 'waiting' };
  if (live !== undefined && isLiveActive(live, exited)) {
    const parts: RowStatusParts = { primary: liveStateText(live), tone: liveTone(live, exited) };
    if (hasOutcome)
      parts.secondary = `last report: ${
        doneNotVerified(outcome.status, assignment) ? 'handed back' : words(false)
      }`;
    return parts;
  }
  if (!hasOutcome || outcome.status === 'done') {
    const assigned = assignmentWords(assignment, exited);
    if (assigned !== undefined)
      return { primary: assigned, tone: assignmentTone(assignment, exited) };
  }
  if (!hasOutcome && !exited && live !== undefined)
    return { primary: liveStateText(live), tone: liveTone(live, exited) };
  const tone: RowTone = hasOutcome ? outcomeTone(outcome.status) : exited ? 'neutral' : 'working';
  return { primary: words(settled), tone };
}

export function joinRowStatus(parts: RowStatusParts): string {
  return parts.secondary === undefined ? parts.primary : `${parts.primary}, ${parts.secondary}`;
}

export function childRowStatus(input: Omit<ChildRowInput, 'settled'>): string {
  return joinRowStatus(childRowParts({ ...input, settled: false }));
}

// --- Reports ---

export interface ReportHistoryRow {
  attempt: number;
  label: string;
  when: string;
  delivery: string;
}

export function reportHistoryRows(report: PaneReport): ReportHistoryRow[] {
  return [...report.history, report].map((e) => ({
    attempt: e.attempt,
    label: e.status,
    when: e.at === undefined ? '' : hhmm(e.at),
    delivery: deliveryWords(e),
  }));
}

export function reportHistoryLines(report: PaneReport): string[] {
  return reportHistoryRows(report).map(
    (r) => `${r.label}${r.when === '' ? '' : ` ${r.when}`}: ${r.delivery}`,
  );
}

/** The child side's line: "Reported done to Parent, corrected from failed 10:14". */
export function reportedLine(report: PaneReport, parentTitle?: string): string {
  const note = correctionNote(report);
  return `Reported ${report.status} to ${parentTitle ?? ANOTHER_SESSION}${note === undefined ? '' : `, ${note}`}`;
}

export function reportCount(report: PaneReport | null): number {
  return report === null ? 0 : report.history.length + 1;
}

// --- The assignee check ---

export interface PaneAssigneeCheck {
  state: string;
  checkedAt?: number;
  lastOk?: number;
  assignees: string[];
  reason?: string;
  card?: string;
}

export interface AssigneeCheckInput {
  name: string;
  card: string;
  check?: PaneAssigneeCheck;
}

export interface AssigneeCheckWords {
  kind: 'mismatch' | 'unchecked';
  text: string;
  prefix?: string;
  card?: string;
  suffix?: string;
  title?: string;
}

function parsedDate(value: unknown): number | undefined {
  if (typeof value !== 'string') return undefined;
  const ms = Date.parse(value);
  return Number.isFinite(ms) ? ms : undefined;
}

function cardRef(value: unknown): string | undefined {
  const ref = asObject(value)?.ref ?? value;
  return typeof ref === 'string' && /^#\d+$/.test(ref) ? ref : undefined;
}

export function paneAssigneeCheck(pane: Pane): PaneAssigneeCheck | undefined {
  const raw = asObject(pane.assignee_check);
  if (raw === null || typeof raw.state !== 'string') return undefined;
  const out: PaneAssigneeCheck = {
    state: raw.state,
    assignees: Array.isArray(raw.assignees)
      ? raw.assignees.map(shownName).filter((n): n is string => n !== undefined)
      : [],
  };
  const checkedAt = parsedDate(raw.checked_at);
  if (checkedAt !== undefined) out.checkedAt = checkedAt;
  const lastOk = parsedDate(raw.last_ok);
  if (lastOk !== undefined) out.lastOk = lastOk;
  const reason = shownName(raw.reason);
  if (reason !== undefined) out.reason = reason;
  const card = cardRef(raw.card);
  if (card !== undefined) out.card = card;
  return out;
}

/**
 * The check's input, or nothing so that nothing is said: a declared wait with a name and a
 * working card (the pane's own, else the one its watch names), on an open assignment.
 */
export function assigneeCheckInput(pane: Pane, watchCard?: string): AssigneeCheckInput | undefined {
  const assignment = paneAssignment(pane);
  if (asObject(pane.assignment_state) !== null && !assignmentOpen(assignment)) return undefined;
  const wait = assignment !== null ? assignment.waiting_for : declaredWait(pane.waiting_for);
  const working = cardRef(pane.card) ?? cardRef(watchCard);
  if (wait === undefined || working === undefined) return undefined;
  const check = paneAssigneeCheck(pane);
  const input: AssigneeCheckInput = { name: wait.name, card: check?.card ?? working };
  if (check !== undefined) input.check = check;
  return input;
}

export function assigneeCheckWords(
  input: AssigneeCheckInput | undefined,
  now: number,
): AssigneeCheckWords | undefined {
  const check = input?.check;
  if (input === undefined || check === undefined) return undefined;
  const stale = check.checkedAt !== undefined && now - check.checkedAt > CHECK_STALE_MS;
  if (!stale && check.state === 'match') return undefined;
  if (!stale && check.state === 'mismatch') {
    const prefix = `Waiting for ${input.name} · `;
    const suffix =
      check.assignees.length === 0
        ? ' has no assignee'
        : ` is assigned to ${check.assignees.join(', ')}`;
    return {
      kind: 'mismatch',
      text: prefix + input.card + suffix,
      prefix,
      card: input.card,
      suffix,
    };
  }
  let when: string | undefined;
  if (check.lastOk !== undefined) when = `last checked ${agoLabel(now - check.lastOk)}`;
  else if (check.checkedAt !== undefined)
    when = `${check.state === 'unavailable' ? 'last attempt' : 'last checked'} ${agoLabel(now - check.checkedAt)}`;
  const words: AssigneeCheckWords = {
    kind: 'unchecked',
    text: when === undefined ? 'assignment not checked' : `assignment not checked · ${when}`,
  };
  if (check.reason !== undefined) words.title = check.reason;
  return words;
}

// --- A row's hold line and parent ---

/** The parent a session reports to: the one that waits for it now, else its lasting link. */
export function parentPaneId(pane: Pane | undefined): string | undefined {
  if (pane === undefined) return undefined;
  if (isNonEmptyString(pane.awaited_by)) return pane.awaited_by;
  const parent = asObject(asObject(pane.links)?.parent);
  return isNonEmptyString(parent?.pane_id) ? parent.pane_id : undefined;
}

/** The session name of the tab holding a pane in the tree, or nothing. */
export function sessionTitleIn(
  workspaces: readonly Workspace[],
  paneId: string | undefined,
): string | undefined {
  if (paneId === undefined) return undefined;
  for (const ws of workspaces)
    for (const tab of ws.tabs) {
      const pane = tab.panes.find((p) => p.id === paneId);
      if (pane !== undefined) return shownName(tab.name !== '' ? tab.name : pane.title);
    }
  return undefined;
}

/** The row's hold line: its driven pane's await text, its parent named from the tree. */
export function tabAwaitText(tab: Tab, workspaces: readonly Workspace[]): string | undefined {
  const pane = drivenSessionPane(tab);
  if (pane === null) return undefined;
  return sidebarAwaitText(pane, sessionTitleIn(workspaces, parentPaneId(pane)));
}
