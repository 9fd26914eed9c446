// The machines list's lookups, built once in the App: every listed machine's state, hello, pinned
// quiet requests, latency and facts, the daemon update runner (mounted here, once), and the daemon
// versions of the sidebar foot.

import { useCallback, useMemo } from 'react';
import type { DaemonInfo } from '../core/hello';
import type { SocketDeps } from '../core/reconnectingSocket';
import { sessionCount } from '../core/stateTree';
import type { ControlRequester } from '../core/types/connection';
import type { MachinesApi } from '../hooks/useMachines';
import { footerDaemons, type FooterDaemons } from '../machines/machineWords';
import { NO_CONNECTION, type MachineConnection } from '../machines/pool';
import type { MachineConnState } from '../machines/records';
import { browserRefreshDeps, useMachineRefresh } from '../machines/refresh';
import { readSeenDaemons, rememberSeenDaemon, type LatencySnapshot } from '../machines/seen';
import { isWindowsDesktopClient } from '../machines/registry';
import { detectTransport, isNativeShell } from '../machines/transport';
import { machineVersions } from '../machines/versionRows';
import type { MachineLookups } from '../ui/machines/lookups';
import { declineThenRemove } from '../workspaces/useFleetEnrol';
import type { MachineFacts } from './machineFacts';

export interface MachineLookupsInput {
  api: MachinesApi;
  states: Readonly<Record<string, MachineConnState>>;
  facts: MachineFacts;
  viewMachineId: string;
  /** The shell's own measurement of the machine in view. */
  viewLatency: LatencySnapshot | null;
  sockets: SocketDeps;
  /** The feed's daemon release; none until the manifest is read. */
  daemonLatest: string | null;
}

export function useMachineLookups(input: MachineLookupsInput): {
  lookups: MachineLookups;
  footer: FooterDaemons;
} {
  const { api, states, facts, viewMachineId, viewLatency, sockets, daemonLatest } = input;
  const { pool, connections, machines, rememberName, peekBase } = api;
  const { identities } = facts;
  const deps = useMemo(
    () => browserRefreshDeps(peekBase, detectTransport(), sockets),
    [peekBase, sockets],
  );
  const { learn } = identities;
  const ids = identities.ids;
  const onSeen = useCallback(
    (id: string, hello: DaemonInfo, at: number) => {
      learn(id, hello);
      rememberSeenDaemon(id, hello.build, at);
      // A name is learnt only from a machine whose identity holds.
      if (hello.machineId !== undefined && ids[id] === hello.machineId)
        rememberName(id, hello.machineName ?? '', hello.machineNameIsDefault === true);
    },
    [learn, ids, rememberName],
  );
  const machineRefresh = useMachineRefresh(machines, onSeen, deps);
  const entryOf = useCallback(
    (id: string): MachineConnection =>
      Object.hasOwn(connections, id) ? (connections[id] ?? NO_CONNECTION) : NO_CONNECTION,
    [connections],
  );
  const install = useMemo(
    () => ({
      api: api.daemonInstall,
      windowsDesktop: isWindowsDesktopClient(isNativeShell()),
    }),
    [api.daemonInstall],
  );
  const lookups = useMemo<MachineLookups>(
    () => ({
      machines,
      states,
      latencyOf: (id) => (id === viewMachineId ? viewLatency : undefined),
      daemonFor: (id) => entryOf(id).daemon,
      probeFor: (id): ControlRequester | null => {
        const pinned = pool.pinRequester(id);
        return pinned === null
          ? null
          : (type, params = {}, options = {}) => pinned.request(type, params, options);
      },
      pluginsChangedOf: (id) => entryOf(id).pluginsChanged,
      onRetry: (id) => pool.retryNow(id),
      canPair: api.canPair,
      onRemove: declineThenRemove((id) => api.remove(id), ids),
      machineRefresh,
      install,
      daemonLatest,
      factsOf: (id) => {
        const entry = entryOf(id);
        return {
          conn: entry.conn,
          retry: entry.retry,
          lastSeen:
            states[id] !== 'connected' && Object.hasOwn(facts.lastSeen, id)
              ? (facts.lastSeen[id] ?? null)
              : null,
          unconfirmed: Object.hasOwn(facts.unconfirmed, id),
          // A failed connect's own words, else what the shell said of a machine in "error".
          connectError:
            entry.connectError ??
            (states[id] === 'error' && Object.hasOwn(api.stateDetails, id)
              ? (api.stateDetails[id] ?? null)
              : null),
          lastError: entry.lastError,
          workspaces: entry.state.workspaces.length,
          sessions: sessionCount(entry.state),
        };
      },
    }),
    [
      machines,
      states,
      viewMachineId,
      viewLatency,
      entryOf,
      pool,
      api,
      machineRefresh,
      install,
      daemonLatest,
      facts,
      ids,
    ],
  );
  const footer = useMemo(() => {
    const facade = entryOf(api.facadeId).daemon;
    const rows = machineVersions(
      machines,
      states,
      api.facadeId,
      facade,
      readSeenDaemons(),
      daemonLatest,
    );
    return footerDaemons(rows, viewMachineId, (id) => entryOf(id).daemon);
  }, [machines, states, api.facadeId, entryOf, daemonLatest, viewMachineId]);
  return { lookups, footer };
}
