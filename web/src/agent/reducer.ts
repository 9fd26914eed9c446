// The feed reducer: validated agent events in, the state an agent pane draws out. Pure: it never
// changes the state it is given, so one function serves the live stream, a snapshot replay, a
// history page and the development fixtures. A fold that changes nothing answers the same state
// object, and folding the same events from the same state always mints the same row ids.
//
// Two foldings matter most: a "tool.result" goes into the row its "tool.call" opened, so a call
// is one row; and a streaming assistant message rebuilds its own rows (folds.ts), so a message
// is one row per block however many deltas came.

import type {
  AgentEvent,
  AgentEventOf,
  MessageUserEvent,
  SessionErrorEvent,
  TruncatedIn,
} from '../core/events';
import {
  LANE_ABANDONED,
  PRIVATE_ANSWER_SUMMARY,
  emptyFeed,
  isMainOrigin,
  type FeedRow,
  type FeedState,
  type HistoryTrimmedRow,
  type McpStandingWarning,
  type ErrorRow,
  type NoteRow,
  type PermissionRow,
  type SkillRow,
  type UserRow,
  type OutboxEntry,
  type PendingPluginCard,
  type PermissionRequest,
  type ProcessInfo,
  type ReviewRow,
  type SessionSentRow,
  type SubagentInfo,
  type ToolRowData,
} from './feedState';
import {
  claimSentRow,
  echoRef,
  finishOriginReport,
  foldAssistant,
  foldOriginAssistant,
  foldRetryNotice,
  foldRetrySnapshot,
  foldSessionSent,
  isSessionMessage,
  isSessionSendTool,
  laneIndexOf,
  messageIdsFor,
  messageKey,
  pairSentImages,
  rememberMessageIds,
  sentRowAfterResult,
  sentRowFromCall,
  sessionMessageRow,
  skillName,
  sourceText,
  withoutEchoed,
} from './folds';
import {
  appendCacheSample,
  turnHitRatio,
  turnTokens,
  ZERO_TOKENS,
  type TurnRecord,
} from '../sessions/hud';
import { foldSession, plainFolds, writable } from './listEdit';
import { clockLabel, wakeLabel } from './timeLabels';
import { foldWorkflow } from './workflow';

export { LANE_ABANDONED, PRIVATE_ANSWER_SUMMARY, emptyFeed };

export const INTERRUPTED_OUTPUT = 'the turn ended before this call reported back';
export const REVIEW_ENDED = 'The Codex session ended before this was approved.';

// ---- The fold's index ------------------------------------------------------------
//
// Message keys of the rows, for duplicates. While a list of events is folded the index is a
// working copy that also counts the rows of each call and request and the open tool rows, so a
// result finds its row from the newest end without scanning the whole conversation.

// The rows found by id from the newest end, and the field that names each.
const KEYED = {
  tool: 'callId',
  permission: 'requestId',
  plugin_call: 'requestId',
  review: 'reviewId',
  session_sent: 'callId',
} as const;
type Keyed = keyof typeof KEYED;

function keyedId(row: FeedRow): string | undefined {
  const field = Object.hasOwn(KEYED, row.kind) ? KEYED[row.kind as Keyed] : undefined;
  const id = field !== undefined ? (row as unknown as Record<string, unknown>)[field] : undefined;
  return typeof id === 'string' ? id : undefined;
}

/**
 * What makes a note a replay of one already held: the stopped marker of a turn at its time, a
 * card's snooze note, a scheduled run's phase, a settle note; null for any other note.
 */
function noteKey(row: NoteRow): string | null {
  if (row.stoppedBy !== undefined) return JSON.stringify(['stop', row.turn, row.at]);
  if (row.card !== undefined) {
    return JSON.stringify(['card', row.card.event, row.card.ref, row.at, row.card.wakeAt ?? null]);
  }
  if (row.scheduleRun !== undefined) {
    return JSON.stringify(['schedule', row.scheduleRun.occurrence, row.scheduleRun.phase]);
  }
  if (row.settle !== undefined) {
    return JSON.stringify(['settle', row.settle.event, row.settle.origin ?? null, row.at]);
  }
  return null;
}

/** An event's own fields, without its type and time. */
function fieldsOf<E extends AgentEvent>(event: E): Omit<E, 'type' | 'at'> {
  const fields: Record<string, unknown> = { ...event };
  delete fields.type;
  delete fields.at;
  return fields as Omit<E, 'type' | 'at'>;
}

class FoldIndex {
  private keys: ReadonlySet<string>;
  private ownKeys: boolean;
  private readonly counts: Map<string, number> | null;
  private readonly notes: Set<string> | null;
  private openTools: number | null;

  constructor(rows: readonly FeedRow[], working: boolean) {
    this.keys = working ? new Set(messageIdsFor(rows)) : messageIdsFor(rows);
    this.ownKeys = working;
    if (!working || plainFolds()) {
      this.counts = null;
      this.notes = null;
      this.openTools = null;
      return;
    }
    this.counts = new Map();
    this.notes = new Set();
    this.openTools = 0;
    for (const row of rows) this.added(row);
  }

  get keySet(): ReadonlySet<string> {
    return this.keys;
  }

  has(key: string): boolean {
    return this.keys.has(key);
  }

  claim(key: string): void {
    if (!this.ownKeys) {
      this.keys = new Set(this.keys);
      this.ownKeys = true;
    }
    (this.keys as Set<string>).add(key);
  }

  /** A row entered the main rows. */
  added(row: FeedRow): void {
    const id = keyedId(row);
    if (id !== undefined) this.counted(row.kind as Keyed, id);
    if (row.kind === 'tool' && !row.done && this.openTools !== null) this.openTools += 1;
    if (row.kind === 'note' && this.notes !== null) {
      const key = noteKey(row);
      if (key !== null) this.notes.add(key);
    }
  }

  /** Whether a note with this replay key is held. */
  holdsNote(rows: readonly FeedRow[], key: string): boolean {
    if (this.notes !== null) return this.notes.has(key);
    return rows.some((row) => row.kind === 'note' && noteKey(row) === key);
  }

  /** A row of `kind` now answers to `id` (also a Sent row its call claimed). */
  counted(kind: Keyed, id: string): void {
    const key = `${kind}:${id}`;
    this.counts?.set(key, (this.counts.get(key) ?? 0) + 1);
  }

  toolsClosed(n: number): void {
    if (this.openTools !== null) this.openTools = Math.max(0, this.openTools - n);
  }

  get open(): number | null {
    return this.openTools;
  }

  /** Positions of the rows of `kind` that answer to `id`, newest first. */
  find(rows: readonly FeedRow[], kind: Keyed, id: string): number[] {
    const wanted = this.counts === null ? Infinity : (this.counts.get(`${kind}:${id}`) ?? 0);
    const found: number[] = [];
    for (let i = rows.length - 1; i >= 0 && found.length < wanted; i--) {
      const row = rows[i]!;
      if (row.kind === kind && keyedId(row) === id) found.push(i);
    }
    return found;
  }
}

// ---- Shared steps ------------------------------------------------------------------

function appendRow(rows: FeedRow[], row: FeedRow, index: FoldIndex): FeedRow[] {
  const out = writable(rows);
  out.push(row);
  index.added(row);
  return out;
}

/** Appends a note with the next id. */
function withNote(
  state: FeedState,
  index: FoldIndex,
  at: number,
  text: string,
  extra: Partial<NoteRow> = {},
): FeedState {
  const note: NoteRow = { kind: 'note', id: `r${state.nextId}`, at, text, ...extra };
  return { ...state, rows: appendRow(state.rows, note, index), nextId: state.nextId + 1 };
}

function settledTool(row: ToolRowData): ToolRowData {
  return {
    ...row,
    done: true,
    ok: false,
    interrupted: true,
    output: row.output !== undefined && row.output !== '' ? row.output : INTERRUPTED_OUTPUT,
  };
}

/** Every open tool row settled as interrupted; the same list when none was open. */
function settleOpenTools(rows: FeedRow[], index: FoldIndex | null): FeedRow[] {
  const open = index?.open ?? null;
  if (open === 0) return rows;
  let out: FeedRow[] | null = null;
  let settled = 0;
  for (let i = rows.length - 1; i >= 0 && (open === null || settled < open); i--) {
    const row = rows[i]!;
    if (row.kind === 'tool' && !row.done) {
      out ??= writable(rows);
      out[i] = settledTool(row);
      settled += 1;
    }
  }
  index?.toolsClosed(settled);
  return out ?? rows;
}

function settleSteps(steps: ToolRowData[]): ToolRowData[] {
  if (!steps.some((step) => !step.done)) return steps;
  return steps.map((step) => (step.done ? step : settledTool(step)));
}

/** Open steps settled in every lane; `abandon` also marks running lanes abandoned. */
function settleLanes(subagents: SubagentInfo[], abandon: boolean): SubagentInfo[] {
  let out: SubagentInfo[] | null = null;
  subagents.forEach((lane, i) => {
    const steps = settleSteps(lane.steps);
    const status = abandon && lane.status === 'running' ? LANE_ABANDONED : lane.status;
    if (steps === lane.steps && status === lane.status) return;
    out ??= writable(subagents);
    out[i] = { ...lane, steps, status };
  });
  return out ?? subagents;
}

function settleOpenReviews(rows: FeedRow[]): FeedRow[] {
  let out: FeedRow[] | null = null;
  rows.forEach((row, i) => {
    if (
      row.kind === 'review' &&
      row.status === 'denied' &&
      row.approvable &&
      row.personApproved !== true &&
      row.dismissed !== true
    ) {
      out ??= writable(rows);
      out[i] = { ...row, approvable: false, approveError: REVIEW_ENDED };
    }
  });
  return out ?? rows;
}

function blankTurn(turn: number): TurnRecord {
  return {
    turn,
    startedAt: null,
    finishedAt: null,
    stopReason: null,
    isError: false,
    tokens: { ...ZERO_TOKENS },
    costUsd: null,
  };
}

/** The turn list with turn `n`'s record changed (created when missing), kept sorted. */
function withTurn(
  turns: TurnRecord[],
  n: number,
  change: (record: TurnRecord) => TurnRecord,
): TurnRecord[] {
  const out = writable(turns);
  let i = out.length - 1;
  while (i >= 0 && out[i]!.turn > n) i -= 1;
  if (i >= 0 && out[i]!.turn === n) out[i] = change(out[i]!);
  else out.splice(i + 1, 0, change(blankTurn(n)));
  return out;
}

/** Where the current conversation begins: just after the last conversation-end note. */
function conversationHead(rows: readonly FeedRow[]): number {
  for (let i = rows.length - 1; i >= 0; i--) {
    const row = rows[i]!;
    if (row.kind === 'note' && row.conversationEnd === true) return i + 1;
  }
  return 0;
}

// The head of the current conversation, past an earlier section's trimmed row at the very top.
function trimmedHead(rows: readonly FeedRow[]): number {
  let at = conversationHead(rows);
  while (rows[at]?.kind === 'historyTrimmed' && (rows[at] as HistoryTrimmedRow).in === 'earlier') {
    at += 1;
  }
  return at;
}

/** "r0", or the first "r0.N" no row holds. */
function trimmedId(rows: readonly FeedRow[]): string {
  const held = new Set(rows.filter((r) => r.kind === 'historyTrimmed').map((r) => r.id));
  if (!held.has('r0')) return 'r0';
  let n = 1;
  while (held.has(`r0.${n}`)) n += 1;
  return `r0.${n}`;
}

// ---- Per event type -------------------------------------------------------------------

type Handler<T extends AgentEvent['type']> = (
  state: FeedState,
  event: AgentEventOf<T>,
  index: FoldIndex,
) => FeedState;

const sessionStarted: Handler<'session.started'> = (state, e, index) => {
  const held = state.session.sessionId;
  const changedId = held !== null && held !== e.session_id;
  let next: FeedState = { ...state };
  // The CLI re-emits its initialisation every turn with the same id, which is no restart.
  if (changedId || e.resumed === true) {
    next.subagents = settleLanes(next.subagents, true);
    next.rows = settleOpenReviews(next.rows);
    next.processes = [];
  }
  next.session = {
    sessionId: e.session_id,
    model: e.model !== '' ? e.model : null,
    cwd: e.cwd !== '' ? e.cwd : null,
    cliVersion: e.cli_version !== '' ? e.cli_version : null,
    commands: e.commands,
    warnings: e.warnings,
    ...(e.capabilities !== undefined ? { capabilities: e.capabilities } : {}),
  };
  if (changedId) {
    next.usage = null;
    next.cacheHistory = [];
  }
  if (e.resumed === true) {
    const text =
      e.after_daemon_restart === true ? 'Resumed after the daemon restarted' : 'Session resumed';
    next = withNote(next, index, e.at, text);
  }
  return next;
};

const turnStarted: Handler<'turn.started'> = (state, e) => {
  const pending = state.pendingTurnStartedAt;
  const startedAt = pending !== null ? Math.min(pending, e.at) : e.at;
  return {
    ...state,
    turn: 'running',
    turnNumber: e.turn,
    turnThinking: null,
    pendingTurnStartedAt: null,
    turns: withTurn(state.turns, e.turn, (record) => ({ ...record, startedAt })),
  };
};

const skillLoaded: Handler<'skill.loaded'> = (state, e, index) => {
  if (laneIndexOf(state.subagents, e.parent_tool_use_id, undefined) >= 0) return state;
  const row: SkillRow = {
    kind: 'skill',
    id: `r${state.nextId}`,
    at: e.at,
    name: e.name,
    text: e.text,
  };
  if (e.truncated === true) row.truncated = true;
  return { ...state, rows: appendRow(state.rows, row, index), nextId: state.nextId + 1 };
};

function promptWait(state: FeedState, e: MessageUserEvent): number | null {
  return state.turn === 'idle' ? e.at : state.pendingTurnStartedAt;
}

const messageUser: Handler<'message.user'> = (state, e, index) => {
  // A replayed duplicate (equal text alone never is one).
  if (e.message_id !== undefined && index.has(messageKey('user', e.message_id))) return state;
  const id = `r${state.nextId}`;
  const name = skillName(e.text);
  if (name !== null) {
    // A loaded skill's body: no prompt, so no wait starts.
    const row: FeedRow = { kind: 'skill', id, at: e.at, name, text: e.text };
    return { ...state, rows: appendRow(state.rows, row, index), nextId: state.nextId + 1 };
  }
  if (isSessionMessage(e)) {
    return {
      ...state,
      rows: appendRow(state.rows, sessionMessageRow(e, id), index),
      nextId: state.nextId + 1,
      pendingTurnStartedAt: promptWait(state, e),
    };
  }
  const ref = echoRef(e);
  const paired = pairSentImages(state.outbox, e.images, ref);
  const row: UserRow = { kind: 'user', id, at: e.at, text: e.text, images: paired.images };
  if (e.skills !== undefined && e.skills.length > 0) row.skills = [...e.skills];
  if (e.steered === true) row.steered = true;
  if (e.message_id !== undefined) {
    row.messageId = e.message_id;
    index.claim(messageKey('user', e.message_id));
  }
  if (e.origin !== undefined) row.origin = e.origin;
  return {
    ...state,
    rows: appendRow(state.rows, row, index),
    nextId: state.nextId + 1,
    outbox: paired.outbox,
    steering: withoutEchoed(state.steering, ref),
    pendingTurnStartedAt: promptWait(state, e),
  };
};

const messageAssistant: Handler<'message.assistant'> = (state, e, index) => {
  const worker = foldOriginAssistant(state, e);
  if (worker !== undefined) return worker;
  if (
    !e.streaming &&
    e.message_id !== undefined &&
    index.has(messageKey('assistant', e.message_id))
  ) {
    return state;
  }
  // A lane holds tool steps only.
  if (laneIndexOf(state.subagents, e.parent_tool_use_id, e.origin) >= 0) return state;
  const fold = foldAssistant(state, e, (id) => index.claim(messageKey('assistant', id)));
  return {
    ...state,
    rows: fold.rows,
    openGroup: fold.openGroup,
    turnThinking: fold.turnThinking,
    nextId: fold.nextId,
  };
};

const sessionSent: Handler<'session.sent'> = (state, e) => ({
  ...state,
  rows: foldSessionSent(state.rows, e, `r${state.nextId}`),
  nextId: state.nextId + 1,
});

const toolCall: Handler<'tool.call'> = (state, e, index) => {
  const id = `r${state.nextId}`;
  const laneAt = laneIndexOf(state.subagents, e.parent_tool_use_id, e.origin);
  if (isSessionSendTool(e.name) && isMainOrigin(e.origin) && laneAt < 0) {
    const claimed = claimSentRow(state.rows, e);
    if (claimed !== null) index.counted('session_sent', e.call_id);
    return {
      ...state,
      rows: claimed ?? appendRow(state.rows, sentRowFromCall(e, id), index),
      nextId: state.nextId + 1,
    };
  }
  const row: ToolRowData = {
    kind: 'tool',
    id,
    at: e.at,
    callId: e.call_id,
    name: e.name,
    summary: e.summary,
    input: e.input,
    done: false,
  };
  const lane = state.subagents[laneAt];
  if (lane !== undefined) {
    const subagents = writable(state.subagents);
    subagents[laneAt] = { ...lane, steps: [...lane.steps, row] };
    return { ...state, subagents, nextId: state.nextId + 1 };
  }
  row.summary = sourceText(e.summary, e.origin);
  return { ...state, rows: appendRow(state.rows, row, index), nextId: state.nextId + 1 };
};

const toolResult: Handler<'tool.result'> = (state, e, index) => {
  const sent = index.find(state.rows, 'session_sent', e.call_id);
  if (sent.length > 0) {
    const at = sent[0]!;
    const row = state.rows[at] as SessionSentRow;
    const next = sentRowAfterResult(row, e);
    if (next === row) return state;
    const rows = writable(state.rows);
    rows[at] = next;
    return { ...state, rows };
  }
  const finish = (row: ToolRowData): ToolRowData => {
    const next: ToolRowData = {
      ...row,
      done: true,
      ok: e.ok,
      output: e.output,
      truncated: e.truncated,
      interrupted: e.interrupted,
    };
    if (e.images !== undefined && e.images.length > 0) next.images = e.images;
    if (e.outcome !== undefined) next.outcome = e.outcome;
    return next;
  };
  const laneAt = laneIndexOf(state.subagents, e.parent_tool_use_id, e.origin);
  const lane = state.subagents[laneAt];
  if (lane !== undefined && lane.steps.some((step) => step.callId === e.call_id)) {
    const subagents = writable(state.subagents);
    subagents[laneAt] = {
      ...lane,
      steps: lane.steps.map((step) => (step.callId === e.call_id ? finish(step) : step)),
    };
    return { ...state, subagents };
  }
  const found = index.find(state.rows, 'tool', e.call_id);
  if (found.length === 0) return state;
  const rows = writable(state.rows);
  let closed = 0;
  for (const i of found) {
    const row = rows[i] as ToolRowData;
    if (!row.done) closed += 1;
    rows[i] = finish(row);
  }
  index.toolsClosed(closed);
  return { ...state, rows };
};

const permissionRequested: Handler<'permission.requested'> = (state, e, index) => {
  const request: PermissionRequest = { ...fieldsOf(e), summary: sourceText(e.summary, e.origin) };
  let older = state.olderPermissions.filter((r) => r.request_id !== e.request_id);
  const before = state.pending;
  if (before !== null && before.request_id !== e.request_id) older = [...older, before];
  const row: PermissionRow = {
    kind: 'permission',
    id: `r${state.nextId}`,
    at: e.at,
    requestId: e.request_id,
    tool: e.tool,
    summary: request.summary,
    resolved: false,
  };
  if (e.questions !== undefined && e.questions.length > 0) row.questions = e.questions.length;
  return {
    ...state,
    pending: request,
    olderPermissions: older,
    turn: isMainOrigin(e.origin) ? 'awaiting_permission' : state.turn,
    rows: appendRow(state.rows, row, index),
    nextId: state.nextId + 1,
  };
};

const permissionResolved: Handler<'permission.resolved'> = (state, e, index) => {
  const id = e.request_id;
  const wasDrawn = state.pending?.request_id === id;
  const known = wasDrawn ? state.pending : state.olderPermissions.find((r) => r.request_id === id);
  const older = state.olderPermissions.filter((r) => r.request_id !== id);
  // The newest request left is drawn; the rest stay behind it.
  const pending = wasDrawn ? (older.pop() ?? null) : state.pending;
  const left = pending !== null ? [...older, pending] : older;
  let turn = state.turn;
  if (
    known !== undefined &&
    known !== null &&
    isMainOrigin(known.origin) &&
    turn === 'awaiting_permission' &&
    !left.some((r) => isMainOrigin(r.origin))
  ) {
    turn = 'running';
  }
  const found = index.find(state.rows, 'permission', id);
  if ((known === undefined || known === null) && found.length === 0) return state;
  let rows = state.rows;
  if (found.length > 0) {
    rows = writable(rows);
    for (const i of found) {
      const row = rows[i] as Extract<FeedRow, { kind: 'permission' }>;
      const next = { ...row, resolved: true, behavior: e.behavior, always: e.always, by: e.by };
      if (e.summary === PRIVATE_ANSWER_SUMMARY) next.privateAnswer = true;
      else delete next.privateAnswer;
      rows[i] = next;
    }
  }
  return { ...state, pending, olderPermissions: older, turn, rows };
};

function pluginRequested(
  state: FeedState,
  card: PendingPluginCard,
  summary: string,
  at: number,
  index: FoldIndex,
): FeedState {
  const id = card.request.request_id;
  const older = state.olderPluginCalls.filter((c) => c.request.request_id !== id);
  const before = state.pendingPluginCall;
  if (before !== null && before.request.request_id !== id) older.push(before);
  const row: FeedRow = {
    kind: 'plugin_call',
    id: `r${state.nextId}`,
    at,
    requestId: id,
    plugin: card.request.plugin,
    tool: card.request.tool,
    summary,
    resolved: false,
  };
  return {
    ...state,
    pendingPluginCall: card,
    olderPluginCalls: older,
    rows: appendRow(state.rows, row, index),
    nextId: state.nextId + 1,
  };
}

const pluginCallRequested: Handler<'plugin.call.requested'> = (state, e, index) => {
  const summary = e.command_line !== '' ? e.command_line : e.tool;
  return pluginRequested(state, { kind: 'call', request: fieldsOf(e) }, summary, e.at, index);
};

const pluginUnlockRequested: Handler<'plugin.unlock.requested'> = (state, e, index) => {
  return pluginRequested(
    state,
    { kind: 'unlock', request: fieldsOf(e) },
    `unlock ${e.plugin}`,
    e.at,
    index,
  );
};

const pluginCallResolved: Handler<'plugin.call.resolved'> = (state, e, index) => {
  const id = e.request_id;
  const waited =
    state.pendingPluginCall?.request.request_id === id ||
    state.olderPluginCalls.some((c) => c.request.request_id === id);
  const found = index.find(state.rows, 'plugin_call', id);
  if (!waited && found.length === 0) return state;
  const older = state.olderPluginCalls.filter((c) => c.request.request_id !== id);
  let pending = state.pendingPluginCall;
  if (pending?.request.request_id === id) pending = older.pop() ?? null;
  let rows = state.rows;
  if (found.length > 0) {
    rows = writable(rows);
    for (const i of found) {
      rows[i] = {
        ...(rows[i] as Extract<FeedRow, { kind: 'plugin_call' }>),
        resolved: true,
        decision: e.decision,
        by: e.by,
      };
    }
  }
  return { ...state, pendingPluginCall: pending, olderPluginCalls: older, rows };
};

function withLane(
  state: FeedState,
  taskId: string,
  change: (lane: SubagentInfo) => SubagentInfo,
): FeedState {
  const at = state.subagents.findIndex((lane) => lane.taskId === taskId);
  const lane = state.subagents[at];
  if (lane === undefined) return state;
  const subagents = writable(state.subagents);
  subagents[at] = change(lane);
  return { ...state, subagents };
}

const subagentStarted: Handler<'subagent.started'> = (state, e) => {
  if (state.subagents.some((lane) => lane.taskId === e.task_id)) {
    return withLane(state, e.task_id, (lane) => ({
      ...lane,
      ...(e.call_id !== undefined ? { callId: e.call_id } : {}),
      status: 'running',
    }));
  }
  let parentId: string | null = null;
  for (let i = state.subagents.length - 1; i >= 0 && parentId === null; i--) {
    const lane = state.subagents[i]!;
    if (lane.depth === e.depth - 1 && lane.status === 'running') parentId = lane.taskId;
  }
  const lane: SubagentInfo = {
    taskId: e.task_id,
    description: e.description,
    agentType: e.agent_type,
    depth: e.depth,
    status: 'running',
    startedAt: e.at,
    parentId,
    startedTurn: state.turnNumber,
    steps: [],
  };
  if (e.call_id !== undefined) lane.callId = e.call_id;
  const subagents = writable(state.subagents);
  subagents.push(lane);
  return { ...state, subagents };
};

const subagentProgress: Handler<'subagent.progress'> = (state, e) =>
  withLane(state, e.task_id, (lane) => {
    const next: SubagentInfo = { ...lane };
    if (e.activity !== undefined && e.activity !== '') next.activity = e.activity;
    else delete next.activity;
    if (e.model !== undefined) next.model = e.model;
    if (e.tokens !== undefined) next.tokens = e.tokens;
    if (e.tool_uses !== undefined) next.toolUses = e.tool_uses;
    if (e.duration_ms !== undefined) next.durationMs = e.duration_ms;
    if (e.last_tool !== undefined) next.lastTool = e.last_tool;
    return next;
  });

const subagentFinished: Handler<'subagent.finished'> = (state, e) =>
  withLane(state, e.task_id, (lane) => {
    const next: SubagentInfo = {
      ...finishOriginReport(lane, e.summary),
      status: e.status,
      tokens: e.tokens,
      durationMs: e.duration_ms,
    };
    delete next.activity;
    if (e.tool_uses !== undefined) next.toolUses = e.tool_uses;
    if (e.model !== undefined) next.model = e.model;
    return next;
  });

const workflowUpdated: Handler<'workflow.updated'> = (state, e) =>
  withLane(state, e.task_id, (lane) => ({ ...lane, workflow: foldWorkflow(lane.workflow, e) }));

const processStarted: Handler<'process.started'> = (state, e) => {
  if (state.processes.some((p) => p.taskId === e.task_id)) return state;
  const process: ProcessInfo = {
    taskId: e.task_id,
    description: e.description,
    startedAt: e.started_at,
    status: 'running',
  };
  if (e.call_id !== undefined) process.callId = e.call_id;
  return { ...state, processes: [...state.processes, process] };
};

const processFinished: Handler<'process.finished'> = (state, e, index) => {
  const at = state.processes.findIndex((p) => p.taskId === e.task_id);
  const held = state.processes[at];
  if (held !== undefined && held.status !== 'running') return state;
  let text: string;
  if (e.status === 'killed') {
    text =
      e.reason === 'time_limit'
        ? 'Background command stopped at its time limit'
        : 'Background command stopped';
  } else {
    text = e.status === 'failed' ? 'Background command failed' : 'Background command completed';
    if (e.exit_code !== undefined) text += ` (exit code ${e.exit_code})`;
  }
  if (held !== undefined && held.description !== '') text += `: ${held.description}`;
  let next: FeedState = state;
  if (held !== undefined) {
    const ended: ProcessInfo = { ...held, status: e.status, endedTurn: state.turnNumber };
    if (e.exit_code !== undefined) ended.exitCode = e.exit_code;
    if (e.duration_ms !== undefined) ended.durationMs = e.duration_ms;
    const processes = writable(state.processes);
    processes[at] = ended;
    next = { ...state, processes };
  }
  return withNote(next, index, e.at, text);
};

const usage: Handler<'usage'> = (state, e) => {
  const merged = state.usage === null ? { ...e } : { ...state.usage, ...e };
  // The expiry and its source move together.
  if (e.cache_expires_at !== undefined && e.cache_source === undefined) delete merged.cache_source;
  let cacheHistory = state.cacheHistory;
  if (e.cache_hit_ratio !== undefined) {
    cacheHistory = appendCacheSample(
      cacheHistory,
      e.cache_expires_at !== undefined
        ? {
            at: e.at,
            hitRatio: e.cache_hit_ratio,
            source: 'statusline',
            expiresAt: e.cache_expires_at,
          }
        : {
            at: e.at,
            hitRatio: e.cache_hit_ratio,
            source: 'stream',
            ...(state.turnNumber > 0 ? { turn: state.turnNumber } : {}),
          },
    );
  }
  return { ...state, usage: merged, cacheHistory };
};

const turnFinished: Handler<'turn.finished'> = (state, e, index) => {
  let next: FeedState = {
    ...state,
    rows: settleOpenTools(state.rows, index),
    subagents: settleLanes(state.subagents, false),
  };
  const by = e.interrupted_by;
  if (by !== undefined) {
    if (!index.holdsNote(next.rows, JSON.stringify(['stop', e.turn, e.at]))) {
      const text = by === 'user' ? 'Stopped by you' : 'Stopped by the parent session';
      next = withNote(next, index, e.at, text, { stoppedBy: by, turn: e.turn });
    }
  }
  // A failed command stays listed until dismissed; a restart clears it.
  const kept = next.processes.filter((p) => p.status === 'running' || p.status === 'failed');
  const tokens = turnTokens(e.usage);
  next.processes = kept.length === next.processes.length ? next.processes : kept;
  next.turn = 'idle';
  next.turnNumber = e.turn;
  next.turns = withTurn(next.turns, e.turn, (record) => {
    const done: TurnRecord = {
      ...record,
      finishedAt: e.at,
      stopReason: e.stop_reason !== '' ? e.stop_reason : null,
      isError: e.is_error,
      tokens,
      costUsd: e.cost_usd ?? null,
    };
    if (e.first_output_ms !== undefined) done.firstOutputMs = e.first_output_ms;
    if (e.started_at !== undefined && e.started_at > 0 && e.started_at <= e.at)
      done.startedAt = e.started_at;
    return done;
  });
  const ratio = turnHitRatio(tokens);
  if (ratio !== null) {
    next.cacheHistory = appendCacheSample(next.cacheHistory, {
      at: e.at,
      hitRatio: ratio,
      source: 'stream',
      turn: e.turn,
    });
  }
  return next;
};

const modeChanged: Handler<'mode.changed'> = (state, e, index) =>
  withNote(state, index, e.at, `Permission mode set to ${e.mode}`);

const modelChanged: Handler<'model.changed'> = (state, e, index) => {
  // A cached prefix belongs to the old model.
  let usage = state.usage;
  if (usage !== null) {
    usage = { ...usage };
    delete usage.cache_hit_ratio;
    delete usage.cache_expires_at;
    delete usage.cache_source;
  }
  return withNote({ ...state, usage, cacheHistory: [] }, index, e.at, `Model set to ${e.model}`);
};

const effortChanged: Handler<'effort.changed'> = (state, e, index) =>
  withNote(state, index, e.at, `Effort set to ${e.level !== '' ? e.level : 'the CLI default'}`);

const speedChanged: Handler<'speed.changed'> = (state, e, index) =>
  withNote(state, index, e.at, `Speed set to ${e.level === 'fast' ? 'fast' : 'normal'}`);

const cardSnooze = (
  state: FeedState,
  e: AgentEventOf<'card.snoozed'> | AgentEventOf<'card.unsnoozed'>,
  index: FoldIndex,
): FeedState => {
  const wakeAt =
    e.type === 'card.snoozed' && e.wake_at !== undefined && e.wake_at > 0 ? e.wake_at : undefined;
  const replayKey = JSON.stringify(['card', e.type, e.card, e.at, wakeAt ?? null]);
  if (index.holdsNote(state.rows, replayKey)) return state;
  let text = `Card ${e.card}`;
  if (e.type === 'card.snoozed')
    text += wakeAt !== undefined ? ` snoozed until ${wakeLabel(wakeAt)}` : ' snoozed';
  else text += e.reason === 'expired' ? ' snooze ended' : ' unsnoozed';
  const card: NonNullable<NoteRow['card']> = { event: e.type, ref: e.card };
  if (wakeAt !== undefined) card.wakeAt = wakeAt;
  return withNote(state, index, e.at, text, { card });
};

const scheduleRun: Handler<'schedule.run'> = (state, e, index) => {
  const replayKey = JSON.stringify(['schedule', e.occurrence, e.phase]);
  if (index.holdsNote(state.rows, replayKey)) return state;
  const text =
    e.phase === 'resuming' ? 'Resuming agent for scheduled run' : 'Scheduled run delivered';
  return withNote(state, index, e.at, text, {
    scheduleRun: { occurrence: e.occurrence, phase: e.phase },
  });
};

function standingWarnings(
  list: McpStandingWarning[],
  e: AgentEventOf<'mcp.auth'> | AgentEventOf<'mcp.connection'>,
  failing: boolean,
): McpStandingWarning[] {
  const at = list.findIndex((w) => w.server === e.server);
  if (!failing) return at < 0 ? list : list.filter((_, i) => i !== at);
  const warning: McpStandingWarning = { server: e.server, at: e.at };
  // A configured name once known stays when a later failure names none.
  const name = e.name ?? list[at]?.name;
  if (name !== undefined) warning.name = name;
  if (e.detail !== undefined) warning.detail = e.detail;
  const out = [...list];
  if (at < 0) out.push(warning);
  else out[at] = warning;
  return out;
}

const mcpAuth: Handler<'mcp.auth'> = (state, e) => {
  const mcp = standingWarnings(state.mcpAuth, e, e.state === 'lost');
  return mcp === state.mcpAuth ? state : { ...state, mcpAuth: mcp };
};

const mcpConnection: Handler<'mcp.connection'> = (state, e) => {
  const mcp = standingWarnings(state.mcpConnection, e, e.state === 'closed');
  return mcp === state.mcpConnection ? state : { ...state, mcpConnection: mcp };
};

const SETTLE_WORDS: Record<string, string> = {
  person: ' by you',
  inactivity: ' after inactivity',
  agent: ' by the agent',
  merged: ' when its pull request merged',
};

const settle = (
  state: FeedState,
  e: AgentEventOf<'session.settled'> | AgentEventOf<'session.unsettled'>,
  index: FoldIndex,
): FeedState => {
  const replayKey = JSON.stringify(['settle', e.type, e.reason ?? null, e.at]);
  if (index.holdsNote(state.rows, replayKey)) return state;
  const settled = e.type === 'session.settled';
  // Inactivity and a merge only ever settle.
  const worded =
    e.reason !== undefined && (settled || e.reason === 'person' || e.reason === 'agent');
  const words = worded ? (SETTLE_WORDS[e.reason!] ?? '') : '';
  const text = `${settled ? 'Settled' : 'Unsettled'}${words} at ${clockLabel(e.at)}`;
  const mark: NonNullable<NoteRow['settle']> = { event: e.type };
  if (e.reason !== undefined) mark.origin = e.reason;
  return withNote(state, index, e.at, text, { settle: mark });
};

const retryChanged: Handler<'retry.changed'> = (state, e) => {
  const rows = foldRetrySnapshot(state.rows, e);
  return rows === null ? state : { ...state, rows };
};

function newConversation(state: FeedState, e: SessionErrorEvent, index: FoldIndex): FeedState {
  const head = trimmedHead(state.rows);
  const trimmed = state.rows[head];
  let next = withNote(state, index, e.at, e.message, { conversationEnd: true });
  if (trimmed?.kind === 'historyTrimmed' && trimmed.in === undefined) {
    // The trimmed row always refers to the current conversation.
    const rows = writable(next.rows);
    rows.splice(head, 1);
    rows.push({ ...trimmed, at: e.at });
    next = { ...next, rows };
  }
  return next;
}

const sessionError: Handler<'session.error'> = (state, e, index) => {
  if (e.reason === 'new_conversation') return newConversation(state, e, index);
  const notice = foldRetryNotice(state.rows, e);
  if (notice !== null) return notice === state.rows ? state : { ...state, rows: notice };
  const row: ErrorRow = {
    kind: 'error',
    id: `r${state.nextId}`,
    at: e.at,
    message: sourceText(e.message, e.origin),
    fatal: e.fatal,
  };
  if (e.reason !== undefined) row.reason = e.reason;
  if (e.capacity_recovery_id !== undefined) row.capacityRecoveryId = e.capacity_recovery_id;
  if (e.sandbox_setup !== undefined) row.sandboxSetup = e.sandbox_setup;
  const next: FeedState = {
    ...state,
    rows: appendRow(state.rows, row, index),
    nextId: state.nextId + 1,
  };
  if (e.fatal) next.pendingTurnStartedAt = null;
  // A non-fatal error without a reason is how the daemon reports a steer it could not deliver.
  if (isMainOrigin(e.origin) && (e.fatal || e.reason === undefined)) next.steering = [];
  return next;
};

const reviewUpdated: Handler<'review.updated'> = (state, e, index) => {
  const at = index.find(state.rows, 'review', e.review_id)[0] ?? -1;
  const held = state.rows[at] as ReviewRow | undefined;
  if (e.summary === '' && held === undefined) return state;
  const row: ReviewRow = {
    kind: 'review',
    id: held?.id ?? `r${state.nextId}`,
    at: held?.at ?? e.at,
    reviewId: e.review_id,
    status: e.status,
    summary: e.summary,
    approvable: e.approvable,
  };
  if (e.summary === '' && held !== undefined) {
    // An update without a summary keeps what the shown review said.
    row.summary = held.summary;
    if (held.detail !== undefined) row.detail = held.detail;
    if (held.rationale !== undefined) row.rationale = held.rationale;
    if (held.risk !== undefined) row.risk = held.risk;
    if (held.callId !== undefined) row.callId = held.callId;
  } else {
    if (e.detail !== undefined && e.detail !== '') row.detail = e.detail;
    if (e.rationale !== undefined && e.rationale !== '') row.rationale = e.rationale;
    if (e.risk !== undefined) row.risk = e.risk;
    if (e.call_id !== undefined && e.call_id !== '') row.callId = e.call_id;
  }
  if (e.person_approved === true) row.personApproved = true;
  if (e.dismissed === true) row.dismissed = true;
  if (e.approve_error !== undefined && e.approve_error !== '') row.approveError = e.approve_error;
  if (held !== undefined) {
    const rows = writable(state.rows);
    rows[at] = row;
    return { ...state, rows };
  }
  return { ...state, rows: appendRow(state.rows, row, index), nextId: state.nextId + 1 };
};

const HANDLERS: { [T in AgentEvent['type']]?: Handler<T> } = {
  'session.started': sessionStarted,
  'turn.started': turnStarted,
  'skill.loaded': skillLoaded,
  'message.user': messageUser,
  'message.assistant': messageAssistant,
  'session.sent': sessionSent,
  'tool.call': toolCall,
  'tool.result': toolResult,
  'permission.requested': permissionRequested,
  'permission.resolved': permissionResolved,
  'plugin.call.requested': pluginCallRequested,
  'plugin.unlock.requested': pluginUnlockRequested,
  'plugin.call.resolved': pluginCallResolved,
  'subagent.started': subagentStarted,
  'subagent.progress': subagentProgress,
  'subagent.finished': subagentFinished,
  'workflow.updated': workflowUpdated,
  'process.started': processStarted,
  'process.finished': processFinished,
  usage,
  'turn.finished': turnFinished,
  'mode.changed': modeChanged,
  'model.changed': modelChanged,
  'effort.changed': effortChanged,
  'speed.changed': speedChanged,
  'card.snoozed': cardSnooze,
  'card.unsnoozed': cardSnooze,
  'schedule.run': scheduleRun,
  'mcp.auth': mcpAuth,
  'mcp.connection': mcpConnection,
  'session.settled': settle,
  'session.unsettled': settle,
  'retry.changed': retryChanged,
  'session.error': sessionError,
  'review.updated': reviewUpdated,
};

function step(state: FeedState, event: AgentEvent, index: FoldIndex): FeedState {
  const handler = HANDLERS[event.type] as Handler<AgentEvent['type']> | undefined;
  // Event types the reducer does not list change nothing.
  return handler === undefined ? state : handler(state, event, index);
}

// ---- Interfaces ----------------------------------------------------------------------

/** One event folded; the same state object when nothing changed. */
export function applyEvent(state: FeedState, event: AgentEvent): FeedState {
  return foldSession(() => {
    const index = new FoldIndex(state.rows, false);
    const next = step(state, event, index);
    if (next.rows !== state.rows) rememberMessageIds(next.rows, index.keySet);
    return next;
  });
}

/** A list of events folded in order, with one working index for the whole list. */
export function reduceEvents(
  events: readonly AgentEvent[],
  initial: FeedState = emptyFeed(),
): FeedState {
  return foldSession(() => {
    const index = new FoldIndex(initial.rows, true);
    let state = initial;
    for (const event of events) state = step(state, event, index);
    if (state.rows !== initial.rows) rememberMessageIds(state.rows, index.keySet);
    return state;
  });
}

export interface SnapshotFrame {
  events: readonly AgentEvent[];
  truncated?: boolean;
  truncatedIn?: TruncatedIn;
}

/**
 * The feed replaced by a snapshot's events. `kept` are the previews this window still holds
 * for the pane, so its own echoed images pair even after the pane came back.
 */
export function applySnapshot(
  state: FeedState,
  frame: SnapshotFrame,
  kept: readonly OutboxEntry[] = [],
): FeedState {
  return foldSession(() => {
    const held = state.outbox;
    const base = emptyFeed();
    // A reconnect must not blank the header.
    base.session = state.session;
    if (frame.truncated === true) {
      const trimmed: HistoryTrimmedRow = {
        kind: 'historyTrimmed',
        id: 'r0',
        at: frame.events[0]?.at ?? 0,
      };
      if (frame.truncatedIn === 'earlier') trimmed.in = 'earlier';
      base.rows = [trimmed];
    }
    base.outbox = [...held, ...kept.filter((entry) => !held.some((h) => h.ref === entry.ref))];
    let next = reduceEvents(frame.events, base);

    if (frame.truncated === true && frame.truncatedIn !== 'earlier') {
      // The trimmed row heads the current conversation, dated by its neighbour.
      const at = next.rows.findIndex((row) => row.id === 'r0');
      const trimmed = next.rows[at];
      if (trimmed !== undefined) {
        const rows = next.rows.filter((_, i) => i !== at);
        const head = trimmedHead(rows);
        const neighbour = head > 0 ? (rows[head] ?? rows[head - 1]) : undefined;
        rows.splice(head, 0, neighbour !== undefined ? { ...trimmed, at: neighbour.at } : trimmed);
        next = { ...next, rows };
      }
    }

    // A queued send the snapshot does not echo stays queued: a snapshot that restarts an exited
    // pane arrives before the echo of the send that restarted it.
    const echoed = new Set<string>();
    for (const event of frame.events) {
      if (event.type === 'message.user') {
        const ref = echoRef(event);
        if (ref !== undefined) echoed.add(ref);
      }
    }
    return { ...next, outbox: held.filter((entry) => !echoed.has(entry.ref)), steering: [] };
  });
}

/** The daemon says the feed held is partial; `id` names the trimmed row it adds, if one. */
export function applyTruncated(
  state: FeedState,
  truncatedIn: TruncatedIn | undefined,
  id: string = trimmedId(state.rows),
): FeedState {
  const rows = state.rows;
  if (truncatedIn === 'earlier') {
    if (rows[0]?.kind === 'historyTrimmed') return state;
    const row: HistoryTrimmedRow = {
      kind: 'historyTrimmed',
      id,
      at: rows[0]?.at ?? 0,
      in: 'earlier',
    };
    return { ...state, rows: [row, ...rows] };
  }
  const head = trimmedHead(rows);
  const there = rows[head];
  if (there?.kind === 'historyTrimmed' && there.in === undefined) return state;
  const row: HistoryTrimmedRow = {
    kind: 'historyTrimmed',
    id,
    at: (there ?? rows[head - 1])?.at ?? 0,
  };
  const out = [...rows];
  out.splice(head, 0, row);
  return { ...state, rows: out };
}

/**
 * The pane's process ended. The exit is recorded apart from its code: an exit the daemon gave
 * no code for is still an exit, so the pane can offer a restart.
 */
export function applyExit(state: FeedState, code: number | null): FeedState {
  return foldSession(() => ({
    ...state,
    turn: 'idle',
    pending: null,
    olderPermissions: [],
    pendingPluginCall: null,
    olderPluginCalls: [],
    pendingTurnStartedAt: null,
    rows: settleOpenReviews(settleOpenTools(state.rows, null)),
    subagents: settleLanes(state.subagents, true),
    processes: [],
    steering: [],
    exited: true,
    exitCode: code,
  }));
}
