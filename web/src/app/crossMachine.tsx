// The wiring of reads agents carry across machines: every pooled connection's relay asks go to
// one relay, which reaches the target live first (a verified pooled connection) or over a peek
// placed the way the machines list places one, and answers on the connection that asked. The id
// learner gives each listed machine this client has no id for one quiet hello, once a launch.

import { useEffect, useMemo, useRef } from 'react';
import { recordDiagnostic } from '../core/diagnostics';
import type { SocketDeps } from '../core/reconnectingSocket';
import type { MachinesApi } from '../hooks/useMachines';
import { ReadRelay, type RelayDeps } from '../machines/crossMachine';
import {
  ABORTED,
  liveFirst,
  reachFinder,
  trustedHello,
  type MachineIdsApi,
  type MachineRun,
  type PeekFunction,
} from '../machines/identities';
import type { ReportsView } from '../machines/machinesReport';
import { peekDaemon, withPeekConnection } from '../machines/peek';
import type { Machine } from '../machines/records';
import { browserRefreshDeps, peekTarget } from '../machines/refresh';
import { rememberSeenDaemon } from '../machines/seen';
import { detectTransport } from '../machines/transport';

export interface CrossMachineInput {
  api: MachinesApi;
  identities: MachineIdsApi;
  reports: ReportsView;
  sockets: SocketDeps;
}

/** Where a peek to a listed machine goes, placed afresh for every peek. */
function usePlacement(api: MachinesApi, sockets: SocketDeps) {
  const { peekBase } = api;
  return useMemo(
    () => browserRefreshDeps(peekBase, detectTransport(), sockets),
    [peekBase, sockets],
  );
}

export function useCrossMachine(input: CrossMachineInput): void {
  const { api, identities, reports, sockets } = input;
  const placement = usePlacement(api, sockets);
  const latest = useRef({ api, identities, reports, sockets, placement });
  useEffect(() => {
    latest.current = { api, identities, reports, sockets, placement };
  });
  const { pool } = api;
  useEffect(() => {
    const placed: PeekFunction = async <T,>(
      target: { id: string },
      run: MachineRun<T>,
      signal?: AbortSignal,
    ) => {
      const now = latest.current;
      const machine = now.api.machines.find((m: Machine) => m.id === target.id);
      if (machine === undefined) throw new Error('unreachable');
      const where = await peekTarget(machine, now.placement);
      if ('reason' in where) throw new Error(where.reason);
      if (signal?.aborted) throw new Error(ABORTED);
      return withPeekConnection(where.url, run, now.sockets, signal);
    };
    const relay = new ReadRelay((): RelayDeps => {
      const now = latest.current;
      return {
        machines: now.api.machines,
        machineIds: now.identities.ids,
        unconfirmed: now.identities.unconfirmed,
        accepted: (asker) => now.reports.accepted(asker),
        allowed: (asker) => now.reports.allowed(asker),
        peek: liveFirst(
          reachFinder(
            () => latest.current.api.pool,
            () => latest.current.identities.ids,
          ),
          placed,
        ),
        diagnostic: (code) =>
          recordDiagnostic(code === 'unhandled' ? 'promise' : 'control', code, {
            stage: 'request',
          }),
        setTimer: (callback, ms) => window.setTimeout(callback, ms),
        clearTimer: (handle) => window.clearTimeout(handle),
      };
    });
    return pool.onRelayRequested((machineId, event, requester) => {
      void relay.handle(event, {
        live: () => requester.live(),
        machineId,
        respond: (answer) => requester.request('plugins.relay.respond', { ...answer }),
      });
    });
  }, [pool]);
}

/**
 * Once the active connection is up, each other listed machine with no trusted id and no pooled
 * hello gets one quiet hello, only to learn its id; one that did not answer waits for the next
 * launch.
 */
export function MachineIdLearner(props: CrossMachineInput & { liveUp: boolean }) {
  const { api, identities, sockets, liveUp } = props;
  const placement = usePlacement(api, sockets);
  const asked = useRef(new Set<string>());
  const { learn, ids } = identities;
  useEffect(() => {
    if (!liveUp) return;
    for (const machine of api.machines) {
      if (machine.id === api.facadeId || Object.hasOwn(ids, machine.id)) continue;
      if (asked.current.has(machine.id)) continue;
      if (api.connections[machine.id]?.daemon != null) continue;
      if (trustedHello(api.pool, ids, machine.id) !== null) continue;
      asked.current.add(machine.id);
      void (async () => {
        const where = await peekTarget(machine, placement);
        if ('reason' in where) return;
        const result = await peekDaemon(where.url, sockets);
        if (!result.ok) return;
        learn(machine.id, result.info);
        rememberSeenDaemon(machine.id, result.info.build, Date.now());
      })();
    }
  }, [liveUp, api, ids, learn, placement, sockets]);
  return null;
}
