// Each machine's card queues as the sidebar's rows take them: the queues of its admitted tree, its
// catalog, and a requester only while it is connected with a hello this device trusts.

import type { Catalog } from '../agent/catalog';
import { hasScope } from '../core/trust';
import type { CardQueue, QueueRequester } from '../queues/queue';
import { poolRequests } from '../machines/pool';
import type { QueueSource } from '../ui/sidebar/queueRows';
import { machineRequests } from './appTrees';
import { rowHello, type RowActionDeps } from './buildSidebarProps';

const requesters = new WeakMap<RowActionDeps, Map<string, QueueRequester>>();

function requesterOf(deps: RowActionDeps, machineId: string): QueueRequester {
  let kept = requesters.get(deps);
  if (kept === undefined) requesters.set(deps, (kept = new Map()));
  let request = kept.get(machineId);
  if (request === undefined) {
    const { pool, ids, facadeId } = deps;
    request = (type, params) =>
      (machineId === facadeId
        ? poolRequests(pool, machineId)
        : machineRequests(pool, ids, machineId)
      ).request(type, params);
    kept.set(machineId, request);
  }
  return request;
}

/** Each machine's last source, handed out again while nothing in it changed. */
const sources = new WeakMap<RowActionDeps, Map<string, QueueSource>>();

const sameSource = (a: QueueSource, b: QueueSource) =>
  a.queues === b.queues &&
  a.request === b.request &&
  a.catalog === b.catalog &&
  a.canDrive === b.canDrive;

/**
 * Nothing on a daemon without queues (or a machine not shown); else its queues and means, the
 * same object while they stay the same, so that a frame of another machine leaves its rows as
 * they are.
 */
export function machineQueues(
  deps: RowActionDeps,
  machineId: string,
  queues: CardQueue[] | null | undefined,
  catalog: unknown,
): QueueSource | undefined {
  if (queues === null || queues === undefined) return undefined;
  const hello = rowHello(deps, machineId);
  const connected = deps.pool.getSnapshot()[machineId]?.conn === 'connected';
  const live = connected && hello !== null;
  const next: QueueSource = {
    queues,
    request: live ? requesterOf(deps, machineId) : null,
    catalog:
      typeof catalog === 'object' && catalog !== null && !Array.isArray(catalog)
        ? (catalog as Catalog)
        : null,
    canDrive: live && hasScope(hello, 'agent'),
  };
  let kept = sources.get(deps);
  if (kept === undefined) sources.set(deps, (kept = new Map()));
  const before = kept.get(machineId);
  if (before !== undefined && sameSource(before, next)) return before;
  kept.set(machineId, next);
  return next;
}
