// The per-machine operations the sidebar's bundles are made of, each gated by that machine's
// connection, its identity and the scopes its hello grants.

import type { BabysitApi } from '../babysit/babysitting';
import { readLimits } from '../babysit/watch';
import { hasDaemonFeature, type DaemonInfo } from '../core/hello';
import { NO_LONGER_SNOOZABLE, type ScheduleApi } from '../schedules/schedule';
import type { SidebarHandoff } from '../handoff/handoff';
import { snoozeSession, supportsSnooze } from '../sessions/settle';
import { tabLookup } from '../ui/sessionActions/SessionActions';
import { hasScope } from '../core/trust';
import type { MachineIds } from '../machines/identities';
import { trustedHello } from '../machines/identities';
import { poolRequests, type ConnectionPool } from '../machines/pool';
import { machineRequests } from './appTrees';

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

/** Requests to the machine: the facade's own, any other machine's pinned to its verified hello. */
export function requestsOf(deps: RowActionDeps, machineId: string) {
  return machineId === deps.facadeId
    ? poolRequests(deps.pool, machineId)
    : machineRequests(deps.pool, deps.ids, machineId);
}

/** One machine's babysit operations, kept while its limits and name stay, so rows see one object. */
const babysitApis = new WeakMap<RowActionDeps, Map<string, { key: string; api: BabysitApi }>>();

/**
 * A machine's babysit operations, only while it is connected, its identity holds and its hello
 * grants "agent"; the same object while its limits and name stay. Requests go out as the row
 * actions' do, and a failure lands on the machine's error line.
 */
export function machineBabysit(machineId: string, deps: RowActionDeps): BabysitApi | null {
  const { pool } = deps;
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
  const requests = () => requestsOf(deps, machineId);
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
  const { pool } = deps;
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
  const requests = () => requestsOf(deps, machineId);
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
  const { pool } = deps;
  const connected = pool.getSnapshot()[machineId]?.conn === 'connected';
  if (!connected || rowHello(deps, machineId) === null) return null;
  let kept = handoffApis.get(deps);
  if (kept === undefined) {
    kept = new Map();
    handoffApis.set(deps, kept);
  }
  const held = kept.get(machineId);
  if (held !== undefined) return held;
  const requests = () => requestsOf(deps, machineId);
  const api: SidebarHandoff = {
    request: (type, params) => requests().request(type, params),
    noteError: (message) => pool.noteError(machineId, message),
  };
  kept.set(machineId, api);
  return api;
}
