// One merged view of every listed machine's workspace tree, read by every list of sessions:
// which machine's tree may be shown at all (admission), how reachable each machine is, how the
// workspaces of several machines group into projects, and when a row names its machine.

import { refKey } from '../../core/stateTree';
import type { ConnState } from '../../core/reconnectingSocket';
import type { SessionRef, Tab, Workspace } from '../../core/types/machineState';
import { notConnected } from '../../machines/fleetWords';
import { relativeLastSeen } from '../../machines/seen';
import { projectIdOf } from '../../workspaces/projects';
import { parseCardQueues, type CardQueue } from '../../queues/queue';

export type Reach = 'live' | 'dropped' | 'pending' | 'never';

export interface MachineMeta {
  conn: ConnState;
  lastConnectedAt: number | null;
  /** The daemon machine_id of the hello the held tree arrived under. */
  treeMachineId?: string;
  /** False while a connected machine's first state frame has not arrived. */
  treeLoaded?: boolean;
  /** A connect attempt already failed in this run. */
  failedAttempt?: boolean;
}

export interface MachineSlice {
  machineId: string;
  machineName: string;
  reach: Reach;
  lastConnectedAt: number | null;
  loading?: boolean;
  /** The admitted tree without the system workspace, or empty. */
  workspaces: Workspace[];
  settings?: unknown;
  /** The admitted machine's queues; undefined on a daemon without them. */
  cardQueues?: CardQueue[] | null;
  catalog?: unknown;
}

export interface ProjectMember {
  machineId: string;
  machineName: string;
  workspace: Workspace;
  reach: Reach;
  lastConnectedAt: number | null;
  /** The machine's name, when the row must show it. */
  chip?: string;
}

export interface ProjectGroup {
  /** Unique: a JSON array text naming how the group was formed. */
  key: string;
  name: string;
  members: ProjectMember[];
  spansMachines: boolean;
  /** Joined by a repository origin (a group joined by name alone is a guess). */
  byOrigin: boolean;
  projectId?: string;
}

export interface TreeInput {
  machines: readonly { id: string; name: string }[];
  trees: Readonly<Record<string, readonly Workspace[]>>;
  meta: Readonly<Record<string, MachineMeta>>;
  /** The daemon machine id confirmed for each client machine id. */
  confirmedIds: Readonly<Record<string, string>>;
  facadeId: string;
  settings?: Readonly<Record<string, unknown>>;
  cardQueues?: Readonly<Record<string, unknown>>;
  catalog?: Readonly<Record<string, unknown>>;
}

function own<T>(map: Readonly<Record<string, T>> | undefined, key: string): T | undefined {
  return map !== undefined && Object.hasOwn(map, key) ? map[key] : undefined;
}

export function reachOf(
  conn: ConnState,
  lastConnectedAt: number | null,
  failedAttempt?: boolean,
): Reach {
  if (conn === 'connected') return 'live';
  if (lastConnectedAt !== null) return 'dropped';
  return conn === 'connecting' && failedAttempt !== true ? 'pending' : 'never';
}

/** A row names its machine only with several machines listed, when its group spans machines or
 *  its machine is not live. */
export function chipFor(
  spansMachines: boolean,
  reach: Reach,
  name: string,
  machineCount: number,
): string | undefined {
  if (machineCount <= 1) return undefined;
  return spansMachines || reach !== 'live' ? name : undefined;
}

export function droppedLine(lastConnectedAt: number, now: number): string {
  return `last connected ${relativeLastSeen(lastConnectedAt, now)}`;
}

/**
 * The machines whose trees may be shown. The facade always is, and claims its confirmed id;
 * every other machine in list order needs a confirmed id nobody claimed before it (a clash goes
 * by list order, whichever is connected), and a held tree that arrived under that same id.
 */
export function admittedIds(input: TreeInput): string[] {
  const claimed = new Set<string>();
  const out = [input.facadeId];
  const facadeConfirmed = own(input.confirmedIds, input.facadeId);
  if (facadeConfirmed !== undefined) claimed.add(facadeConfirmed);
  for (const { id } of input.machines) {
    if (id === input.facadeId) continue;
    const confirmed = own(input.confirmedIds, id);
    if (confirmed === undefined || claimed.has(confirmed)) continue;
    claimed.add(confirmed);
    if (own(input.meta, id)?.treeMachineId === confirmed) out.push(id);
  }
  return out;
}

export function listedWorkspace(workspace: Workspace): boolean {
  return workspace.system !== true;
}

/** A tree without its system workspace (its "Machine tasks" are never offered for a session). */
export function listedWorkspaces(workspaces: readonly Workspace[]): Workspace[] {
  return workspaces.filter(listedWorkspace);
}

export function machineSlices(input: TreeInput): MachineSlice[] {
  const admitted = new Set(admittedIds(input));
  const facade = input.machines.find((m) => m.id === input.facadeId) ?? {
    id: input.facadeId,
    name: input.facadeId,
  };
  const ordered = [facade, ...input.machines.filter((m) => m.id !== input.facadeId)];
  return ordered.map(({ id, name }) => {
    const meta = own(input.meta, id) ?? { conn: 'connecting' as const, lastConnectedAt: null };
    const tree = own(input.trees, id) ?? [];
    let reach = reachOf(meta.conn, meta.lastConnectedAt, meta.failedAttempt);
    // A facade that holds rows dims them rather than letting them vanish.
    if (id === input.facadeId && reach !== 'live' && reach !== 'dropped' && tree.length > 0)
      reach = 'dropped';
    const shown = admitted.has(id) && (reach === 'live' || reach === 'dropped');
    const slice: MachineSlice = {
      machineId: id,
      machineName: name,
      reach,
      lastConnectedAt: meta.lastConnectedAt,
      workspaces: shown ? listedWorkspaces(tree) : [],
      settings: shown ? (own(input.settings, id) ?? null) : null,
      cardQueues: shown ? (parseCardQueues(own(input.cardQueues, id)) ?? null) : null,
      catalog: shown ? (own(input.catalog, id) ?? null) : null,
    };
    if (reach === 'pending' || (reach === 'live' && meta.treeLoaded === false))
      slice.loading = true;
    return slice;
  });
}

function sameItems<T>(a: readonly T[], b: readonly T[]): boolean {
  return a === b || (a.length === b.length && a.every((x, i) => x === b[i]));
}

/** Equal slices: every field the same object (the workspace lists item by item). */
function sameSlice(a: MachineSlice, b: MachineSlice): boolean {
  const keys = Object.keys(a) as (keyof MachineSlice)[];
  if (keys.length !== Object.keys(b).length) return false;
  return keys.every((key) =>
    key === 'workspaces' ? sameItems(a.workspaces, b.workspaces) : Object.is(a[key], b[key]),
  );
}

/**
 * `next` with every slice equal to the one `previous` held for its machine replaced by that one,
 * and `previous` itself when nothing changed: a frame of one machine leaves every other
 * machine's slice (and its workspace list) the same object, so what is drawn from it can be kept.
 */
export function keepUnchangedSlices(
  previous: readonly MachineSlice[],
  next: MachineSlice[],
): MachineSlice[] {
  const before = new Map(previous.map((slice) => [slice.machineId, slice]));
  const kept = next.map((slice) => {
    const old = before.get(slice.machineId);
    return old !== undefined && sameSlice(old, slice) ? old : slice;
  });
  return sameItems(previous, kept) ? (previous as MachineSlice[]) : kept;
}

export function startupProgress(
  slices: readonly MachineSlice[],
): { total: number; settled: number } | null {
  const settled = slices.filter((s) => s.loading !== true).length;
  return settled === slices.length ? null : { total: slices.length, settled };
}

export function startupLabel(progress: { total: number; settled: number }): string {
  return progress.total <= 1
    ? 'Loading workspaces'
    : `Loading workspaces · ${progress.settled} of ${progress.total} machines`;
}

const collator = new Intl.Collator('sv', { numeric: true, sensitivity: 'accent' });
const byCodeUnits = (a: string, b: string): number => (a < b ? -1 : a > b ? 1 : 0);

/** The workspace's origin trimmed and in lower case; null when empty, so it never joins by origin. */
export function originKey(workspace: Workspace): string | null {
  const origin = workspace.origin?.trim().toLowerCase() ?? '';
  return origin === '' ? null : origin;
}

/** The last non-empty "/"-separated segment of an origin, or the origin itself. */
export function repoName(origin: string): string {
  const parts = origin.split('/').filter((p) => p !== '');
  return parts[parts.length - 1] ?? origin;
}

/** What a project of these workspaces is called: their one name, else the first's repository. */
export function projectName(workspaces: readonly Workspace[]): string {
  const first = workspaces[0];
  if (first === undefined) return '';
  if (workspaces.every((w) => w.name === first.name)) return first.name;
  const origin = first.origin?.trim() ?? '';
  return origin === '' ? first.name : repoName(origin);
}

/** Groups the workspaces of every slice into projects, sorted by name the Swedish way. */
export function groupProjects(slices: readonly MachineSlice[]): ProjectGroup[] {
  const groups = new Map<string, { members: ProjectMember[]; projectId?: string }>();
  for (const slice of slices) {
    const nameCount = new Map<string, number>();
    for (const ws of slice.workspaces)
      if (projectIdOf(ws) === null && originKey(ws) === null)
        nameCount.set(ws.name, (nameCount.get(ws.name) ?? 0) + 1);
    for (const ws of slice.workspaces) {
      const projectId = projectIdOf(ws);
      const origin = originKey(ws);
      const own = JSON.stringify(['ws', slice.machineId, ws.id]);
      let key =
        projectId !== null
          ? JSON.stringify(['project', projectId])
          : origin !== null
            ? JSON.stringify(['origin', origin])
            : (nameCount.get(ws.name) ?? 0) >= 2
              ? own
              : JSON.stringify(['name', ws.name]);
      const wanted = groups.get(key);
      if (wanted?.members.some((m) => m.machineId === slice.machineId) === true) key = own;
      let group = groups.get(key);
      if (group === undefined) {
        group = key === own || projectId === null ? { members: [] } : { members: [], projectId };
        groups.set(key, group);
      }
      group.members.push({
        machineId: slice.machineId,
        machineName: slice.machineName,
        workspace: ws,
        reach: slice.reach,
        lastConnectedAt: slice.lastConnectedAt,
      });
    }
  }
  const out: ProjectGroup[] = [];
  for (const [key, { members, projectId }] of groups) {
    const first = members[0];
    if (first === undefined) continue;
    const spansMachines = new Set(members.map((m) => m.machineId)).size > 1;
    const name = projectName(members.map((m) => m.workspace));
    for (const m of members) {
      const chip = chipFor(spansMachines, m.reach, m.machineName, slices.length);
      if (chip !== undefined) m.chip = chip;
    }
    const group: ProjectGroup = {
      key,
      name,
      members,
      spansMachines,
      byOrigin: key.startsWith('["origin"'),
    };
    if (projectId !== undefined) group.projectId = projectId;
    out.push(group);
  }
  return keptGroups(out);
}

function sameMember(a: ProjectMember, b: ProjectMember): boolean {
  return (
    a.machineId === b.machineId &&
    a.machineName === b.machineName &&
    a.workspace === b.workspace &&
    a.reach === b.reach &&
    a.lastConnectedAt === b.lastConnectedAt &&
    a.chip === b.chip
  );
}

function sameGroup(a: ProjectGroup, b: ProjectGroup): boolean {
  return (
    a.key === b.key &&
    a.name === b.name &&
    a.spansMachines === b.spansMachines &&
    a.byOrigin === b.byOrigin &&
    a.projectId === b.projectId &&
    a.members.length === b.members.length &&
    a.members.every((m, i) => sameMember(m, b.members[i]!))
  );
}

/** The groups last made, by key, and the last sorted list. */
let lastByKey = new Map<string, ProjectGroup>();
let lastSorted: readonly ProjectGroup[] = [];

/**
 * The groups sorted, each the very object made last time when it reads the same: a frame of one
 * machine leaves the other machines' groups as they were, so what is drawn from a group can be
 * kept. The order is kept too while every group keeps its key and name.
 */
function keptGroups(made: ProjectGroup[]): ProjectGroup[] {
  const groups = made.map((group) => {
    const last = lastByKey.get(group.key);
    return last !== undefined && sameGroup(last, group) ? last : group;
  });
  const byKey = new Map(groups.map((g) => [g.key, g]));
  let sorted: ProjectGroup[] | null = null;
  if (lastSorted.length === groups.length) {
    sorted = [];
    for (const last of lastSorted) {
      const group = byKey.get(last.key);
      if (group === undefined || group.name !== last.name) {
        sorted = null;
        break;
      }
      sorted.push(group);
    }
  }
  sorted ??= groups.sort((a, b) => collator.compare(a.name, b.name) || byCodeUnits(a.key, b.key));
  lastByKey = byKey;
  lastSorted = [...sorted];
  return sorted;
}

/** The first member that is live and writable here, or -1. */
export function leadIndex(
  members: readonly ProjectMember[],
  canWrite: (member: ProjectMember) => boolean,
): number {
  return members.findIndex((m) => m.reach === 'live' && canWrite(m));
}

/** The machine-and-workspace keys of every member of a group that spans machines. */
export function spanningKeys(groups: readonly ProjectGroup[]): Set<string> {
  const keys = new Set<string>();
  for (const g of groups)
    if (g.spansMachines) for (const m of g.members) keys.add(refKey(m.machineId, m.workspace.id));
  return keys;
}

/** The names of the machines that never answered in this run. */
export function quietMachines(slices: readonly MachineSlice[]): string[] {
  return slices.filter((s) => s.reach === 'never').map((s) => s.machineName);
}

// --- Lookups that keep every id next to its machine ---

/** That machine's slice of the merged tree. */
export function sliceOf(
  slices: readonly MachineSlice[],
  machineId: string,
): MachineSlice | undefined {
  return slices.find((s) => s.machineId === machineId);
}

/** The reference of a tab on that machine, with the workspace holding it there; none else. */
export function refOn(
  slices: readonly MachineSlice[],
  machineId: string,
  tabId: string | null | undefined,
): SessionRef | null {
  if (tabId === null || tabId === undefined) return null;
  const workspace = sliceOf(slices, machineId)?.workspaces.find((w) =>
    w.tabs.some((t) => t.id === tabId),
  );
  return workspace === undefined ? null : { machineId, workspaceId: workspace.id, tabId };
}

/** The tab a reference names, read from its own machine's slice and no other. */
export function tabAt(slices: readonly MachineSlice[], ref: SessionRef): Tab | null {
  const workspace = sliceOf(slices, ref.machineId)?.workspaces.find(
    (w) => w.id === ref.workspaceId,
  );
  return workspace?.tabs.find((t) => t.id === ref.tabId) ?? null;
}

/** Both present and the same machine, workspace and tab. */
export function sameSession(
  a: SessionRef | null | undefined,
  b: SessionRef | null | undefined,
): boolean {
  return (
    a !== null &&
    a !== undefined &&
    b !== null &&
    b !== undefined &&
    a.machineId === b.machineId &&
    a.workspaceId === b.workspaceId &&
    a.tabId === b.tabId
  );
}

/** What a machine that never answered shows instead of rows. */
export function quietLine(name: string): string {
  return `${notConnected(name)}; its sessions show when it is.`;
}
