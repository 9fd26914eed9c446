// Add workspace bound to the shell's machines: the machine in view when it is listed, else this
// computer's, another one picked without moving anything; the create goes on that machine's own
// connection, pinned at the press to the hello whose identity holds, and the sheet closes only
// once the machine answered.

import { useState } from 'react';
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
  const existing = (sources.stateOf(machineId)?.workspaces ?? []).filter((w) => w.system !== true);
  return (
    <WorkspaceDialog
      machineId={machineId}
      machineName={name}
      machines={machines.map((m) => ({ ...m, connected: sources.connected(m.id) }))}
      onMachineChange={setMachineId}
      request={connected ? sources.quietRequestFor(machineId) : null}
      existing={existing}
      onCancel={onClose}
      onCreate={async (workspaceName, folder) => {
        // Checked at the press: a machine whose identity does not hold is sent nothing.
        if (!sources.connected(machineId)) throw new Error(notConnected(name));
        const { request } = creation.startApiOn(machineId);
        await request(
          'workspace.create',
          folder === '' ? { name: workspaceName } : { name: workspaceName, cwd: folder },
        );
        onClose();
      }}
    />
  );
}
