// What the sidebar is built from: one bundle of row actions per machine, gated by that machine's
// connection, its identity and the scopes its hello grants.

import type { BabysitApi } from '../babysit/babysitting';
import { readLimits } from '../babysit/watch';
import { hasDaemonFeature, type DaemonInfo } from '../core/hello';
import { NO_LONGER_SNOOZABLE, type ScheduleApi } from '../schedules/schedule';
import type { SidebarHandoff } from '../handoff/handoff';
import { snoozeSession, supportsSnooze } from '../sessions/settle';
import { tabLookup } from '../ui/sessionActions/SessionActions';
import { hasScope, scopeDenial } from '../core/trust';
import { errorText, foreignText } from '../core/text';
import type { WorktreeHandlers } from '../ui/sidebar/WorkspaceSection';
import type { MachineIds } from '../machines/identities';
import { trustedHello } from '../machines/identities';
import { poolRequests, type ConnectionPool } from '../machines/pool';
import type { ControlRequester } from '../core/controlRequester';
import { quilletSignedIn } from '../workspaces/quillet';
import { machineRequests } from './appTrees';
import {
  machineRowActions,
  workspaceDelete,
  workspaceRename,
  workspaceUpdate,
  type MachineActions,
  type RowMachineLink,
} from './sessionWiring';

export interface RowActionDeps {
  pool: ConnectionPool;
  facadeId: string;
  /** The confirmed machine ids, against which another machine's hello is held. */
  ids: MachineIds;
}

/**
 * The hello a machine's rows are judged and sent under: the facade's own, another machine's only
 * while its identity holds (null otherwise, and then it is sent nothing).
 */
export function rowHello(deps: RowActionDeps, machineId: string): DaemonInfo | null {
  return machineId === deps.facadeId
    ? (deps.pool.getSnapshot()[machineId]?.daemon ?? null)
    : trustedHello(deps.pool, deps.ids, machineId);
}

/** The hello of a machine whose identity does not hold: it grants nothing. */
export const READ_ONLY_DAEMON: DaemonInfo = Object.freeze({
  name: '',
  protocol: 0,
  build: null,
  scopes: Object.freeze([]) as unknown as string[],
});

/**
 * The hello a machine's rows are judged by. A machine other than the facade whose identity does
 * not hold grants no scope at all: a missing hello would read as full trust.
 */
export function rowScopes(deps: RowActionDeps, machineId: string): DaemonInfo | null {
  const hello = rowHello(deps, machineId);
  return hello === null && machineId !== deps.facadeId ? READ_ONLY_DAEMON : hello;
}

/**
 * One machine's row actions, read when each runs: the facade through its own requests, any other
 * machine through requests pinned to its verified hello. Connected means the connection is up and
 * the identity holds; editing also needs the "workspace" scope.
 */
export function makeRowActions(machineId: string, deps: RowActionDeps): MachineActions {
  const { pool, facadeId, ids } = deps;
  const isFacade = machineId === facadeId;
  const requests = () =>
    isFacade ? poolRequests(pool, machineId) : machineRequests(pool, ids, machineId);
  const connected = () =>
    pool.getSnapshot()[machineId]?.conn === 'connected' &&
    (isFacade || rowHello(deps, machineId) !== null);
  const link: RowMachineLink = {
    machineId,
    connected,
    editDenial: () => scopeDenial(rowHello(deps, machineId), 'workspace'),
    mayDrive: () => hasScope(rowHello(deps, machineId), 'agent'),
    workspaces: () => pool.getSnapshot()[machineId]?.state.workspaces ?? [],
    request: (type, params) => requests().request(type, params),
    fire: (type, params) => requests().fire(type, params),
    noteError: (message) => pool.noteError(machineId, message),
  };
  const actions: MachineActions = {
    rows: machineRowActions(link),
    renameWorkspace: workspaceRename(link),
    updateWorkspace: workspaceUpdate(link),
    deleteWorkspace: workspaceDelete(link, machineId),
  };
  const babysit = machineBabysit(machineId, deps);
  if (babysit !== null) actions.babysit = babysit;
  const entry = pool.getSnapshot()[machineId];
  if (connected()) {
    const request: ControlRequester = (type, params) => requests().request(type, params);
    actions.toolApprovals = { request, machineId, pluginsChanged: entry?.pluginsChanged ?? null };
    actions.loadQuilletProjects = () => request('quillet.projects', {});
  }
  actions.quilletSignedIn = quilletSignedIn(entry?.state.quillet);
  if (connected() && actions.quilletSignedIn)
    actions.refreshQuillet = () => link.fire('quillet.refresh', {});
  const schedule = machineSchedule(machineId, deps);
  if (schedule !== null) actions.schedule = schedule;
  if (connected()) {
    actions.gitRequest = (type, params, options) => requests().request(type, params, options);
    if (link.editDenial() === null) actions.worktrees = worktreeActions(link);
  }
  return actions;
}

/**
 * Keep and Check again of a machine's worktrees, sent while connected without waiting. A refused
 * Keep goes to the machine's error line: ignored, a worktree meant to stay could be cleaned up.
 */
function worktreeActions(link: RowMachineLink): WorktreeHandlers {
  return {
    onKeepWorktree: (workspaceId, worktreeId, keep) => {
      if (!link.connected()) return;
      link
        .request('worktree.keep', { workspace_id: workspaceId, worktree_id: worktreeId, keep })
        .catch((error: unknown) =>
          link.noteError(
            `Could not ${keep ? 'keep' : 'stop keeping'} the worktree: ${foreignText(errorText(error), 300)}`,
          ),
        );
    },
    onCheckWorktree: (workspaceId, worktreeId) => {
      if (!link.connected()) return;
      link
        .request('worktree.cleanup', { workspace_id: workspaceId, worktree_id: worktreeId })
        .catch(() => {});
    },
  };
}

/** One machine's babysit operations, kept while its limits and name stay, so rows see one object. */
const babysitApis = new WeakMap<RowActionDeps, Map<string, { key: string; api: BabysitApi }>>();

/**
 * A machine's babysit operations, only while it is connected, its identity holds and its hello
 * grants "agent"; the same object while its limits and name stay. Requests go out as the row
 * actions' do, and a failure lands on the machine's error line.
 */
export function machineBabysit(machineId: string, deps: RowActionDeps): BabysitApi | null {
  const { pool, facadeId, ids } = deps;
  const hello = rowHello(deps, machineId);
  const connected = pool.getSnapshot()[machineId]?.conn === 'connected';
  if (!connected || hello === null || !hasScope(hello, 'agent')) return null;
  const state = deps.pool.getSnapshot()[machineId]?.state;
  const limits = readLimits(state?.settings);
  const machineName = state?.machine?.name ?? '';
  const key = JSON.stringify([limits, machineName]);
  let kept = babysitApis.get(deps);
  if (kept === undefined) {
    kept = new Map();
    babysitApis.set(deps, kept);
  }
  const held = kept.get(machineId);
  if (held !== undefined && held.key === key) return held.api;
  const requests = () =>
    machineId === facadeId ? poolRequests(pool, machineId) : machineRequests(pool, ids, machineId);
  const api: BabysitApi = {
    request: (type, params) => requests().request(type, params),
    noteError: (message) => pool.noteError(machineId, message),
    limits,
    machineName,
  };
  kept.set(machineId, { key, api });
  return api;
}

/** One machine's schedule operations, kept while its features, scopes and cache setting stay. */
const scheduleApis = new WeakMap<RowActionDeps, Map<string, { key: string; api: ScheduleApi }>>();

/**
 * A machine's schedule operations, only while it is connected, its identity holds and its hello
 * grants "agent"; snoozing also needs "workspace". The features come from its hello, the cache
 * setting from `settings.cache_ttl`. The snooze reads the machine's tree when it runs.
 */
export function machineSchedule(machineId: string, deps: RowActionDeps): ScheduleApi | null {
  const { pool, facadeId, ids } = deps;
  const hello = rowHello(deps, machineId);
  const connected = pool.getSnapshot()[machineId]?.conn === 'connected';
  if (!connected || hello === null || !hasScope(hello, 'agent')) return null;
  const cacheTtl = pool.getSnapshot()[machineId]?.state.settings?.cache_ttl;
  const keepalive = hasDaemonFeature(hello, 'schedule_keepalive');
  const weekdays = hasDaemonFeature(hello, 'schedule_weekdays');
  const scheduleIds = hasDaemonFeature(hello, 'schedule_ids');
  const mayEdit = hasScope(hello, 'workspace');
  const key = JSON.stringify([cacheTtl ?? null, keepalive, weekdays, scheduleIds, mayEdit]);
  let kept = scheduleApis.get(deps);
  if (kept === undefined) {
    kept = new Map();
    scheduleApis.set(deps, kept);
  }
  const held = kept.get(machineId);
  if (held !== undefined && held.key === key) return held.api;
  const requests = () =>
    machineId === facadeId ? poolRequests(pool, machineId) : machineRequests(pool, ids, machineId);
  const noteError = (message: string) => pool.noteError(machineId, message);
  const api: ScheduleApi = {
    request: (type, params) => requests().request(type, params),
    noteError,
    weekdays,
    scheduleIds,
  };
  if (keepalive) api.keepalive = { cacheTtl };
  if (mayEdit)
    api.snooze = async (tabId, until) => {
      const trees = { [machineId]: pool.getSnapshot()[machineId]?.state.workspaces ?? [] };
      const tab = tabLookup(trees, machineId)(tabId);
      if (tab === null || !supportsSnooze(tab)) throw new Error(NO_LONGER_SNOOZABLE);
      const refused: string[] = [];
      await snoozeSession(requests().request, tab, until, (message) => refused.push(message));
      if (refused.length > 0) throw new Error(refused.join('; '));
    };
  kept.set(machineId, { key, api });
  return api;
}

/** One machine's handoff channel, the same object while the machine's requests stay. */
const handoffApis = new WeakMap<RowActionDeps, Map<string, SidebarHandoff>>();

/** A machine's handoff requests, only while it is connected and its identity holds. */
export function machineHandoff(machineId: string, deps: RowActionDeps): SidebarHandoff | null {
  const { pool, facadeId, ids } = deps;
  const connected = pool.getSnapshot()[machineId]?.conn === 'connected';
  if (!connected || rowHello(deps, machineId) === null) return null;
  let kept = handoffApis.get(deps);
  if (kept === undefined) {
    kept = new Map();
    handoffApis.set(deps, kept);
  }
  const held = kept.get(machineId);
  if (held !== undefined) return held;
  const requests = () =>
    machineId === facadeId ? poolRequests(pool, machineId) : machineRequests(pool, ids, machineId);
  const api: SidebarHandoff = {
    request: (type, params) => requests().request(type, params),
    noteError: (message) => pool.noteError(machineId, message),
  };
  kept.set(machineId, api);
  return api;
}
