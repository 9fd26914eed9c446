// The trees the shell shows and the machines it may act on: every machine's tree by client id,
// kept by identity through other machines' frames; what the merged tree needs to know of each
// connection; and requests that reach one machine's verified daemon or refuse before anything is
// sent, never queuing for whatever daemon answers next.

import type { DaemonInfo } from '../core/hello';
import { sameJson } from '../core/shape';
import type { ConnState } from '../core/reconnectingSocket';
import type { RequestType } from '../core/protocol';
import type { Trees, Workspace } from '../core/types/machineState';
import type { MachineIds } from '../machines/identities';
import { machineIdOf, trustedHello, type LiveSource } from '../machines/identities';
import {
  pinnedRequests,
  refusingRequests,
  type ConnectionPool,
  type MachineConnection,
  type MachineRequests,
} from '../machines/pool';
import type { MachineMeta } from '../ui/sidebar/machineTree';

export const MACHINE_NOT_CONNECTED =
  'That machine is not connected right now, so nothing was sent.';

function sameTree(a: readonly Workspace[], b: readonly Workspace[]): boolean {
  // Trees of different lengths differ: no need to compare thousands of workspaces to see it.
  // A frame keeps the workspaces it did not change, so only the others are compared.
  return a === b || (a.length === b.length && a.every((w, i) => w === b[i] || sameJson(w, b[i])));
}

/**
 * The next trees with every machine whose tree did not change keeping its previous array; when
 * none changed and the machines are the same, the previous object itself.
 */
export function shareTrees(prev: Trees | null, next: Trees): Trees {
  if (prev === null) return next;
  const out: Record<string, Workspace[]> = {};
  let same = Object.keys(prev).length === Object.keys(next).length;
  for (const [id, tree] of Object.entries(next)) {
    const before = Object.hasOwn(prev, id) ? prev[id] : undefined;
    if (before !== undefined && sameTree(before, tree)) {
      out[id] = before;
    } else {
      out[id] = tree;
      same = false;
    }
  }
  return same ? prev : out;
}

/** Every pooled machine's tree, and the facade's under its id; an id is never a property name. */
export function rawTrees(
  connections: Readonly<Record<string, Pick<MachineConnection, 'state'>>>,
  facadeId: string,
  facadeWorkspaces?: Workspace[],
): Trees {
  const pairs: [string, Workspace[]][] = Object.entries(connections).map(([id, entry]) => [
    id,
    entry.state.workspaces,
  ]);
  if (facadeWorkspaces !== undefined) pairs.push([facadeId, facadeWorkspaces]);
  return Object.fromEntries(pairs);
}

/** What the merged tree reads of one connection. */
export function sidebarMeta(
  entry: Pick<
    MachineConnection,
    'conn' | 'lastConnectedAt' | 'daemon' | 'stateDaemon' | 'retry' | 'lastError' | 'connectError'
  >,
): MachineMeta {
  const treeId = entry.stateDaemon?.machineId;
  const liveId = entry.daemon?.machineId;
  const meta: MachineMeta = {
    conn: entry.conn,
    lastConnectedAt: entry.lastConnectedAt,
    treeLoaded: entry.stateDaemon !== null,
    failedAttempt:
      (entry.retry?.attempt ?? 0) > 0 || entry.lastError !== null || entry.connectError !== null,
  };
  // Between a new daemon's hello and its first state frame, the old tree is not the new daemon's.
  if (treeId !== undefined && (entry.daemon === null || liveId === treeId))
    meta.treeMachineId = treeId;
  return meta;
}

/** The trees with every machine that is not admitted emptied; the same object when all are. */
export function admittedTrees(trees: Trees, admitted: readonly string[]): Trees {
  const ids = Object.keys(trees);
  if (ids.every((id) => admitted.includes(id))) return trees;
  return Object.fromEntries(ids.map((id) => [id, admitted.includes(id) ? (trees[id] ?? []) : []]));
}

/** A confirmed id exists, the live hello names it, and the hello the tree came under names it. */
export function identityHolds(
  confirmed: string | null | undefined,
  live: Pick<DaemonInfo, 'machineId'> | null | undefined,
  tree: Pick<DaemonInfo, 'machineId'> | null | undefined,
): boolean {
  return (
    typeof confirmed === 'string' &&
    confirmed !== '' &&
    live?.machineId === confirmed &&
    tree?.machineId === confirmed
  );
}

/** "connected" reads "connecting" while the machine's identity does not hold. */
export function verifiedConn(conn: ConnState, identityOk: boolean): ConnState {
  return conn === 'connected' && !identityOk ? 'connecting' : conn;
}

/**
 * Requests pinned to the connection whose hello is `checked`, taken only while the pool's client
 * for the machine still holds that very hello; otherwise requests that refuse at once.
 */
export function checkedRequests(
  pool: Pick<ConnectionPool, 'clientFor' | 'pinRequester'>,
  machineId: string,
  checked: DaemonInfo | null,
): MachineRequests {
  if (checked === null || pool.clientFor(machineId)?.daemonInfo !== checked)
    return refusingRequests(machineId);
  const pinned = pool.pinRequester(machineId);
  if (pinned === null) return refusingRequests(machineId);
  return pinnedRequests(pinned);
}

/** The verified requests of a machine other than the facade, or refusing ones. */
export function machineRequests(
  pool: LiveSource & Pick<ConnectionPool, 'clientFor' | 'pinRequester'>,
  ids: MachineIds,
  machineId: string,
): MachineRequests {
  return checkedRequests(pool, machineId, trustedHello(pool, ids, machineId));
}

export interface SendDeps {
  facadeId: string;
  facadeRequest(type: RequestType, params: Record<string, unknown>): Promise<unknown>;
  pool: LiveSource & Pick<ConnectionPool, 'clientFor' | 'pinRequester'>;
  ids: MachineIds;
}

/**
 * One request to a machine: the facade's own for the facade; for another machine, its live
 * connection whose hello is the trusted one, else refused before anything is sent.
 */
export function sendToMachine(
  deps: SendDeps,
  id: string,
  type: RequestType,
  params: Record<string, unknown> = {},
): Promise<unknown> {
  if (id === deps.facadeId) return deps.facadeRequest(type, params);
  const hello = trustedHello(deps.pool, deps.ids, id);
  if (hello === null || machineIdOf(deps.ids, id) === null)
    return Promise.reject(new Error(MACHINE_NOT_CONNECTED));
  const pinned = checkedRequests(deps.pool, id, hello);
  return pinned.request(type, params);
}
