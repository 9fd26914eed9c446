// The state an agent pane draws, as the feed reducer folds it from validated agent events: the
// conversation's rows, the cards waiting for an answer, the turn, the session block, usage,
// subagent lanes, background commands and turn records. Plain data only; the rules that build it
// live in reducer.ts and folds.ts.

import type {
  EventOrigin,
  InlineImage,
  PermissionRequestedEvent,
  PluginCallRequestedEvent,
  PluginUnlockRequestedEvent,
  RetryChangedEvent,
  SandboxSetupFailure,
  SessionErrorReason,
  SessionRefWire,
  SlashCommand,
  TurnState,
  UsageEvent,
} from '../core/events';
import type { HistoryErrorCode } from '../core/agentStream';
import type { CacheSample, TurnRecord } from '../sessions/hud';
import type { WorkflowRunInfo } from './feedTypes';

// ---- Rows --------------------------------------------------------------------

interface RowBase {
  /** "r" and the state's counter, "r0" for a snapshot's trimmed row, "retry:" and a retry id. */
  id: string;
  /** Unix milliseconds. */
  at: number;
}

/** An image of a user message: the wire's reference, with a local preview when this window sent it. */
export interface UserImage {
  media_type: string;
  bytes: number;
  src?: string;
}

export interface UserRow extends RowBase {
  kind: 'user';
  text: string;
  images: UserImage[];
  /** Written only when non-empty. */
  skills?: string[];
  steered?: true;
  messageId?: string;
  /** Who wrote the prompt ("person", "resume", "session", "daemon", or a word not known here). */
  origin?: string;
}

export interface ThinkingRow extends RowBase {
  kind: 'thinking';
  groupId: string;
  /** 0 means not known, never "none". */
  tokens: number;
  streaming: boolean;
  text?: string;
}

export interface SkillRow extends RowBase {
  kind: 'skill';
  name: string;
  text: string;
  truncated?: true;
}

export interface AssistantRow extends RowBase {
  kind: 'assistant';
  groupId: string;
  text: string;
  streaming: boolean;
  images?: InlineImage[];
  /** On the first text row of a completed message: the id a pin names. */
  messageId?: string;
}

export interface ToolRowData extends RowBase {
  kind: 'tool';
  callId: string;
  name: string;
  summary: string;
  input: Record<string, unknown>;
  done: boolean;
  ok?: boolean;
  output?: string;
  truncated?: boolean;
  interrupted?: boolean;
  images?: InlineImage[];
  outcome?: Record<string, unknown>;
}

export interface PermissionRow extends RowBase {
  kind: 'permission';
  requestId: string;
  tool: string;
  summary: string;
  resolved: boolean;
  behavior?: 'allow' | 'deny' | 'cancel';
  always?: boolean;
  by?: 'client' | 'timeout';
  /** How many questions the request asked, when it asked any. */
  questions?: number;
  privateAnswer?: true;
}

export interface PluginCallRow extends RowBase {
  kind: 'plugin_call';
  requestId: string;
  plugin: string;
  tool: string;
  /** The plugin's command line, the tool when it previewed none, "unlock " and the plugin for an unlock. */
  summary: string;
  resolved: boolean;
  decision?: string;
  by?: string;
}

export interface ErrorRow extends RowBase {
  kind: 'error';
  message: string;
  fatal: boolean;
  reason?: SessionErrorReason;
  capacityRecoveryId?: string;
  sandboxSetup?: SandboxSetupFailure;
  /** Worker text that belongs to no lane: the thread, its text so far and whether it still streams. */
  sourceThread?: string;
  sourceText?: string;
  sourceStreaming?: boolean;
  sourceMessageId?: string;
}

export interface RetryNotice {
  at: number;
  message: string;
}

export interface RetryRow extends RowBase {
  kind: 'retry';
  snapshot: RetryChangedEvent;
  notices: RetryNotice[];
}

export interface HistoryTrimmedRow extends RowBase {
  kind: 'historyTrimmed';
  /** "earlier": marks an earlier section's lost head, at the top of the feed. */
  in?: 'earlier';
}

export interface NoteRow extends RowBase {
  kind: 'note';
  text: string;
  stoppedBy?: 'user' | 'parent';
  turn?: number;
  card?: { event: 'card.snoozed' | 'card.unsnoozed'; ref: string; wakeAt?: number };
  scheduleRun?: { occurrence: string; phase: 'resuming' | 'delivered' };
  settle?: { event: 'session.settled' | 'session.unsettled'; origin?: string };
  conversationEnd?: true;
}

export interface ReviewRow extends RowBase {
  kind: 'review';
  reviewId: string;
  status: string;
  summary: string;
  detail?: string;
  rationale?: string;
  risk?: string;
  callId?: string;
  approvable: boolean;
  personApproved?: true;
  dismissed?: true;
  approveError?: string;
}

export interface SessionMessageRow extends RowBase {
  kind: 'session_message';
  /** The message without the daemon's header line. */
  text: string;
  /** The verified sender. */
  from?: SessionRefWire;
}

export type SentOutcome =
  'queued' | 'sent' | 'refused' | 'superseded' | 'sending' | 'reused' | 'unknown';

export interface SessionSentRow extends RowBase {
  kind: 'session_sent';
  callId?: string;
  sentId?: string;
  to: SessionRefWire;
  message: string;
  outcome: SentOutcome;
  reason?: string;
  sentAt: number;
  handedAt?: number;
  messageKind?: string;
  assignment?: string;
  revision?: number;
}

export type FeedRow =
  | UserRow
  | ThinkingRow
  | SkillRow
  | AssistantRow
  | ToolRowData
  | PermissionRow
  | PluginCallRow
  | ErrorRow
  | RetryRow
  | HistoryTrimmedRow
  | NoteRow
  | ReviewRow
  | SessionMessageRow
  | SessionSentRow;

export type FeedRowKind = FeedRow['kind'];
export type FeedRowOf<K extends FeedRowKind> = Extract<FeedRow, { kind: K }>;

// ---- The rest of the state -----------------------------------------------------

/** A permission request as it waits: the event without its type and time. */
export type PermissionRequest = Omit<PermissionRequestedEvent, 'type' | 'at'>;

export type PendingPluginCard =
  | { kind: 'call'; request: Omit<PluginCallRequestedEvent, 'type' | 'at'> }
  | { kind: 'unlock'; request: Omit<PluginUnlockRequestedEvent, 'type' | 'at'> };

export interface SessionInfo {
  sessionId: string | null;
  model: string | null;
  cwd: string | null;
  cliVersion: string | null;
  commands: SlashCommand[];
  warnings: string[];
  /** Absent for an older daemon, which is not the same as an empty list. */
  capabilities?: string[];
}

export type LaneStatus = string;

export interface SubagentInfo {
  taskId: string;
  callId?: string;
  description: string;
  activity?: string;
  agentType: string;
  depth: number;
  /** "running", the vendor's final word, or "abandoned". */
  status: LaneStatus;
  startedAt: number;
  /** The lane one level up that was running when this one started; null for a root or an orphan. */
  parentId: string | null;
  tokens?: number;
  durationMs?: number;
  summary?: string;
  model?: string;
  toolUses?: number;
  lastTool?: string;
  /** The turn number when it started; 0 before any turn. */
  startedTurn: number;
  /** The lane's own tool rows, oldest first; a step never also stands in `rows`. */
  steps: ToolRowData[];
  workflow?: WorkflowRunInfo;
  reportOrigin?: 'worker';
  reportCompleted?: string;
  reportStreaming?: string;
  reportMessageIds?: string[];
  reportLastFinal?: string;
  reportTerminal?: string;
}

export interface ProcessInfo {
  taskId: string;
  callId?: string;
  description: string;
  startedAt: number;
  status: 'running' | 'completed' | 'failed' | 'killed';
  exitCode?: number;
  durationMs?: number;
  /** The turn number the command ended in. */
  endedTurn?: number;
}

export interface ThinkingMark {
  id: string;
  tokens: number;
}

/** A preview of an image this window sent: a data URL built from the image's own bytes. */
export interface SentImage {
  media_type: string;
  src: string;
}

export interface OutboxEntry {
  /** The send's correlation ref. */
  ref: string;
  images: SentImage[];
}

export interface PendingSteer {
  ref: string;
  text: string;
  /** The local clock when the steer left. */
  at: number;
  /** How many images it carried, when any. */
  images?: number;
}

export interface McpStandingWarning {
  server: string;
  name?: string;
  at: number;
  detail?: string;
}

export interface FeedState {
  /** Where older history can be asked for. */
  olderCursor?: string;
  historyLoading: boolean;
  historyError?: { code: HistoryErrorCode; message: string };
  /** Bumped by every prepended page. */
  historyRevision: number;
  /** Identity of this feed's history: a new object with every replacement of the feed. */
  historyLifetime: object;
  rows: FeedRow[];
  pending: PermissionRequest | null;
  /** Concurrent requests kept behind the drawn one, oldest first. */
  olderPermissions: PermissionRequest[];
  pendingPluginCall: PendingPluginCard | null;
  olderPluginCalls: PendingPluginCard[];
  turn: TurnState;
  /** 1-based number of the current or last turn, 0 before the first. */
  turnNumber: number;
  session: SessionInfo;
  /** The folded union of every "usage" event. */
  usage: UsageEvent | null;
  subagents: SubagentInfo[];
  processes: ProcessInfo[];
  /** One record per turn, sorted by turn number. */
  turns: TurnRecord[];
  cacheHistory: CacheSample[];
  /** Group id of the assistant message still streaming. */
  openGroup: string | null;
  turnThinking: ThinkingMark | null;
  /** When the person sent the prompt the next turn will answer; set only while no turn runs. */
  pendingTurnStartedAt: number | null;
  /** The pane's process ended. Its code may be unknown, so this says so apart from `exitCode`. */
  exited: boolean;
  /** The exit code the daemon named; null when none was named or the process has not exited. */
  exitCode: number | null;
  outbox: OutboxEntry[];
  steering: PendingSteer[];
  mcpAuth: McpStandingWarning[];
  mcpConnection: McpStandingWarning[];
  /** Source of row ids, kept in the state so the reducer stays pure. */
  nextId: number;
}

export const LANE_ABANDONED = 'abandoned';
export const PRIVATE_ANSWER_SUMMARY = 'Answered (private)';

export function emptySession(): SessionInfo {
  return { sessionId: null, model: null, cwd: null, cliVersion: null, commands: [], warnings: [] };
}

/** A fresh feed: nothing folded yet, a history of its own. */
export function emptyFeed(): FeedState {
  return {
    historyLoading: false,
    historyRevision: 0,
    historyLifetime: {},
    rows: [],
    pending: null,
    olderPermissions: [],
    pendingPluginCall: null,
    olderPluginCalls: [],
    turn: 'idle',
    turnNumber: 0,
    session: emptySession(),
    usage: null,
    subagents: [],
    processes: [],
    turns: [],
    cacheHistory: [],
    openGroup: null,
    turnThinking: null,
    pendingTurnStartedAt: null,
    exited: false,
    exitCode: null,
    outbox: [],
    steering: [],
    mcpAuth: [],
    mcpConnection: [],
    nextId: 1,
  };
}

/** A main-conversation event: no origin, or the main thread's. */
export function isMainOrigin(origin: EventOrigin | undefined): boolean {
  return origin === undefined || origin.kind === 'main';
}
