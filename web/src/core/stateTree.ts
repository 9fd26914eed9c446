// Reading one machine's tree off a "state.get" answer or a "state.changed" event, and finding
// panes and sessions in it. Ids are opaque per daemon, so every lookup across machines names its
// machine and reads that machine's tree only.
//
// What the reader keeps is bounded: a daemon may be old, broken or compromised, and the page
// keeps, copies and draws the tree it is sent. Rows past the tree's counts are dropped, blocks
// kept as they came are held to a depth, an entry count and a text length, names are cut to a
// length fit for display, and a row whose id is past its bound is malformed. Every cut is
// reported through the reader's overrun sink, so the owner can record it.

import {
  IGNORE_OVERRUN,
  boundedBlock,
  cutText,
  setOwn,
  type BlockLimits,
  type OverrunSink,
} from './bounded';
import { isMachineId, MAX_DIGEST_CHARS, readFleetMark } from './hello';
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

// The bounds, chosen many times over what a daemon sends: its 1,000-session benchmark tree holds
// 50 workspaces, 1,000 tabs and 1,000 panes in 430 KiB, with names of a few dozen characters.

/** Workspaces, tabs and panes the reader keeps of one tree; the rows after the bound are dropped. */
export const MAX_TREE_WORKSPACES = 10_000;
export const MAX_TREE_TABS = 20_000;
export const MAX_TREE_PANES = 40_000;
/** Workspace, tab and pane ids (and the other ids the reader keeps); past it a row is malformed. */
export const MAX_ID_CHARS = 256;
/** Names, titles and labels: cut, with an ellipsis, to what a row can show. */
export const MAX_NAME_CHARS = 512;
/** Folders and other paths, and addresses. */
export const MAX_PATH_CHARS = 4_096;
/** Free texts (a question, a note) and any text inside a kept block. */
export const MAX_TEXT_CHARS = 65_536;
/** Blocks kept as they came: nesting, entries in all, and the texts inside. */
export const BLOCK_LIMITS: BlockLimits = Object.freeze({
  depth: 64,
  entries: 10_000,
  text: MAX_TEXT_CHARS,
});

type Out = Record<string, unknown>;

// Each record is read in one pass over the keys it holds: a field with a rule is kept when its
// rule reads it, every other key is ignored. A rule reports what it cut to the sink.
type Rule = (value: unknown, over: OverrunSink) => unknown;

const textOf =
  (max: number) =>
  (v: unknown, over: OverrunSink): string | undefined =>
    typeof v === 'string' ? cutText(v, max, over) : undefined;
const name = textOf(MAX_NAME_CHARS);
const path = textOf(MAX_PATH_CHARS);
const text = textOf(MAX_TEXT_CHARS);
/** An identifier past its bound cannot be cut (it would name something else): left out. */
function id(v: unknown, over: OverrunSink): string | undefined {
  if (typeof v !== 'string') return undefined;
  if (v.length <= MAX_ID_CHARS) return v;
  over('length');
  return undefined;
}
const num: Rule = (v) => (isFiniteNumber(v) ? v : undefined);
const flag: Rule = (v) => (typeof v === 'boolean' ? v : undefined);
const trueFlag: Rule = (v) => (v === true ? true : undefined);
const block: Rule = (v, over) => boundedBlock(v, BLOCK_LIMITS, over);
const objectBlock: Rule = (v, over) => (asObject(v) === null ? undefined : block(v, over));
const listBlock: Rule = (v, over) => (Array.isArray(v) ? block(v, over) : undefined);
/** A list of texts, each under `each`; anything else in it makes it no list. */
const textsOf =
  (each: Rule): Rule =>
  (v, over) => {
    if (!Array.isArray(v) || !v.every((item) => typeof item === 'string')) return undefined;
    const out: unknown[] = [];
    for (const item of v) {
      if (out.length === BLOCK_LIMITS.entries) {
        over('count');
        break;
      }
      const read = each(item, over);
      if (read !== undefined) out.push(read);
    }
    return out;
  };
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

function readFields(
  from: JsonObject,
  to: Out,
  table: ReadonlyMap<string, Rule>,
  over: OverrunSink,
): void {
  for (const key in from) {
    if (!hasOwn(from, key)) continue;
    const rule = table.get(key);
    if (rule === undefined) continue;
    const value = rule(from[key], over);
    if (value !== undefined) to[key] = value;
  }
}

/**
 * A map of the daemon's keys (vendors, profile ids) to what `entry` reads of each value, held to
 * a block's entry count; a key past the id bound is left out.
 */
function keyedMap<T>(
  value: unknown,
  entry: (value: unknown) => T | undefined,
  over: OverrunSink,
): Record<string, T> | undefined {
  const map = asObject(value);
  if (map === null) return undefined;
  const out: Record<string, T> = {};
  let kept = 0;
  for (const key of Object.keys(map)) {
    if (kept === BLOCK_LIMITS.entries) {
      over('count');
      break;
    }
    if (key.length > MAX_ID_CHARS) {
      over('length');
      continue;
    }
    const read = entry(map[key]);
    if (read === undefined) continue;
    setOwn(out, key, read);
    kept += 1;
  }
  return out;
}

/** A keyed map of objects, each held as a block. */
function objectMap(
  value: unknown,
  over: OverrunSink,
): Record<string, Record<string, unknown>> | undefined {
  return keyedMap(value, (v) => asObject(objectBlock(v, over)) ?? undefined, over);
}

const PROFILE_FIELDS = rules([
  [id, ['id']],
  [name, ['name']],
  [flag, ['prompt_cache_1h']],
]);
const BACKGROUND_FIELDS = rules([[num, ['scripts', 'subagents']]]);

const AGENT_FIELDS = rules(
  [
    [
      name,
      [
        'waiting_for',
        'model',
        'effort',
        'speed_mode',
        'permission_mode',
        'cli_version',
        'cache_source',
        'tool',
      ],
    ],
    [id, ['session_id']],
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
    [block, ['token_split', 'health']],
  ],
  {
    observed: flag,
    turn: oneOf('idle', 'running', 'awaiting_permission'),
    working_since: parseWorkingSince,
    pending_plugin_call: (v, over) => (v === null ? null : objectBlock(v, over)),
    profile: (v, over) => {
      const profile = asObject(v);
      if (profile === null) return undefined;
      const p: Out = {};
      readFields(profile, p, PROFILE_FIELDS, over);
      return p;
    },
    background: (v) => {
      const background = asObject(v);
      if (background === null) return undefined;
      const b: Out = {};
      readFields(background, b, BACKGROUND_FIELDS, IGNORE_OVERRUN);
      return b;
    },
    queued: listBlock,
    pool_out: objectBlock,
    capacity_recovery: (v, over) => {
      const recovery = asObject(v);
      if (recovery === null) return undefined;
      const recoveryId = id(recovery.id, over);
      const state = name(recovery.state, over);
      return recoveryId !== undefined && state !== undefined
        ? { id: recoveryId, state }
        : undefined;
    },
  },
);

function readAgent(value: unknown, over: OverrunSink): AgentBlock | undefined {
  const agent = asObject(value);
  if (agent === null) return undefined;
  const vendor = id(agent.vendor, over);
  if (vendor === undefined) return undefined;
  const out: Out = { vendor };
  readFields(agent, out, AGENT_FIELDS, over);
  return out as unknown as AgentBlock;
}

const PANE_FIELDS = rules(
  [
    [name, ['priority_by', 'tag', 'question_for', 'last_text']],
    [path, ['cwd']],
    [text, ['question', 'note']],
    [id, ['awaited_by']],
    [num, ['exit_code', 'snoozed_until', 'cols', 'rows', 'pid']],
    [flag, ['exit_seen', 'parked', 'settled']],
    [textsOf(text), ['command', 'question_options']],
    [textsOf(id), ['blocks']],
    [
      block,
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
        'schedule',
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

/** The row's id, or null when it has none or one past its bound (the row is malformed). */
function rowId(value: unknown, over: OverrunSink): string | null {
  return id(value, over) ?? null;
}

function readPane(value: unknown, over: OverrunSink): Pane | null {
  const pane = asObject(value);
  if (pane === null) return null;
  const paneId = rowId(pane.id, over);
  if (paneId === null) return null;
  const { kind, status } = pane;
  if (kind !== 'terminal' && kind !== 'agent' && kind !== 'plugin' && kind !== 'artifact')
    return null;
  if (status !== 'running' && status !== 'exited') return null;
  const out: Out = {
    id: paneId,
    kind,
    title: name(pane.title, over) ?? '',
    status,
  };
  readFields(pane, out, PANE_FIELDS, over);
  return out as unknown as Pane;
}

function readTab(value: unknown, over: OverrunSink): Tab | null {
  const tab = asObject(value);
  if (tab === null) return null;
  const tabId = rowId(tab.id, over);
  if (tabId === null) return null;
  const panes: Pane[] = [];
  if (Array.isArray(tab.panes)) {
    for (const item of tab.panes) {
      if (panes.length === MAX_TREE_PANES) {
        over('count');
        break;
      }
      const pane = readPane(item, over);
      if (pane) panes.push(pane);
    }
  }
  return { id: tabId, name: name(tab.name, over) ?? '', panes };
}

const GIT_FIELDS = rules([
  [name, ['branch']],
  [path, ['remote']],
  [flag, ['clean']],
  [
    num,
    [
      'worktrees',
      'modified',
      'staged',
      'untracked',
      'ahead',
      'behind',
      'lines_added',
      'lines_removed',
    ],
  ],
]);

function readGit(value: unknown, over: OverrunSink): WorkspaceGit | undefined {
  const git = asObject(value);
  if (git === null) return undefined;
  const out: Out = {};
  readFields(git, out, GIT_FIELDS, over);
  return out as WorkspaceGit;
}

const WORKSPACE_FIELDS = rules(
  [
    [name, ['origin']],
    [path, ['origin_url', 'icon_path']],
    [flag, ['system', 'folder_missing']],
    [trueFlag, ['needs_gpu', 'needs_windows_chrome', 'artifacts_no_upload']],
    [listBlock, ['worktrees']],
    [block, ['quillet']],
  ],
  {
    project: (v, over) => {
      const project = asObject(v);
      const projectId = id(project?.id, over);
      if (projectId === undefined) return undefined;
      // The digest says which revision of the shared record this member holds.
      const digest = project?.digest;
      return typeof digest === 'string' && digest.length <= MAX_DIGEST_CHARS
        ? { id: projectId, digest }
        : { id: projectId };
    },
    // The daemon machine id the project's sessions start on; anything else is "Tarvo picks".
    fixed_machine: (v) => (isMachineId(v) ? v : undefined),
    git: readGit,
  },
);

/**
 * One workspace of a tree's list; null for a row that cannot be drawn. Its tabs and panes are
 * held to the tree's counts on their own; `withinTreeCounts` holds the whole list to them.
 */
export function readWorkspace(
  value: unknown,
  over: OverrunSink = IGNORE_OVERRUN,
): Workspace | null {
  const ws = asObject(value);
  if (ws === null) return null;
  const wsId = rowId(ws.id, over);
  if (wsId === null) return null;
  const tabs: Tab[] = [];
  if (Array.isArray(ws.tabs)) {
    for (const item of ws.tabs) {
      if (tabs.length === MAX_TREE_TABS) {
        over('count');
        break;
      }
      const tab = readTab(item, over);
      if (tab) tabs.push(tab);
    }
  }
  const out: Out = {
    id: wsId,
    name: name(ws.name, over) ?? '',
    cwd: path(ws.cwd, over) ?? '',
    tabs,
  };
  readFields(ws, out, WORKSPACE_FIELDS, over);
  return out as unknown as Workspace;
}

/**
 * The workspaces held to the tree's counts, in order: the first `MAX_TREE_WORKSPACES`, and of
 * those the tabs up to the first one that would pass `MAX_TREE_TABS` tabs or `MAX_TREE_PANES`
 * panes; that tab and everything after it are dropped (a workspace holding it keeps the tabs
 * before it). Within the counts the very list is answered.
 */
export function withinTreeCounts(
  workspaces: Workspace[],
  over: OverrunSink = IGNORE_OVERRUN,
): Workspace[] {
  let tabs = 0;
  let panes = 0;
  for (let w = 0; w < workspaces.length; w++) {
    if (w === MAX_TREE_WORKSPACES) {
      over('count');
      return workspaces.slice(0, w);
    }
    const workspace = workspaces[w] as Workspace;
    for (let t = 0; t < workspace.tabs.length; t++) {
      const tab = workspace.tabs[t] as Tab;
      if (tabs + 1 > MAX_TREE_TABS || panes + tab.panes.length > MAX_TREE_PANES) {
        over('count');
        const cut = { ...workspace, tabs: workspace.tabs.slice(0, t) };
        return [...workspaces.slice(0, w), cut];
      }
      tabs += 1;
      panes += tab.panes.length;
    }
  }
  return workspaces;
}

const IDENTITY_FIELDS = rules(
  [
    [name, ['name']],
    [path, ['projects_root', 'home']],
    [textsOf(path), ['worktree_disposable_default']],
  ],
  {
    pr_check: oneOf('ready', 'no_gh', 'signed_out'),
    panes: (v) => {
      const panes = asObject(v);
      if (panes === null || !isFiniteNumber(panes.used) || !isFiniteNumber(panes.max))
        return undefined;
      const p: Out = { used: panes.used, max: panes.max };
      if (isFiniteNumber(panes.parked)) p.parked = panes.parked;
      return p;
    },
    retention: (v, over) => {
      const vendors = textsOf(name)(asObject(v)?.delete_vendors, over);
      return vendors === undefined ? undefined : { delete_vendors: vendors };
    },
    fleet: (v) => readFleetMark(v) ?? undefined,
  },
);

function readIdentity(value: unknown, over: OverrunSink): MachineIdentity | undefined {
  const machine = asObject(value);
  if (machine === null) return undefined;
  const out: Out = {};
  readFields(machine, out, IDENTITY_FIELDS, over);
  return out as MachineIdentity;
}

const MAINTENANCE_FIELDS = rules([
  [name, ['vendor', 'version', 'from_version']],
  [text, ['message']],
  [num, ['finished_at']],
]);

function readMaintenance(value: unknown, over: OverrunSink): MaintenanceRecord | undefined {
  const m = asObject(value);
  if (m === null || !isFiniteNumber(m.started_at)) return undefined;
  const opId = id(m.op_id, over);
  if (opId === undefined) return undefined;
  if (m.kind !== 'daemon' && m.kind !== 'provider') return undefined;
  const phase = m.phase;
  if (phase !== 'running' && phase !== 'done' && phase !== 'failed' && phase !== 'interrupted')
    return undefined;
  const out: Out = { op_id: opId, kind: m.kind, phase, started_at: m.started_at };
  readFields(m, out, MAINTENANCE_FIELDS, over);
  return out as unknown as MaintenanceRecord;
}

/** A new tree read field by field; null when the value is not a tree (no workspace list). */
export function readMachineState(
  value: unknown,
  over: OverrunSink = IGNORE_OVERRUN,
): MachineState | null {
  const tree = asObject(value);
  if (tree === null || !Array.isArray(tree.workspaces)) return null;
  const workspaces: Workspace[] = [];
  for (const item of tree.workspaces) {
    // One past the count, so that holding the list to it reports the rest as dropped.
    if (workspaces.length > MAX_TREE_WORKSPACES) break;
    const ws = readWorkspace(item, over);
    if (ws) workspaces.push(ws);
  }
  return treeWithWorkspaces(tree, workspaces, over);
}

/**
 * The tree of `tree` with the workspaces already read from its list, held to the tree's counts;
 * its own list is not looked at.
 */
export function treeWithWorkspaces(
  tree: JsonObject,
  workspaces: Workspace[],
  over: OverrunSink = IGNORE_OVERRUN,
): MachineState {
  const out: Out = { workspaces: withinTreeCounts(workspaces, over) };
  const maps: Record<string, Record<string, Record<string, unknown>> | undefined> = {
    account: objectMap(tree.account, over),
    credits: objectMap(tree.credits, over),
    account_check: objectMap(tree.account_check, over),
    catalog: objectMap(tree.catalog, over),
  };
  for (const [key, map] of Object.entries(maps)) if (map) out[key] = map;
  for (const key of ['quillet', 'settings', 'settings_source'] as const) {
    const kept = objectBlock(tree[key], over);
    if (kept !== undefined) out[key] = kept;
  }
  const failures = listBlock(tree.retention_failures, over);
  if (failures !== undefined) out.retention_failures = failures;
  const capabilities = listBlock(tree.fleet_capabilities, over);
  if (Array.isArray(capabilities)) {
    out.fleet_capabilities = capabilities.filter((e) => asObject(e) !== null);
  }
  const take = asObject(tree.fleet_capability_updates)?.take;
  if (typeof take === 'boolean') out.fleet_capability_updates = { take };
  for (const key of ['fleet_outside', 'card_queues'] as const) {
    if (!hasOwn(tree, key) || tree[key] === undefined) continue;
    const kept = block(tree[key], over);
    if (kept !== undefined) out[key] = kept;
  }
  const identity = readIdentity(tree.machine, over);
  if (identity) out.machine = identity;
  const versions = keyedMap(tree.cli_versions, (v) => name(v, over), over);
  if (versions) out.cli_versions = versions;
  const latest = keyedMap<CliLatestEntry>(
    tree.cli_latest,
    (v) => {
      const entry = asObject(v);
      const version = name(entry?.version, over);
      return entry && version !== undefined && isFiniteNumber(entry.checked_at)
        ? { version, checked_at: entry.checked_at }
        : undefined;
    },
    over,
  );
  if (latest) out.cli_latest = latest;
  const maintenance = readMaintenance(tree.maintenance, over);
  if (maintenance) out.maintenance = maintenance;
  return out as unknown as MachineState;
}

export function accountOf(state: MachineState, vendor: string): Record<string, unknown> | null {
  const account: VendorMap | undefined = state.account;
  return account && hasOwn(account, vendor) ? (account[vendor] ?? null) : null;
}

/** Keys made, by machine and id: every list asks for the keys of thousands of rows per frame. */
const refKeys = new Map<string, Map<string, string>>();
let refKeysHeld = 0;
/** Past this many the keys made are let go, so ids that come and go do not pile up. */
const REF_KEYS_HELD = 100_000;

/** One string key for a machine and an id: a JSON pair, so no separator can be forged by an id. */
export function refKey(machineId: string, id: string): string {
  let ids = refKeys.get(machineId);
  let key = ids?.get(id);
  if (key !== undefined) return key;
  if (refKeysHeld >= REF_KEYS_HELD) {
    refKeys.clear();
    refKeysHeld = 0;
    ids = undefined;
  }
  if (ids === undefined) refKeys.set(machineId, (ids = new Map()));
  key = JSON.stringify([machineId, id]);
  ids.set(id, key);
  refKeysHeld += 1;
  return key;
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
