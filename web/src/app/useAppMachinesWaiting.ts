// The fleet machines waiting on a person, worked out once for the whole app from the fleet
// records and each listed machine's last report, and published for Settings › Machines and its
// navigation row; the rail's Settings entry takes its dot and note from the answer.

import { useCallback, useEffect, useMemo, useSyncExternalStore } from 'react';
import type { CapMemberRow } from '../fleet/fleetCaps';
import { publishCapRows } from '../fleet/capMembersNow';
import { actionableCount, publishWaiting, useWaitingMachines } from '../fleet/machinesWaiting';
import { trustedHello, type LiveSource, type MachineIds } from '../machines/identities';
import type { MachineConnection } from '../machines/pool';
import type { Machine } from '../machines/records';
import { railWaitingNote } from '../machines/fleetWords';
import { fleetRecordStore } from '../workspaces/fleetCarrier';

export interface MachinesWaitingSignal {
  /** Members owing work a person can do from here now. */
  count: number;
  /** "1 machine waits on you", or null while none does. */
  note: string | null;
}

export function useAppMachinesWaiting(input: {
  machines: readonly Machine[];
  connections: Readonly<Record<string, MachineConnection>>;
  pool: LiveSource;
  ids: MachineIds;
  facadeId: string | null;
}): MachinesWaitingSignal {
  const { machines, connections, pool, ids, facadeId } = input;
  const records = useSyncExternalStore(fleetRecordStore.subscribe, fleetRecordStore.getSnapshot);
  const scopeOf = useCallback(
    (id: string) =>
      id === facadeId
        ? Object.hasOwn(connections, id)
          ? (connections[id]?.daemon ?? null)
          : null
        : trustedHello(pool, ids, id),
    [facadeId, connections, pool, ids],
  );
  const rows = useMemo(
    (): CapMemberRow[] =>
      machines.map((m) => {
        const entry = Object.hasOwn(connections, m.id) ? connections[m.id] : undefined;
        const hello = entry?.conn === 'connected' ? scopeOf(m.id) : null;
        return {
          clientId: m.id,
          name: m.name,
          hello,
          version: entry?.daemon?.build?.version ?? null,
          report: entry?.state.fleet_capabilities,
          updates: entry?.state.fleet_capability_updates,
          treeArrived: entry?.stateDaemon != null,
        };
      }),
    [machines, connections, scopeOf],
  );
  const views = useWaitingMachines({ records, rows, trustedIds: ids, scopeOf });
  useEffect(() => publishWaiting(views), [views]);
  useEffect(() => publishCapRows(rows), [rows]);
  const count = actionableCount(views);
  return { count, note: count === 0 ? null : railWaitingNote(count) };
}

/** The Settings entry's dot and note while a machine waits: the note follows the name and chord. */
export function settingsRailWaiting(
  signal: MachinesWaitingSignal,
  chord: string,
): { tip?: string; dot?: 'warn' } {
  return signal.note === null ? {} : { tip: `Settings (${chord}) · ${signal.note}`, dot: 'warn' };
}
