// One machine's whole tree as its daemon reports it. Blocks that one subsystem alone interprets
// are kept as they came (`unknown`) and read by that subsystem's own field-by-field reader.

import type { FleetMark } from '../hello';

export type PaneKind = 'terminal' | 'agent' | 'plugin' | 'artifact';
export type PaneStatus = 'running' | 'exited';
export type AgentTurn = 'idle' | 'running' | 'awaiting_permission';
export type Priority = 'urgent' | 'high' | 'medium' | 'low';

export interface AgentBlock {
  vendor: string;
  observed?: boolean;
  turn?: AgentTurn;
  waiting_for?: string;
  pending_plugin_call?: Record<string, unknown> | null;
  model?: string;
  effort?: string;
  speed_mode?: string;
  permission_mode?: string;
  session_id?: string;
  cli_version?: string;
  profile?: { id?: string; name?: string; prompt_cache_1h?: boolean };
  turns?: number;
  tokens?: number;
  cost_usd?: number;
  context_used?: number;
  context_size?: number;
  cache_expires_at?: number;
  cache_source?: string;
  token_split?: unknown;
  tool?: string;
  background?: { scripts?: number; subagents?: number };
  queued?: unknown[];
  incoming_seq?: number;
  working_since?: number;
  health?: unknown;
  pool_out?: Record<string, unknown>;
  capacity_recovery?: { id: string; state: string };
  last_active_at?: number;
}

export interface Pane {
  id: string;
  kind: PaneKind;
  title: string;
  status: PaneStatus;
  cwd?: string;
  command?: string[];
  /** The terminal's geometry and process as the daemon last reported them. */
  cols?: number;
  rows?: number;
  pid?: number;
  exit_code?: number;
  exit_seen?: boolean;
  agent?: AgentBlock;
  parked?: boolean;
  settled?: boolean;
  snoozed_until?: number;
  priority?: Priority;
  priority_by?: string;
  tag?: string;
  question?: string;
  question_for?: string;
  question_options?: string[];
  note?: string;
  last_text?: string;
  awaited_by?: string;
  blocks?: string[];
  /** Blocks read by their own subsystems' readers, kept as they came. */
  last_run?: unknown;
  restart_halted?: unknown;
  program_status?: unknown;
  plugin?: unknown;
  artifact?: unknown;
  card?: unknown;
  cards?: unknown;
  card_hold?: unknown;
  blocked_by_cards?: unknown;
  watch?: unknown;
  schedule?: unknown;
  schedules?: unknown;
  awaiting?: unknown;
  blocked_by?: unknown;
  block_hold?: unknown;
  links?: unknown;
  driver?: unknown;
  handoff?: unknown;
  report?: unknown;
  session_grants?: unknown;
  pr?: unknown;
  assignment_state?: unknown;
  assignee_check?: unknown;
  waiting_for?: unknown;
  retention?: unknown;
  pins?: unknown;
}

export interface Tab {
  id: string;
  name: string;
  panes: Pane[];
}

export interface WorkspaceGit {
  branch?: string;
  remote?: string;
  clean?: boolean;
  worktrees?: number;
  modified?: number;
  staged?: number;
  untracked?: number;
  ahead?: number;
  behind?: number;
  lines_added?: number;
  lines_removed?: number;
}

export interface Workspace {
  id: string;
  name: string;
  cwd: string;
  tabs: Tab[];
  system?: boolean;
  project?: { id: string; digest?: string };
  origin?: string;
  origin_url?: string;
  git?: WorkspaceGit;
  worktrees?: unknown[];
  icon_path?: string;
  quillet?: unknown;
  needs_gpu?: true;
  needs_windows_chrome?: true;
  artifacts_no_upload?: true;
  /** The daemon machine id ("m_" and 32 hex digits) the workspace's sessions start on. */
  fixed_machine?: string;
  folder_missing?: boolean;
}

export interface MachineIdentity {
  name?: string;
  pr_check?: 'ready' | 'no_gh' | 'signed_out';
  panes?: { used: number; max: number; parked?: number };
  worktree_disposable_default?: string[];
  projects_root?: string;
  home?: string;
  retention?: { delete_vendors: string[] };
  fleet?: FleetMark;
}

export interface MaintenanceRecord {
  op_id: string;
  kind: 'daemon' | 'provider';
  vendor?: string;
  phase: 'running' | 'done' | 'failed' | 'interrupted';
  started_at: number;
  finished_at?: number;
  message?: string;
  version?: string;
  from_version?: string;
}

export interface CliLatestEntry {
  version: string;
  checked_at: number;
}

export type VendorMap = Record<string, Record<string, unknown>>;

export interface MachineState {
  workspaces: Workspace[];
  account?: VendorMap;
  credits?: Record<string, Record<string, unknown>>;
  account_check?: Record<string, Record<string, unknown>>;
  quillet?: Record<string, unknown>;
  catalog?: VendorMap;
  settings?: Record<string, unknown>;
  settings_source?: Record<string, unknown>;
  retention_failures?: unknown[];
  fleet_capabilities?: Record<string, unknown>[];
  fleet_capability_updates?: { take: boolean };
  fleet_outside?: unknown;
  card_queues?: unknown;
  machine?: MachineIdentity;
  cli_versions?: Record<string, string>;
  cli_latest?: Record<string, CliLatestEntry>;
  maintenance?: MaintenanceRecord;
}

export const EMPTY_STATE: MachineState = Object.freeze({
  workspaces: Object.freeze([]) as unknown as Workspace[],
});

export interface WorkspaceRef {
  machineId: string;
  workspaceId: string;
}
export interface SessionRef extends WorkspaceRef {
  tabId: string;
}
export interface TabRef {
  machineId: string;
  tabId: string;
}
export interface PaneRef {
  machineId: string;
  paneId: string;
}

/** Every machine's workspace list, keyed by client machine id. */
export type Trees = Record<string, Workspace[]>;
