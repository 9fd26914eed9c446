// Reading one machine's tree off a "state.get" answer or a "state.changed" event, and finding
// panes and sessions in it. Ids are opaque per daemon, so every lookup across machines names its
// machine and reads that machine's tree only.

import { readFleetMark } from './hello';
import { parseWorkingSince } from './trust';
import { asObject, hasOwn, isFiniteNumber, type JsonObject } from './shape';
import type {
  AgentBlock,
  CliLatestEntry,
  MachineIdentity,
  MachineState,
  MaintenanceRecord,
  Pane,
  PaneRef,
  SessionRef,
  Tab,
  Trees,
  VendorMap,
  Workspace,
  WorkspaceGit,
} from './types/machineState';

type Out = Record<string, unknown>;

function copyStrings(from: JsonObject, to: Out, keys: readonly string[]): void {
  for (const key of keys) if (typeof from[key] === 'string') to[key] = from[key];
}
function copyNumbers(from: JsonObject, to: Out, keys: readonly string[]): void {
  for (const key of keys) if (isFiniteNumber(from[key])) to[key] = from[key];
}
function copyFlags(from: JsonObject, to: Out, keys: readonly string[]): void {
  for (const key of keys) if (typeof from[key] === 'boolean') to[key] = from[key];
}
function copyTrueFlags(from: JsonObject, to: Out, keys: readonly string[]): void {
  for (const key of keys) if (from[key] === true) to[key] = true;
}
/** Blocks another subsystem reads: kept as they came, only when present. */
function copyOpaque(from: JsonObject, to: Out, keys: readonly string[]): void {
  for (const key of keys) if (hasOwn(from, key) && from[key] !== undefined) to[key] = from[key];
}
function stringList(value: unknown): string[] | undefined {
  return Array.isArray(value) && value.every((v) => typeof v === 'string')
    ? (value as string[])
    : undefined;
}
function objectMap(value: unknown): Record<string, Record<string, unknown>> | undefined {
  const map = asObject(value);
  if (map === null) return undefined;
  const out: Record<string, Record<string, unknown>> = {};
  for (const key of Object.keys(map)) {
    const entry = asObject(map[key]);
    if (entry !== null) out[key] = entry;
  }
  return out;
}

// Each record is read in one pass over the keys it holds: a field with a rule is kept when its
// rule reads it, every other key is ignored.
type Rule = (value: unknown) => unknown;

const str: Rule = (v) => (typeof v === 'string' ? v : undefined);
const num: Rule = (v) => (isFiniteNumber(v) ? v : undefined);
const flag: Rule = (v) => (typeof v === 'boolean' ? v : undefined);
const opaque: Rule = (v) => v;
const strings: Rule = (v) => stringList(v);
const oneOf =
  (...allowed: string[]): Rule =>
  (v) =>
    typeof v === 'string' && allowed.includes(v) ? v : undefined;

function rules(
  groups: [Rule, readonly string[]][],
  own: Record<string, Rule> = {},
): ReadonlyMap<string, Rule> {
  const map = new Map<string, Rule>();
  for (const [rule, keys] of groups) for (const key of keys) map.set(key, rule);
  for (const [key, rule] of Object.entries(own)) map.set(key, rule);
  return map;
}

function readFields(from: JsonObject, to: Out, table: ReadonlyMap<string, Rule>): void {
  for (const key in from) {
    if (!hasOwn(from, key)) continue;
    const rule = table.get(key);
    if (rule === undefined) continue;
    const value = rule(from[key]);
    if (value !== undefined) to[key] = value;
  }
}

const AGENT_FIELDS = rules(
  [
    [
      str,
      [
        'waiting_for',
        'model',
        'effort',
        'speed_mode',
        'permission_mode',
        'session_id',
        'cli_version',
        'cache_source',
        'tool',
      ],
    ],
    [
      num,
      [
        'turns',
        'tokens',
        'cost_usd',
        'context_used',
        'context_size',
        'cache_expires_at',
        'incoming_seq',
        'last_active_at',
      ],
    ],
    [opaque, ['token_split', 'health']],
  ],
  {
    observed: flag,
    turn: oneOf('idle', 'running', 'awaiting_permission'),
    working_since: parseWorkingSince,
    pending_plugin_call: (v) => (v === null ? null : (asObject(v) ?? undefined)),
    profile: (v) => {
      const profile = asObject(v);
      if (profile === null) return undefined;
      const p: Out = {};
      copyStrings(profile, p, ['id', 'name']);
      copyFlags(profile, p, ['prompt_cache_1h']);
      return p;
    },
    background: (v) => {
      const background = asObject(v);
      if (background === null) return undefined;
      const b: Out = {};
      copyNumbers(background, b, ['scripts', 'subagents']);
      return b;
    },
    queued: (v) => (Array.isArray(v) ? v : undefined),
    pool_out: (v) => asObject(v) ?? undefined,
    capacity_recovery: (v) => {
      const recovery = asObject(v);
      return recovery !== null &&
        typeof recovery.id === 'string' &&
        typeof recovery.state === 'string'
        ? { id: recovery.id, state: recovery.state }
        : undefined;
    },
  },
);

function readAgent(value: unknown): AgentBlock | undefined {
  const agent = asObject(value);
  if (agent === null || typeof agent.vendor !== 'string') return undefined;
  const out: Out = { vendor: agent.vendor };
  readFields(agent, out, AGENT_FIELDS);
  return out as unknown as AgentBlock;
}

const PANE_FIELDS = rules(
  [
    [
      str,
      ['cwd', 'priority_by', 'tag', 'question', 'question_for', 'note', 'last_text', 'awaited_by'],
    ],
    [num, ['exit_code', 'snoozed_until', 'cols', 'rows', 'pid']],
    [flag, ['exit_seen', 'parked', 'settled']],
    [strings, ['command', 'question_options', 'blocks']],
    [
      opaque,
      [
        'last_run',
        'restart_halted',
        'program_status',
        'plugin',
        'artifact',
        'card',
        'cards',
        'card_hold',
        'blocked_by_cards',
        'watch',
        'schedules',
        'awaiting',
        'blocked_by',
        'block_hold',
        'links',
        'driver',
        'handoff',
        'report',
        'session_grants',
        'pr',
        'assignment_state',
        'assignee_check',
        'waiting_for',
        'retention',
        'pins',
      ],
    ],
  ],
  { priority: oneOf('urgent', 'high', 'medium', 'low'), agent: readAgent },
);

function readPane(value: unknown): Pane | null {
  const pane = asObject(value);
  if (pane === null || typeof pane.id !== 'string') return null;
  const { kind, status } = pane;
  if (kind !== 'terminal' && kind !== 'agent' && kind !== 'plugin' && kind !== 'artifact')
    return null;
  if (status !== 'running' && status !== 'exited') return null;
  const out: Out = {
    id: pane.id,
    kind,
    title: typeof pane.title === 'string' ? pane.title : '',
    status,
  };
  readFields(pane, out, PANE_FIELDS);
  return out as unknown as Pane;
}

function readTab(value: unknown): Tab | null {
  const tab = asObject(value);
  if (tab === null || typeof tab.id !== 'string') return null;
  const panes: Pane[] = [];
  if (Array.isArray(tab.panes)) {
    for (const item of tab.panes) {
      const pane = readPane(item);
      if (pane) panes.push(pane);
    }
  }
  return { id: tab.id, name: typeof tab.name === 'string' ? tab.name : '', panes };
}

const GIT_NUMBERS = [
  'worktrees',
  'modified',
  'staged',
  'untracked',
  'ahead',
  'behind',
  'lines_added',
  'lines_removed',
] as const;

function readGit(value: unknown): WorkspaceGit | undefined {
  const git = asObject(value);
  if (git === null) return undefined;
  const out: Out = {};
  copyStrings(git, out, ['branch', 'remote']);
  copyFlags(git, out, ['clean']);
  copyNumbers(git, out, GIT_NUMBERS);
  return out as WorkspaceGit;
}

/** One workspace of a tree's list; null for a row that cannot be drawn. */
export function readWorkspace(value: unknown): Workspace | null {
  const ws = asObject(value);
  if (ws === null || typeof ws.id !== 'string') return null;
  const tabs: Tab[] = [];
  if (Array.isArray(ws.tabs)) {
    for (const item of ws.tabs) {
      const tab = readTab(item);
      if (tab) tabs.push(tab);
    }
  }
  const out: Out = {
    id: ws.id,
    name: typeof ws.name === 'string' ? ws.name : '',
    cwd: typeof ws.cwd === 'string' ? ws.cwd : '',
    tabs,
  };
  copyStrings(ws, out, ['origin', 'origin_url', 'icon_path']);
  copyFlags(ws, out, ['system', 'fixed_machine', 'folder_missing']);
  copyTrueFlags(ws, out, ['needs_gpu', 'needs_windows_chrome', 'artifacts_no_upload']);
  const project = asObject(ws.project);
  if (project !== null && typeof project.id === 'string') out.project = { id: project.id };
  const git = readGit(ws.git);
  if (git) out.git = git;
  if (Array.isArray(ws.worktrees)) out.worktrees = ws.worktrees;
  copyOpaque(ws, out, ['quillet']);
  return out as unknown as Workspace;
}

function readIdentity(value: unknown): MachineIdentity | undefined {
  const machine = asObject(value);
  if (machine === null) return undefined;
  const out: Out = {};
  copyStrings(machine, out, ['name', 'projects_root', 'home']);
  if (
    machine.pr_check === 'ready' ||
    machine.pr_check === 'no_gh' ||
    machine.pr_check === 'signed_out'
  ) {
    out.pr_check = machine.pr_check;
  }
  const panes = asObject(machine.panes);
  if (panes !== null && isFiniteNumber(panes.used) && isFiniteNumber(panes.max)) {
    const p: Out = { used: panes.used, max: panes.max };
    copyNumbers(panes, p, ['parked']);
    out.panes = p;
  }
  const disposable = stringList(machine.worktree_disposable_default);
  if (disposable) out.worktree_disposable_default = disposable;
  const vendors = stringList(asObject(machine.retention)?.delete_vendors);
  if (vendors) out.retention = { delete_vendors: vendors };
  const fleet = readFleetMark(machine.fleet);
  if (fleet) out.fleet = fleet;
  return out as MachineIdentity;
}

function readMaintenance(value: unknown): MaintenanceRecord | undefined {
  const m = asObject(value);
  if (m === null || typeof m.op_id !== 'string' || !isFiniteNumber(m.started_at)) return undefined;
  if (m.kind !== 'daemon' && m.kind !== 'provider') return undefined;
  const phase = m.phase;
  if (phase !== 'running' && phase !== 'done' && phase !== 'failed' && phase !== 'interrupted')
    return undefined;
  const out: Out = { op_id: m.op_id, kind: m.kind, phase, started_at: m.started_at };
  copyStrings(m, out, ['vendor', 'message', 'version', 'from_version']);
  copyNumbers(m, out, ['finished_at']);
  return out as unknown as MaintenanceRecord;
}

function readCliVersions(value: unknown): Record<string, string> | undefined {
  const map = asObject(value);
  if (map === null) return undefined;
  const out: Record<string, string> = {};
  for (const key of Object.keys(map)) if (typeof map[key] === 'string') out[key] = map[key];
  return out;
}

function readCliLatest(value: unknown): Record<string, CliLatestEntry> | undefined {
  const map = asObject(value);
  if (map === null) return undefined;
  const out: Record<string, CliLatestEntry> = {};
  for (const key of Object.keys(map)) {
    const entry = asObject(map[key]);
    if (entry && typeof entry.version === 'string' && isFiniteNumber(entry.checked_at)) {
      out[key] = { version: entry.version, checked_at: entry.checked_at };
    }
  }
  return out;
}

/** A new tree read field by field; null when the value is not a tree (no workspace list). */
export function readMachineState(value: unknown): MachineState | null {
  const tree = asObject(value);
  if (tree === null || !Array.isArray(tree.workspaces)) return null;
  const workspaces: Workspace[] = [];
  for (const item of tree.workspaces) {
    const ws = readWorkspace(item);
    if (ws) workspaces.push(ws);
  }
  return treeWithWorkspaces(tree, workspaces);
}

/** The tree of `tree` with the workspaces already read from its list; its own list is not looked at. */
export function treeWithWorkspaces(tree: JsonObject, workspaces: Workspace[]): MachineState {
  const out: Out = { workspaces };
  const maps: Record<string, Record<string, Record<string, unknown>> | undefined> = {
    account: objectMap(tree.account),
    credits: objectMap(tree.credits),
    account_check: objectMap(tree.account_check),
    catalog: objectMap(tree.catalog),
  };
  for (const [key, map] of Object.entries(maps)) if (map) out[key] = map;
  for (const key of ['quillet', 'settings', 'settings_source'] as const) {
    const block = asObject(tree[key]);
    if (block) out[key] = block;
  }
  if (Array.isArray(tree.retention_failures)) out.retention_failures = tree.retention_failures;
  if (Array.isArray(tree.fleet_capabilities)) {
    out.fleet_capabilities = tree.fleet_capabilities.filter((e) => asObject(e) !== null);
  }
  const take = asObject(tree.fleet_capability_updates)?.take;
  if (typeof take === 'boolean') out.fleet_capability_updates = { take };
  copyOpaque(tree, out, ['fleet_outside', 'card_queues']);
  const identity = readIdentity(tree.machine);
  if (identity) out.machine = identity;
  const versions = readCliVersions(tree.cli_versions);
  if (versions) out.cli_versions = versions;
  const latest = readCliLatest(tree.cli_latest);
  if (latest) out.cli_latest = latest;
  const maintenance = readMaintenance(tree.maintenance);
  if (maintenance) out.maintenance = maintenance;
  return out as unknown as MachineState;
}

export function accountOf(state: MachineState, vendor: string): Record<string, unknown> | null {
  const account: VendorMap | undefined = state.account;
  return account && hasOwn(account, vendor) ? (account[vendor] ?? null) : null;
}

/** One string key for a machine and an id: a JSON pair, so no separator can be forged by an id. */
export function refKey(machineId: string, id: string): string {
  return JSON.stringify([machineId, id]);
}

export interface PaneLocation {
  workspace: Workspace;
  tab: Tab;
  pane: Pane;
}

export function locatePane(workspaces: readonly Workspace[], paneId: string): PaneLocation | null {
  for (const workspace of workspaces) {
    for (const tab of workspace.tabs) {
      for (const pane of tab.panes) if (pane.id === paneId) return { workspace, tab, pane };
    }
  }
  return null;
}

export interface SessionLocation {
  workspaceId: string;
  tabId: string;
  paneId?: string;
}

/** A tab id, or a pane id an agent may hold from a spawn answer; by identity only. */
export function locateSession(
  workspaces: readonly Workspace[],
  ref: string,
): SessionLocation | null {
  for (const workspace of workspaces) {
    for (const tab of workspace.tabs)
      if (tab.id === ref) return { workspaceId: workspace.id, tabId: tab.id };
  }
  const found = locatePane(workspaces, ref);
  return found
    ? { workspaceId: found.workspace.id, tabId: found.tab.id, paneId: found.pane.id }
    : null;
}

export function treeOf(trees: Trees, machineId: string): Workspace[] | null {
  return hasOwn(trees, machineId) ? (trees[machineId] ?? null) : null;
}

export function locatePaneOn(trees: Trees, ref: PaneRef): PaneLocation | null {
  const tree = treeOf(trees, ref.machineId);
  return tree ? locatePane(tree, ref.paneId) : null;
}

export function locateSessionOn(
  trees: Trees,
  machineId: string,
  ref: string,
): SessionLocation | null {
  const tree = treeOf(trees, machineId);
  return tree ? locateSession(tree, ref) : null;
}

/** The tab must still sit under the named workspace: a reference gone stale through a move is null. */
export function findSession(
  trees: Trees,
  ref: SessionRef,
): { workspace: Workspace; tab: Tab } | null {
  const tree = treeOf(trees, ref.machineId);
  const workspace = tree?.find((w) => w.id === ref.workspaceId);
  const tab = workspace?.tabs.find((t) => t.id === ref.tabId);
  return workspace && tab ? { workspace, tab } : null;
}

/** Sessions (tabs) in a tree, for summaries. */
export function sessionCount(state: MachineState): number {
  let count = 0;
  for (const workspace of state.workspaces) count += workspace.tabs.length;
  return count;
}
