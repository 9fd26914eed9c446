// Greets a newly connected machine whose agent command lines still need the person, once. Sign
// in and install are offered once the client can open them.

import { useMemo } from 'react';
import type { MachinesApi } from '../hooks/useMachines';
import { NewMachineLoginsDialog } from '../machines/NewMachineLoginsDialog';
import { loginRows, useNewMachineLogins } from '../machines/newMachineLogins';

/** `machineIds`: the machines whose identity holds; only they are greeted. */
export function NewMachineLoginsHost({
  api,
  machineIds,
}: {
  api: MachinesApi;
  machineIds: readonly string[];
}) {
  const known = useMemo(() => api.machines.map((m) => m.id), [api.machines]);
  const { connections } = api;
  const { machineId, dismiss } = useNewMachineLogins({
    machineIds,
    knownIds: known,
    ready: api.ready,
    stateOf: (id) => (Object.hasOwn(connections, id) ? (connections[id]?.state ?? null) : null),
    connOf: (id) => (Object.hasOwn(connections, id) ? (connections[id]?.conn ?? '') : ''),
  });
  if (machineId === null) return null;
  const name = api.machines.find((m) => m.id === machineId)?.name ?? machineId;
  // The rows read the catalog live, so a tool signed in meanwhile turns green in place.
  const rows = loginRows(connections[machineId]?.state.catalog);
  return (
    <NewMachineLoginsDialog key={machineId} machineName={name} rows={rows} onClose={dismiss} />
  );
}
