// Add workspace bound to the shell's machines: the machine in view when it is listed, else this
// computer's, another one picked without moving anything; the create goes on that machine's own
// connection, pinned at the press to the hello whose identity holds, and the sheet closes only
// once the machine answered. The other listed machines are asked whether the folder is there too,
// through the machine access, so the same folder can be added on one of them as well.

import { useMemo, useState } from 'react';
import { useMachineAccessContext } from '../machines/access';
import { mirrorTargets, NO_ACCESS_TEXT } from '../machines/mirrorTargets';
import { WorkspaceDialog } from '../ui/workspaces/WorkspaceDialog';
import type { StartWiring } from './startWiring';

/** The refusal of a create whose machine has no checked connection; the sheet stays. */
export function notConnected(name: string): string {
  return `${name} is not connected`;
}

export function AddWorkspaceDialog({
  start,
  machines,
  viewMachineId,
  facadeId,
  onClose,
}: {
  start: StartWiring;
  /** The machines a workspace may go on, in list order. */
  machines: readonly { id: string; name: string }[];
  viewMachineId: string;
  facadeId: string;
  onClose: () => void;
}) {
  const [machineId, setMachineId] = useState(() =>
    machines.some((m) => m.id === viewMachineId) ? viewMachineId : facadeId,
  );
  const { sources, creation } = start;
  const name =
    machines.find((m) => m.id === machineId)?.name ??
    sources.machineNameOf(machineId) ??
    'This computer';
  const connected = sources.connected(machineId);
  // The access's ask is one function for the life of the shell; it reads the newest
  // connections and ids when asked, so a new one never starts the offer over.
  const ask = useMachineAccessContext()?.ask ?? null;
  const listed = JSON.stringify(machines.map((m) => [m.id, m.name]));
  const mirrors = useMemo(
    () =>
      mirrorTargets(machines, machineId, {
        ask: ask ?? (() => Promise.reject(new Error(NO_ACCESS_TEXT))),
      }),
    // eslint-disable-next-line react-hooks/exhaustive-deps -- keyed by the list's content
    [listed, machineId, ask],
  );
  const createOn = async (id: string, workspaceName: string, cwd: string) => {
    const there = machines.find((m) => m.id === id)?.name ?? sources.machineNameOf(id) ?? id;
    if (!sources.connected(id)) throw new Error(notConnected(there));
    await creation.startApiOn(id).request('workspace.create', { name: workspaceName, cwd });
  };
  const existing = (sources.stateOf(machineId)?.workspaces ?? []).filter((w) => w.system !== true);
  return (
    <WorkspaceDialog
      machineId={machineId}
      machineName={name}
      machines={machines.map((m) => ({ ...m, connected: sources.connected(m.id) }))}
      onMachineChange={setMachineId}
      request={connected ? sources.quietRequestFor(machineId) : null}
      existing={existing}
      mirrors={mirrors}
      onCreateOn={createOn}
      onCancel={onClose}
      onCreate={async (workspaceName, folder) => {
        // Checked at the press: a machine whose identity does not hold is sent nothing.
        if (!sources.connected(machineId)) throw new Error(notConnected(name));
        const { request } = creation.startApiOn(machineId);
        await request(
          'workspace.create',
          folder === '' ? { name: workspaceName } : { name: workspaceName, cwd: folder },
        );
      }}
    />
  );
}
