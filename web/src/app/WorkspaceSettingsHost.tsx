// The workspace settings sheet hung in the shell's dialogs: opened for one machine's workspace
// (from a section's gear or menu, or from the rail's Workspaces list), drawn under that machine's
// scopes, closed when the workspace goes or when the section it was opened from gets another lead.

import { useEffect } from 'react';
import type { DaemonInfo } from '../core/hello';
import type { Workspace } from '../core/types/machineState';
import type { ControlRequester } from '../core/controlRequester';
import { WorkspaceSettingsSheet } from '../ui/workspaces/WorkspaceSettingsSheet';
import type { MachineActions } from './sessionWiring';

/** Which workspace the sheet is open for, and the sidebar section it was opened from. */
export interface WorkspaceSettingsTarget {
  machineId: string;
  workspaceId: string;
  sectionKey?: string;
}

export function WorkspaceSettingsHost({
  target,
  workspacesOf,
  machineNameOf,
  actionsOf,
  daemonOf,
  leadOf,
  requestOf,
  onClose,
}: {
  target: WorkspaceSettingsTarget;
  workspacesOf: (machineId: string) => readonly Workspace[];
  machineNameOf: (machineId: string) => string;
  actionsOf: (machineId: string) => MachineActions;
  daemonOf: (machineId: string) => DaemonInfo | null;
  /** The lead of a section now, by its key; null when the section is gone. */
  leadOf: (sectionKey: string) => { machineId: string; workspaceId: string } | null;
  /** The machine's requester while it is connected, else null. */
  requestOf: (machineId: string) => ControlRequester | null;
  onClose: () => void;
}) {
  const workspaces = workspacesOf(target.machineId);
  const workspace = workspaces.find((w) => w.id === target.workspaceId);
  const lead = target.sectionKey === undefined ? undefined : leadOf(target.sectionKey);
  const leadMoved =
    lead !== undefined &&
    (lead === null ||
      lead.machineId !== target.machineId ||
      lead.workspaceId !== target.workspaceId);
  const gone = workspace === undefined || leadMoved;
  useEffect(() => {
    if (gone) onClose();
  }, [gone, onClose]);
  if (workspace === undefined || leadMoved) return null;
  const actions = actionsOf(target.machineId);
  return (
    <WorkspaceSettingsSheet
      workspace={workspace}
      machineId={target.machineId}
      machineName={machineNameOf(target.machineId)}
      knownWorkspaceIds={workspaces.map((w) => w.id)}
      actions={{
        onUpdateWorkspace: actions.updateWorkspace,
        onRenameWorkspace: actions.renameWorkspace,
        onDeleteWorkspace: actions.deleteWorkspace,
        daemon: daemonOf(target.machineId),
        request: requestOf(target.machineId),
      }}
      onClose={onClose}
    />
  );
}
