// What the page keeps about its machines beside their connections: each daemon's identity, the
// names and builds learnt from trusted hellos and trees, the machines report every connection
// gets, when each machine was last heard from, and the control latency of the machine in view.

import { useEffect, useMemo, useRef } from 'react';
import type { DaemonInfo } from '../core/hello';
import type { MachinesApi } from '../hooks/useMachines';
import {
  trustedHello,
  useMachineIds,
  type MachineIds,
  type MachineIdsApi,
  type UnconfirmedIdentity,
} from '../machines/identities';
import { useMachinesReports, type ReportsView } from '../machines/machinesReport';
import { checkedRequests } from './appTrees';
import { poolRequests } from '../machines/pool';
import type { MachineConnState } from '../machines/records';
import {
  rememberSeenDaemon,
  useControlLatency,
  useLastSeen,
  type LastSeenMap,
  type LatencySnapshot,
} from '../machines/seen';

export interface MachineFacts {
  /**
   * The page's one identity store. Whatever else needs the trusted ids or confirms a change reads
   * this one: a second store would learn and confirm apart from it and write over its records.
   */
  identities: MachineIdsApi;
  unconfirmed: Readonly<Record<string, UnconfirmedIdentity>>;
  lastSeen: LastSeenMap;
  /** What each connection last accepted and whether its machine allows cross-machine reach. */
  reports: ReportsView;
}

/**
 * Names and seen daemons from each trusted pooled hello, once per hello, and the name a trusted
 * connection's tree carries (without a default flag: the hello's stands).
 */
export function useHelloLearning(api: MachinesApi, ids: MachineIds): void {
  const heard = useRef(new Map<string, DaemonInfo>());
  const treeNames = useRef(new Map<string, string>());
  const { pool, connections, rememberName } = api;
  useEffect(() => {
    for (const [id, entry] of Object.entries(connections)) {
      const hello = trustedHello(pool, ids, id);
      if (hello === null) continue;
      if (heard.current.get(id) !== hello) {
        heard.current.set(id, hello);
        rememberName(id, hello.machineName ?? '', hello.machineNameIsDefault === true);
        rememberSeenDaemon(id, hello.build, Date.now());
      }
      const treeName = entry.state.machine?.name;
      if (typeof treeName === 'string' && treeNames.current.get(id) !== treeName) {
        treeNames.current.set(id, treeName);
        rememberName(id, treeName, undefined);
      }
    }
  }, [pool, connections, ids, rememberName]);
}

/**
 * The page's machine facts. The identity store comes first: which machines are admitted (and so
 * which one is in view) is read from its ids, so the latency of the machine in view is measured
 * apart, by `useViewLatency`, once the view's machine is known.
 */
export function useMachineFacts(
  api: MachinesApi,
  states: Readonly<Record<string, MachineConnState>>,
): MachineFacts {
  const identities = useMachineIds(api.machines, api.pool);
  useHelloLearning(api, identities.ids);
  const reports = useMachinesReports(
    api.ownNamedMachines,
    identities.ids,
    api.pool,
    api.connections,
    api.facadeId,
  );
  const lastSeen = useLastSeen(states);
  return { identities, unconfirmed: identities.unconfirmed, lastSeen, reports };
}

/**
 * The control latency of the machine in view, or none until measured. The facade is timed over
 * its own connection; any other machine only over the connection whose hello is its verified
 * one, pinned to it, so a ping never lands on a daemon that took its place.
 */
export function useViewLatency(
  api: MachinesApi,
  viewMachineId: string,
  ids: MachineIds,
): LatencySnapshot | null {
  const facade = viewMachineId === api.facadeId;
  const entry = Object.hasOwn(api.connections, viewMachineId)
    ? api.connections[viewMachineId]
    : undefined;
  const hello = facade ? (entry?.daemon ?? null) : trustedHello(api.pool, ids, viewMachineId);
  const quiet = useMemo(() => {
    if (facade) return poolRequests(api.pool, viewMachineId).probe;
    return hello === null ? null : checkedRequests(api.pool, viewMachineId, hello).probe;
  }, [api.pool, viewMachineId, facade, hello]);
  // Measured from the handshake on: a ping queued before the hello would time the hello too.
  const conn = hello !== null && entry !== undefined ? entry.conn : 'connecting';
  return useControlLatency(quiet, conn, viewMachineId);
}
