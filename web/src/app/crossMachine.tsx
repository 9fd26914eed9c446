// The wiring of reads agents carry across machines: every pooled connection's relay asks go to
// one relay, which reaches the target live first (a verified pooled connection) or over a peek
// placed the way the machines list places one, and answers on the connection that asked. The id
// learner gives each listed machine this client has no id for one quiet hello, once a launch.

import { useEffect, useMemo, useRef, useState } from 'react';
import { recordDiagnostic } from '../core/diagnostics';
import type { SocketDeps } from '../core/reconnectingSocket';
import type { MachinesApi } from '../hooks/useMachines';
import { ReadRelay, type RelayDeps } from '../machines/crossMachine';
import { RemoteCards, type RemoteCardDeps } from '../machines/remoteCards';
import { useToasts } from '../ui/kit/toast';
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

export function useCrossMachine(input: CrossMachineInput): RemoteCards {
  const { api, identities, reports, sockets } = input;
  const placement = usePlacement(api, sockets);
  const toasts = useToasts();
  const seen = { api, identities, reports, sockets, placement, toasts };
  const [wired] = useState(() => {
    // Read when a call comes, never during a render.
    const latest = { current: seen };
    const see = (next: typeof seen) => {
      latest.current = next;
    };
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
    // Live first: a verified pooled connection, else a placed peek.
    const peek = liveFirst(
      reachFinder(
        () => latest.current.api.pool,
        () => latest.current.identities.ids,
      ),
      placed,
    );
    const targets = () => {
      const now = latest.current;
      return {
        machines: now.api.machines,
        machineIds: now.identities.ids,
        unconfirmed: now.identities.unconfirmed,
        accepted: (asker: string | undefined) => now.reports.accepted(asker),
        allowed: (asker: string | undefined) => now.reports.allowed(asker),
        peek,
        setTimer: (callback: () => void, ms: number) => window.setTimeout(callback, ms),
        clearTimer: (handle: number) => window.clearTimeout(handle),
      };
    };
    const relay = new ReadRelay((): RelayDeps => ({
      ...targets(),
      diagnostic: (code) =>
        recordDiagnostic(code === 'unhandled' ? 'promise' : 'control', code, {
          stage: 'request',
        }),
    }));
    const cards = new RemoteCards((): RemoteCardDeps => ({
      ...targets(),
      pin: (machineId) => latest.current.api.pool.pinRequester(machineId),
      helloOf: (machineId) => {
        const now = latest.current;
        return now.api.pool.clientFor(machineId)?.daemonInfo ?? null;
      },
      toast: (title) => latest.current.toasts.push({ title }),
      diagnostic: (error) => recordDiagnostic('promise', 'unhandled', { error, stage: 'request' }),
    }));
    return { relay, cards, see };
  });
  useEffect(() => {
    wired.see({ api, identities, reports, sockets, placement, toasts });
  });
  const { pool } = api;
  useEffect(
    () =>
      pool.onRelayRequested((machineId, event, requester) => {
        void wired.relay.handle(event, {
          live: () => requester.live(),
          machineId,
          respond: (answer) => requester.request('plugins.relay.respond', { ...answer }),
        });
      }),
    [pool, wired],
  );
  // A card left unreachable asks again when the list, the ids, a connection or a report moved.
  const { machines, connections } = api;
  useEffect(() => {
    wired.cards.changed();
  }, [wired, machines, identities.ids, connections, reports]);
  return wired.cards;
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
