// Small readings of the feed and of the machine's tree that several agent views share: which
// subagents and background shells the work lists show and how a lane's status reads, which shells
// the session is blocked on, what one of this system's own tools reported as its call outcome, the
// session identity the tree knows, the "Done means" first message, a session's note and its
// per-device visibility, and the flow of a "Check again" or "Install" press.

import {
  createContext,
  useCallback,
  useEffect,
  useRef,
  useState,
  useSyncExternalStore,
} from 'react';
import type { ControlRequester } from '../core/types/connection';
import type { AgentBlock, Pane } from '../core/types/machineState';
import { isPlainObject, parseJsonText, readStored, writeStored } from '../settings/storage';
import type { DonePreset } from '../settings/donePresets';
import type { FeedRow, FeedState, ProcessInfo, SubagentInfo } from './feedState';
import type { WorkflowRunInfo } from './feedTypes';

// ---- Lanes and shells ------------------------------------------------------------------------

export type LaneOutcome = 'running' | 'finished' | 'stopped' | 'failed';
export type WorkOutcome = LaneOutcome;

/** The one reading of a lane's status every surface shares. */
export function laneOutcome(status: string): LaneOutcome {
  if (status === 'running') return 'running';
  if (status === 'completed' || status === 'success') return 'finished';
  if (status === 'failed' || status === 'error') return 'failed';
  // A person's stop, a vendor's "interrupted", a kill, "abandoned", any unknown word.
  return 'stopped';
}

export const stateLabel = laneOutcome;

/** The vendor's count when reported, else the lane's own steps when there are any. */
export function toolCallCount(lane: SubagentInfo): number | undefined {
  if (lane.toolUses !== undefined) return lane.toolUses;
  return lane.steps.length > 0 ? lane.steps.length : undefined;
}

export function toolCallLabel(count: number): string {
  return count === 1 ? '1 tool call' : `${count} tool calls`;
}

/** What a running lane is doing: its activity, else its last tool. */
export function activityLabel(lane: SubagentInfo): string | undefined {
  if (lane.status !== 'running') return undefined;
  if (lane.activity !== undefined && lane.activity !== '') return lane.activity;
  if (lane.lastTool !== undefined && lane.lastTool !== '') return `Last tool: ${lane.lastTool}`;
  return undefined;
}

export interface SubagentChipRow {
  taskId: string;
  description: string;
  activity?: string;
  agentType?: string;
  model?: string;
  tokens?: number;
  toolCalls?: number;
  /** Finished lanes only. */
  durationMs?: number;
  startedAt: number;
  running: boolean;
  /** The raw wire status. */
  status: string;
  workflow?: WorkflowRunInfo;
}

export function chipRow(lane: SubagentInfo): SubagentChipRow {
  const running = lane.status === 'running';
  const row: SubagentChipRow = {
    taskId: lane.taskId,
    description: lane.description,
    startedAt: lane.startedAt,
    running,
    status: lane.status,
  };
  const activity = activityLabel(lane);
  if (activity !== undefined) row.activity = activity;
  if (lane.agentType !== '') row.agentType = lane.agentType;
  if (lane.model !== undefined && lane.model !== '') row.model = lane.model;
  if (lane.tokens !== undefined) row.tokens = lane.tokens;
  const calls = toolCallCount(lane);
  if (calls !== undefined) row.toolCalls = calls;
  if (!running && lane.durationMs !== undefined) row.durationMs = lane.durationMs;
  if (lane.workflow !== undefined) row.workflow = lane.workflow;
  return row;
}

export interface AgentRow extends SubagentChipRow {
  outcome: LaneOutcome;
}

export interface ScriptRow extends ProcessInfo {
  outcome: WorkOutcome;
  /** The session waits on it (a blocking read of its output is open). */
  waiting?: boolean;
}

export type TurnLiveness = 'idle' | 'running' | 'awaiting_permission';

/**
 * Whether a work item is listed: a running one always; a failed one until the person dismisses
 * it, whatever turn it was in; a finished or stopped one only while a turn is live and it belongs
 * to the current turn.
 */
function listed(
  outcome: WorkOutcome,
  turn: number | undefined,
  turnNumber: number,
  turnState: TurnLiveness,
  dismissed: boolean,
): boolean {
  if (outcome === 'running') return true;
  if (outcome === 'failed') return !dismissed;
  return turnState !== 'idle' && turn === turnNumber;
}

export function agentRows(
  lanes: readonly SubagentInfo[],
  turnNumber: number,
  turnState: TurnLiveness,
  isDismissed: (taskId: string) => boolean,
): AgentRow[] {
  return [...lanes]
    .sort((a, b) => a.startedAt - b.startedAt)
    .flatMap((lane) => {
      const outcome = laneOutcome(lane.status);
      if (!listed(outcome, lane.startedTurn, turnNumber, turnState, isDismissed(lane.taskId)))
        return [];
      const row: AgentRow = { ...chipRow(lane), outcome };
      if (outcome === 'failed' && lane.summary !== undefined && lane.summary !== '')
        row.activity = lane.summary;
      return [row];
    });
}

export function processOutcome(status: ProcessInfo['status']): WorkOutcome {
  if (status === 'running') return 'running';
  if (status === 'completed') return 'finished';
  return status === 'failed' ? 'failed' : 'stopped';
}

export function scriptRows(
  processes: readonly ProcessInfo[],
  turnNumber: number,
  turnState: TurnLiveness,
  isDismissed: (taskId: string) => boolean,
): ScriptRow[] {
  return processes.flatMap((process) => {
    const outcome = processOutcome(process.status);
    return listed(outcome, process.endedTurn, turnNumber, turnState, isDismissed(process.taskId))
      ? [{ ...process, outcome }]
      : [];
  });
}

export interface WorkTally {
  running: number;
  finished: number;
  stopped: number;
  failed: number;
  total: number;
}

export function workTally(rows: readonly { outcome: WorkOutcome }[]): WorkTally {
  const tally: WorkTally = { running: 0, finished: 0, stopped: 0, failed: 0, total: rows.length };
  for (const row of rows) tally[row.outcome] += 1;
  return tally;
}

/** "2 running · 1 failed": the non-zero counts in a fixed order. */
export function workSummary(rows: readonly { outcome: WorkOutcome }[]): string {
  const tally = workTally(rows);
  return (['running', 'finished', 'stopped', 'failed'] as const)
    .filter((word) => tally[word] > 0)
    .map((word) => `${tally[word]} ${word}`)
    .join(' · ');
}

// ---- Dismissed work, per device --------------------------------------------------------------

export type WorkKind = 'agents' | 'scripts';
export const DISMISSED_WORK_PREFIX = 'tarvo.work.dismissed.';
export const DISMISSED_WORK_LIMIT = 200;

/** Keyed by machine and pane (the pane key): two machines may both have a pane "p1". */
export function dismissedWorkKey(kind: WorkKind, paneKey: string): string {
  return `${DISMISSED_WORK_PREFIX}${kind}.${paneKey}`;
}

// What this run dismissed, written through to storage; a storage that refuses keeps it here.
const dismissedHeld = new Map<string, readonly string[]>();
const dismissedListeners = new Set<() => void>();
const NOTHING: readonly string[] = Object.freeze([]);

export function dismissedWork(kind: WorkKind, paneKey: string): readonly string[] {
  const key = dismissedWorkKey(kind, paneKey);
  const held = dismissedHeld.get(key);
  if (held !== undefined) return held;
  const stored = parseJsonText(readStored(key));
  const ids = Array.isArray(stored)
    ? Object.freeze(
        stored.filter((id): id is string => typeof id === 'string').slice(-DISMISSED_WORK_LIMIT),
      )
    : NOTHING;
  dismissedHeld.set(key, ids);
  return ids;
}

/** Adds the task id once (the 200 newest kept) and tells every reader. */
export function dismissWork(kind: WorkKind, paneKey: string, taskId: string): void {
  const key = dismissedWorkKey(kind, paneKey);
  const ids = dismissedWork(kind, paneKey);
  if (ids.includes(taskId)) return;
  const next = Object.freeze([...ids, taskId].slice(-DISMISSED_WORK_LIMIT));
  dismissedHeld.set(key, next);
  writeStored(key, JSON.stringify(next));
  for (const listener of [...dismissedListeners]) listener();
}

export function useDismissedWork(kind: WorkKind, paneKey: string | null): readonly string[] {
  return useSyncExternalStore(
    (listener) => {
      dismissedListeners.add(listener);
      return () => {
        dismissedListeners.delete(listener);
      };
    },
    () => (paneKey === null ? NOTHING : dismissedWork(kind, paneKey)),
  );
}

/** Test hook: forget what this run held. */
export function resetDismissedWorkForTests(): void {
  dismissedHeld.clear();
}

// ---- Shells the session waits on ------------------------------------------------------------

const BLOCKING_READS = new Set(['TaskOutput', 'BashOutput']);
const TASK_KEYS = ['task_id', 'shell_id', 'bash_id'] as const;

/** The running shells an open blocking read of their output names. Worked out when drawn. */
export function waitingTaskIds(
  rows: readonly FeedRow[],
  processes: readonly ProcessInfo[],
): Set<string> {
  const running = new Set(processes.filter((p) => p.status === 'running').map((p) => p.taskId));
  const waiting = new Set<string>();
  for (const row of rows) {
    if (row.kind !== 'tool' || row.done || !BLOCKING_READS.has(row.name)) continue;
    if (row.input.block === false) continue;
    for (const key of TASK_KEYS) {
      const id = row.input[key];
      if (typeof id === 'string' && running.has(id)) waiting.add(id);
    }
  }
  return waiting;
}

export function withWaiting(rows: readonly ScriptRow[], waiting: ReadonlySet<string>): ScriptRow[] {
  return rows.map((row) => (waiting.has(row.taskId) ? { ...row, waiting: true } : row));
}

// ---- Tool outcomes ---------------------------------------------------------------------------

export type StartedWord = 'yes' | 'no' | 'unknown';

export interface ToolExecution {
  phase: string;
  started: StartedWord;
  ended: StartedWord;
  exit_code?: number;
  handle?: string;
  next?: string;
}

export interface ToolOutcome {
  status: string;
  /** Empty when absent. */
  request_id: string;
  /** True only when exactly true. */
  retry_safe: boolean;
  reason?: string;
  approval_id?: string;
  already_applied?: boolean;
  execution?: ToolExecution;
}

export type OutcomeTone = 'success' | 'waiting' | 'bad';

export interface OutcomeLine {
  tone: OutcomeTone;
  headline: string;
  detail: string;
}

const text = (value: unknown): string | undefined =>
  typeof value === 'string' && value !== '' ? value : undefined;
const startedWord = (value: unknown): StartedWord =>
  value === 'yes' || value === 'no' ? value : 'unknown';

/** The only reader of a "tool.result" outcome; none for anything it cannot read. */
export function readToolOutcome(raw: unknown): ToolOutcome | null {
  if (!isPlainObject(raw)) return null;
  const status = text(raw.status);
  if (status === undefined) return null;
  const outcome: ToolOutcome = {
    status,
    request_id: text(raw.request_id) ?? '',
    retry_safe: raw.retry_safe === true,
  };
  const reason = text(raw.reason);
  if (reason !== undefined) outcome.reason = reason;
  const approval = text(raw.approval_id);
  if (approval !== undefined) outcome.approval_id = approval;
  if (typeof raw.already_applied === 'boolean') outcome.already_applied = raw.already_applied;
  const execution = raw.execution;
  if (isPlainObject(execution)) {
    const phase = text(execution.phase);
    if (phase !== undefined) {
      const read: ToolExecution = {
        phase,
        started: startedWord(execution.started),
        ended: startedWord(execution.ended),
      };
      if (Number.isInteger(execution.exit_code)) read.exit_code = execution.exit_code as number;
      const handle = text(execution.handle);
      if (handle !== undefined) read.handle = handle;
      const next = text(execution.next);
      if (next !== undefined) read.next = next;
      outcome.execution = read;
    }
  }
  return outcome;
}

const STARTED_LINE: Record<StartedWord, string> = {
  yes: 'It had started.',
  no: 'It had not started.',
  unknown: 'Not known whether it started.',
};

/** The outcome in words, first match wins; it never claims a completion the daemon did not report. */
export function describeOutcome(outcome: ToolOutcome): OutcomeLine {
  const execution = outcome.execution;
  const detailOf = (...extra: string[]) =>
    [...extra, execution?.next ?? outcome.reason]
      .filter((part) => part !== undefined && part !== '')
      .join(' ');
  const line = (tone: OutcomeTone, headline: string, ...extra: string[]): OutcomeLine => ({
    tone,
    headline,
    detail: detailOf(...extra),
  });
  const retry = outcome.retry_safe ? 'safe to retry' : 'not safe to retry yet';
  if (execution?.phase === 'running')
    return line(
      'waiting',
      execution.handle !== undefined
        ? `Still running in pane ${execution.handle}`
        : 'Still running',
    );
  if (outcome.status === 'awaiting_approval') return line('waiting', 'Waiting for your approval');
  if (outcome.status === 'cancelled')
    return line('bad', 'Cancelled before anyone answered · nothing ran');
  if (outcome.status === 'ok')
    return line(
      'success',
      outcome.already_applied === true ? 'Already applied · not run again' : 'Done',
    );
  if (execution !== undefined) {
    switch (execution.phase) {
      case 'refused':
        return line('bad', 'Refused before running · nothing ran');
      case 'launch_failed':
        return line('bad', 'Could not start · nothing ran');
      case 'exited':
        if (execution.exit_code !== undefined)
          return line('bad', `Exited with code ${execution.exit_code}`);
        break;
      case 'timed_out':
      case 'disconnected': {
        const what = execution.phase === 'timed_out' ? 'Timed out' : 'Connection lost mid-run';
        return line(
          'bad',
          `${what} · may still be running on the host · ${retry}`,
          STARTED_LINE[execution.started],
        );
      }
    }
  }
  if (outcome.status === 'unknown')
    return line('bad', 'Answer lost · the call may or may not have run');
  return line('bad', `Failed · ${retry}`);
}

// ---- Pane facts ------------------------------------------------------------------------------

/** The tree's session identity wins over what the feed learned, wherever it has a value. */
export function withTreeIdentity(
  feed: FeedState,
  agent: Pick<AgentBlock, 'session_id' | 'model' | 'cli_version'> | undefined,
): FeedState {
  if (agent === undefined) return feed;
  const session = { ...feed.session };
  const take = (field: 'sessionId' | 'model' | 'cliVersion', value: string | undefined) => {
    if (value !== undefined && value !== '' && session[field] !== value) session[field] = value;
  };
  take('sessionId', agent.session_id);
  take('model', agent.model);
  take('cliVersion', agent.cli_version);
  const same =
    session.sessionId === feed.session.sessionId &&
    session.model === feed.session.model &&
    session.cliVersion === feed.session.cliVersion;
  return same ? feed : { ...feed, session };
}

export const DONE_HEADING = 'When you are done:';

/** The first message with the "Done means" steps under their heading; steps alone are no message. */
export function composeFirstMessage(message: string, steps: readonly string[]): string {
  if (message.trim() === '' || steps.length === 0) return message;
  return `${message}\n\n${DONE_HEADING}\n${steps.map((step) => `- ${step}`).join('\n')}`;
}

/** The checked presets' texts in the preset list's order; unknown ids are skipped. */
export function checkedPresetTexts(
  presets: readonly DonePreset[],
  checked: readonly string[],
): string[] {
  const wanted = new Set(checked);
  return presets.filter((p) => wanted.has(p.id)).map((p) => p.text);
}

// ---- Notes ------------------------------------------------------------------------------------

/** The daemon's limit for "pane.note.set", in code points. */
export const NOTE_MAX_CHARS = 2000;
export const NOTE_HIDDEN_PREFIX = 'tarvo.note.hidden.';

export function paneNote(pane: Pick<Pane, 'note'>): string | null {
  return pane.note !== undefined && pane.note.trim() !== '' ? pane.note : null;
}

/** Keyed by machine and pane, like every per-pane entry. */
export function noteHiddenKey(paneKey: string): string {
  return `${NOTE_HIDDEN_PREFIX}${paneKey}`;
}

const noteListeners = new Set<() => void>();

/** Hidden on this device; a storage that refuses leaves the note shown. */
export function noteHidden(paneKey: string): boolean {
  return readStored(noteHiddenKey(paneKey)) === '1';
}

export function setNoteHidden(paneKey: string, hidden: boolean): void {
  writeStored(noteHiddenKey(paneKey), hidden ? '1' : '0');
  for (const listener of [...noteListeners]) listener();
}

export function useNoteHidden(paneKey: string): boolean {
  return useSyncExternalStore(
    (listener) => {
      noteListeners.add(listener);
      return () => {
        noteListeners.delete(listener);
      };
    },
    () => noteHidden(paneKey),
  );
}

// ---- Attempts -----------------------------------------------------------------------------

export type AttemptSource = 'check' | 'install';

export interface Failure {
  source: AttemptSource;
  vendor: string;
  message: string;
}

export interface Attempt {
  vendor: string;
  pending: boolean;
}

/** An error's message, anything else as it prints. */
export function errorMessage(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export interface AttemptsApi {
  pending: Partial<Record<AttemptSource, Attempt>>;
  failure: Partial<Record<AttemptSource, Failure>>;
  start(source: AttemptSource, vendor: string, action: () => Promise<unknown>): void;
}

/**
 * The presses of "Check again" and "Install": each is remembered with its vendor and a number;
 * starting clears the last failure of the same kind; a result a newer press of the same kind (or
 * the notice going away, `shown` false) has overtaken is dropped.
 */
export function useAttempt(shown: boolean): AttemptsApi {
  const seq = useRef<Record<AttemptSource, number>>({ check: 0, install: 0 });
  const [pending, setPending] = useState<Partial<Record<AttemptSource, Attempt & { seq: number }>>>(
    {},
  );
  const [failure, setFailure] = useState<AttemptsApi['failure']>({});
  // The notice went away: whatever is still under way answers no one.
  useEffect(() => {
    if (!shown) seq.current = { check: seq.current.check + 1, install: seq.current.install + 1 };
  }, [shown]);
  const start = useCallback(
    (source: AttemptSource, vendor: string, action: () => Promise<unknown>) => {
      const mine = (seq.current[source] += 1);
      setPending((p) => ({ ...p, [source]: { vendor, pending: true, seq: mine } }));
      setFailure((f) => without(f, source));
      const settle = (failed: Failure | null) => {
        setPending((p) => (p[source]?.seq === mine ? without(p, source) : p));
        if (seq.current[source] !== mine) return;
        setFailure((f) => (failed === null ? without(f, source) : { ...f, [source]: failed }));
      };
      let running: Promise<unknown>;
      try {
        running = action();
      } catch (error) {
        running = Promise.reject(error);
      }
      running.then(
        () => settle(null),
        (error: unknown) => settle({ source, vendor, message: errorMessage(error) }),
      );
    },
    [],
  );
  const shownPending: AttemptsApi['pending'] = {};
  if (shown)
    for (const source of ['check', 'install'] as const) {
      const entry = pending[source];
      if (entry !== undefined) shownPending[source] = { vendor: entry.vendor, pending: true };
    }
  return { pending: shownPending, failure, start };
}

function without<T extends object>(record: T, key: keyof T): T {
  if (!(key in record)) return record;
  const next = { ...record };
  delete next[key];
  return next;
}

// ---- Session work, handed to the session tabs ---------------------------------------------------

export interface SessionWork {
  subagents: readonly SubagentInfo[];
  processes: readonly ScriptRow[];
  turnNumber: number;
  turnState: TurnLiveness;
  onOpenLane?: (taskId: string) => void;
  onStopLane?: (taskId: string) => void;
  paneId?: string;
  request?: ControlRequester;
  offline: boolean;
}

/** Null outside an agent pane. */
export const SessionWorkContext = createContext<SessionWork | null>(null);
