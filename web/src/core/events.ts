// The normalised agent event set as it travels on an agent pane's stream.
//
// Field names are the daemon's snake_case names and are never recased. Every
// event carries `type` and `at` (Unix milliseconds). The daemon omits zero
// values; the validator fills them in, so fields declared here without `?` are
// always present once an event has passed `checkAgentEvent`. Fields marked
// optional mean "not known" when absent, never zero. Fields this client does
// not declare ride along untouched.

// ---- Element types ---------------------------------------------------------

export interface SlashCommand {
  name: string;
  description?: string;
  argument_hint?: string;
  /** "builtin" ships with the vendor CLI; absent means "user". */
  group?: 'builtin' | 'user';
  /** Present only on a built-in the pane cannot run: the reason to show. */
  unsupported?: string;
}

export interface ImageRef {
  media_type: string;
  bytes: number;
}

export interface InlineImage extends ImageRef {
  /** Served by "pane.media.get"; without it the image was not kept. */
  id?: string;
  width?: number;
  height?: number;
  source?: string;
  name?: string;
}

/** Outgoing only. `data` is Base64 without a data-URL prefix. */
export interface ImagePayload {
  media_type: string;
  data: string;
  name?: string;
}

/** Outgoing only (Codex panes). `bundled` is written only when true. */
export interface SkillRef {
  name: string;
  bundled?: true;
}

export type AssistantBlock =
  { kind: 'text'; text: string } | { kind: 'thinking'; tokens: number; text?: string };

export interface PermissionSuggestion {
  label: string;
  scope: string;
}

export interface TurnUsage {
  input_tokens?: number;
  output_tokens?: number;
  cache_read_input_tokens?: number;
  cache_creation_input_tokens?: number;
  thinking_tokens?: number;
}

export interface ModelUsage {
  model: string;
  input_tokens?: number;
  output_tokens?: number;
  cache_read_input_tokens?: number;
  cache_creation_input_tokens?: number;
  /** Absent: the vendor put no price on the model (never "$0.00"). */
  cost_usd?: number;
}

export interface TurnSpeed {
  output_tokens?: number;
  generation_ms?: number;
  ttft_ms?: number;
  requests?: number;
}

export interface SessionRefWire {
  pane_id: string;
  machine_id: string;
  title: string;
  vendor?: string;
}

export interface QuestionOption {
  label: string;
  description?: string;
  preview?: string;
}

export interface PermissionQuestion {
  question: string;
  header?: string;
  options: QuestionOption[];
  multi_select?: boolean;
  other?: boolean;
  secret?: boolean;
}

export interface SandboxSetupFailure {
  layer: 'Codex Windows sandbox';
  cause: 'setup_refresh_failed';
  machine?: string;
  cli_version?: string;
  recovery: string;
}

export interface WorkflowPhase {
  index: number;
  title?: string;
}

export interface WorkflowAgent {
  index: number;
  label?: string;
  phase?: number;
  agent_id?: string;
  model?: string;
  /** "queued", "running", "done", "failed", "stopped"; other words are kept. */
  state: string;
  tokens?: number;
  tool_uses?: number;
  duration_ms?: number;
  result?: string;
}

/** Carried by the machine tree's account block, not by an event. */
export interface AccountCredits {
  has_credits: boolean;
  unlimited: boolean;
  balance: string | null;
  observed_at: number;
}

export interface EventOrigin {
  kind: 'main' | 'worker' | 'unknown';
  thread_id?: string;
}

export interface SentRecord {
  id: string;
  to: SessionRefWire;
  message: string;
  outcome: 'queued' | 'sent' | 'refused' | 'superseded';
  reason?: string;
  sent_at: number;
  handed_at?: number;
  kind?: string;
  assignment?: string;
  revision?: number;
}

export interface PreviewField {
  label: string;
  value: string;
}

export interface LoginRef {
  host: string;
  source: string;
  target: string;
}

export interface HostGrant extends LoginRef {
  sudo: boolean;
  root_equivalent?: boolean;
}

export interface TerminalGrant {
  workspace_id: string;
}

export interface SecretGrant {
  workspace_id: string;
  source: string;
  entry: string;
  secret: string;
  prompt?: string;
}

export interface BrowserLoginGrant {
  workspace_id: string;
  source: string;
  entry: string;
  origin: string;
  deliver: string;
  totp: boolean;
  username_selector?: string;
  password_selector?: string;
  submit_selector?: string;
  success?: string;
}

export interface DownloadGrant extends LoginRef {
  folder: string;
  replace: boolean;
  sensitive?: boolean;
}

export interface AskControl {
  kind: string;
  host?: string;
  key?: string;
}

export interface TargetMachine {
  machine_id: string;
  name: string;
}

export interface SecretSupply {
  source: 'keepass';
  entry: string;
  field: string;
}

export interface UnlockField {
  key: string;
  title: string;
  secret: boolean;
  detail?: string;
  confirm?: boolean;
}

// ---- Vocabularies ----------------------------------------------------------

export type PermissionDecision = 'allow' | 'allow_always' | 'deny' | 'cancel';
export type PermissionBehavior = 'allow' | 'deny' | 'cancel';
export type PermissionScope = 'turn' | 'session';
/** One entry per question, in the request's order. */
export type QuestionAnswers = string[][];
export const MAX_ANSWER_LENGTH = 2000;
export type ReviewAction = 'approve' | 'dismiss';
export type TruncatedIn = 'current' | 'earlier';
export type TurnState = 'idle' | 'running' | 'awaiting_permission';

export const PERMISSION_DECISIONS: readonly PermissionDecision[] = [
  'allow',
  'allow_always',
  'deny',
  'cancel',
];
export const PERMISSION_SCOPES: readonly PermissionScope[] = ['turn', 'session'];

export const PLUGIN_DECISIONS = [
  'allow_once',
  'remember_login',
  'session',
  'always_read_only',
  'always_workspace',
  'always_host',
  'always_terminal',
  'always_secret',
  'always_login',
  'always_download',
  'deny',
] as const;
export type PluginDecision = (typeof PLUGIN_DECISIONS)[number];
export type PluginScope = 'machine' | 'workspace' | 'agent';

export function isPluginDecision(value: unknown): value is PluginDecision {
  return typeof value === 'string' && (PLUGIN_DECISIONS as readonly string[]).includes(value);
}

export type SessionErrorReason =
  | 'cli_silent'
  | 'unsupported_request'
  | 'fast_mode_unavailable'
  | 'new_conversation'
  | 'retrying'
  | 'profile_unavailable'
  | 'plugin_load_failed'
  | 'codex_sandbox_setup_failed';

export type RetryStatus =
  'waiting' | 'recovered' | 'exhausted' | 'failed' | 'interrupted' | 'ended_unknown';

export type SettleReason = 'person' | 'inactivity' | 'agent' | 'merged';

// ---- The 35 events ---------------------------------------------------------

interface EventBase<T extends string> {
  type: T;
  at: number;
}

export interface SessionStartedEvent extends EventBase<'session.started'> {
  session_id: string;
  model: string;
  cwd: string;
  cli_version: string;
  resumed?: boolean;
  after_daemon_restart?: boolean;
  commands: SlashCommand[];
  warnings: string[];
  /** Absent for an older daemon, which is not the same as an empty list. */
  capabilities?: string[];
}

export interface TurnStartedEvent extends EventBase<'turn.started'> {
  turn: number;
}

export interface MessageUserEvent extends EventBase<'message.user'> {
  text: string;
  images: ImageRef[];
  ref?: string;
  skills?: string[];
  steered?: boolean;
  message_id?: string;
  from_session?: SessionRefWire;
  origin?: string;
}

export interface SessionSentEvent extends EventBase<'session.sent'> {
  sent: SentRecord;
}

export interface MessageAssistantEvent extends EventBase<'message.assistant'> {
  blocks: AssistantBlock[];
  streaming: boolean;
  parent_tool_use_id?: string;
  images?: InlineImage[];
  message_id?: string;
  origin?: EventOrigin;
}

export interface SkillLoadedEvent extends EventBase<'skill.loaded'> {
  name: string;
  text: string;
  truncated?: boolean;
  parent_tool_use_id?: string;
}

export interface ToolCallEvent extends EventBase<'tool.call'> {
  call_id: string;
  name: string;
  summary: string;
  input: Record<string, unknown>;
  parent_tool_use_id?: string;
  origin?: EventOrigin;
}

export interface ToolResultEvent extends EventBase<'tool.result'> {
  call_id: string;
  ok: boolean;
  output: string;
  truncated: boolean;
  interrupted: boolean;
  parent_tool_use_id?: string;
  images?: InlineImage[];
  /** Untrusted shape: read only through its own reader. */
  outcome?: Record<string, unknown>;
  origin?: EventOrigin;
}

export interface PermissionRequestedEvent extends EventBase<'permission.requested'> {
  request_id: string;
  tool: string;
  summary: string;
  description: string;
  input: Record<string, unknown>;
  suggestions: PermissionSuggestion[];
  /** Absent means allow and deny. */
  decisions?: PermissionDecision[];
  scope_options?: PermissionScope[];
  questions?: PermissionQuestion[];
  origin?: EventOrigin;
}

export interface PermissionResolvedEvent extends EventBase<'permission.resolved'> {
  request_id: string;
  behavior: PermissionBehavior;
  always: boolean;
  by: 'client' | 'timeout';
  summary?: string;
  origin?: EventOrigin;
}

export interface PluginCallRequestedEvent extends EventBase<'plugin.call.requested'> {
  request_id: string;
  plugin: string;
  tool: string;
  arguments: Record<string, unknown>;
  command_line: string;
  fields: PreviewField[];
  /** Only words of the plugin call vocabulary remain after validation. */
  decisions: PluginDecision[];
  reason: string;
  workspace_id: string;
  workspace_name: string;
  provider: string;
  target_pane: string;
  needs_scope?: PluginScope;
  session_label?: string;
  action_label?: string;
  remember_login?: LoginRef;
  read_only?: LoginRef;
  host_grant?: HostGrant;
  terminal_grant?: TerminalGrant;
  secret_grant?: SecretGrant;
  browser_login_grant?: BrowserLoginGrant;
  download_grant?: DownloadGrant;
  always_ask_reason?: string;
  ask_control?: AskControl;
  target_machine?: TargetMachine;
  secret_supply?: SecretSupply;
}

export interface PluginUnlockRequestedEvent extends EventBase<'plugin.unlock.requested'> {
  request_id: string;
  plugin: string;
  tool: string;
  field: UnlockField;
  retry_reason?: string;
}

export interface PluginCallResolvedEvent extends EventBase<'plugin.call.resolved'> {
  request_id: string;
  behavior: 'allow' | 'deny';
  decision: 'allow_once' | 'session' | 'always' | 'deny' | 'timeout' | 'unlocked' | 'cancelled';
  by: 'client' | 'timeout' | 'daemon';
}

export interface SubagentStartedEvent extends EventBase<'subagent.started'> {
  task_id: string;
  call_id?: string;
  description: string;
  agent_type: string;
  depth: number;
}

export interface SubagentProgressEvent extends EventBase<'subagent.progress'> {
  task_id: string;
  call_id?: string;
  activity?: string;
  model?: string;
  tokens?: number;
  tool_uses?: number;
  duration_ms?: number;
  last_tool?: string;
}

export interface SubagentFinishedEvent extends EventBase<'subagent.finished'> {
  task_id: string;
  call_id?: string;
  status: string;
  tokens: number;
  duration_ms: number;
  summary: string;
  tool_uses?: number;
  model?: string;
}

export interface ProcessStartedEvent extends EventBase<'process.started'> {
  task_id: string;
  call_id?: string;
  description: string;
  started_at: number;
}

export interface ProcessFinishedEvent extends EventBase<'process.finished'> {
  task_id: string;
  status: 'completed' | 'failed' | 'killed';
  exit_code?: number;
  duration_ms?: number;
  reason?: string;
}

export interface UsageEvent extends EventBase<'usage'> {
  context_used?: number;
  context_size?: number;
  cost_usd?: number;
  /** Unix seconds. */
  cache_expires_at?: number;
  /** Present only beside `cache_expires_at`. */
  cache_source?: 'statusline' | 'estimate';
  cache_hit_ratio?: number;
  reasoning_tokens?: number;
}

export interface TurnFinishedEvent extends EventBase<'turn.finished'> {
  turn: number;
  stop_reason: string;
  usage: TurnUsage;
  cost_usd?: number;
  model_usage?: ModelUsage[];
  is_error: boolean;
  first_output_ms?: number;
  started_at?: number;
  speed?: TurnSpeed;
  interrupted_by?: 'user' | 'parent';
}

export interface SessionErrorEvent extends EventBase<'session.error'> {
  message: string;
  fatal: boolean;
  reason?: SessionErrorReason;
  sandbox_setup?: SandboxSetupFailure;
  retry_id?: string;
  capacity_recovery_id?: string;
  origin?: EventOrigin;
}

export interface RetryChangedEvent extends EventBase<'retry.changed'> {
  retry_id: string;
  retry_revision: number;
  retry_turn_id: string;
  retry_status: RetryStatus;
  retry_first_seen_at: number;
  message: string;
  retry_attempt?: number;
  retry_max?: number;
  retry_first_attempt_at?: number;
  retry_next_at?: number;
}

export interface ModeChangedEvent extends EventBase<'mode.changed'> {
  mode: string;
}

export interface ModelChangedEvent extends EventBase<'model.changed'> {
  model: string;
}

export interface EffortChangedEvent extends EventBase<'effort.changed'> {
  /** Empty: back on the CLI's own default. */
  level: string;
}

export interface SpeedChangedEvent extends EventBase<'speed.changed'> {
  /** "fast", or empty for the standard speed. */
  level: string;
}

export interface CardSnoozedEvent extends EventBase<'card.snoozed'> {
  card: string;
  wake_at?: number;
}

export interface CardUnsnoozedEvent extends EventBase<'card.unsnoozed'> {
  card: string;
  reason?: 'manual' | 'expired';
}

export interface ScheduleRunEvent extends EventBase<'schedule.run'> {
  schedule_id?: string;
  occurrence: string;
  phase: 'resuming' | 'delivered';
}

export interface McpAuthEvent extends EventBase<'mcp.auth'> {
  server: string;
  name?: string;
  state: 'lost' | 'ok';
  detail?: string;
}

export interface McpConnectionEvent extends EventBase<'mcp.connection'> {
  server: string;
  name?: string;
  state: 'closed' | 'ok';
  detail?: string;
}

export interface SessionSettledEvent extends EventBase<'session.settled'> {
  reason?: SettleReason;
}

export interface SessionUnsettledEvent extends EventBase<'session.unsettled'> {
  reason?: SettleReason;
}

export interface ReviewUpdatedEvent extends EventBase<'review.updated'> {
  review_id: string;
  status: 'reviewing' | 'approved' | 'denied' | 'timed_out' | 'aborted';
  summary: string;
  detail?: string;
  rationale?: string;
  risk?: 'low' | 'medium' | 'high' | 'critical';
  call_id?: string;
  approvable: boolean;
  person_approved?: boolean;
  dismissed?: boolean;
  approve_error?: string;
}

export interface WorkflowUpdatedEvent extends EventBase<'workflow.updated'> {
  task_id: string;
  call_id?: string;
  name?: string;
  /** "running", "completed", "stopped" or "failed"; other words may come. */
  status: string;
  phases?: WorkflowPhase[];
  agents?: WorkflowAgent[];
  truncated?: boolean;
}

export type AgentEvent =
  | SessionStartedEvent
  | TurnStartedEvent
  | MessageUserEvent
  | SessionSentEvent
  | MessageAssistantEvent
  | SkillLoadedEvent
  | ToolCallEvent
  | ToolResultEvent
  | PermissionRequestedEvent
  | PermissionResolvedEvent
  | PluginCallRequestedEvent
  | PluginUnlockRequestedEvent
  | PluginCallResolvedEvent
  | SubagentStartedEvent
  | SubagentProgressEvent
  | SubagentFinishedEvent
  | ProcessStartedEvent
  | ProcessFinishedEvent
  | UsageEvent
  | TurnFinishedEvent
  | SessionErrorEvent
  | RetryChangedEvent
  | ModeChangedEvent
  | ModelChangedEvent
  | EffortChangedEvent
  | SpeedChangedEvent
  | CardSnoozedEvent
  | CardUnsnoozedEvent
  | ScheduleRunEvent
  | McpAuthEvent
  | McpConnectionEvent
  | SessionSettledEvent
  | SessionUnsettledEvent
  | ReviewUpdatedEvent
  | WorkflowUpdatedEvent;

export type AgentEventType = AgentEvent['type'];
export type AgentEventOf<T extends AgentEventType> = Extract<AgentEvent, { type: T }>;
