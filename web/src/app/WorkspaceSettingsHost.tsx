// The workspace settings sheet hung in the shell's dialogs: opened for one machine's workspace
// (from a section's gear or menu, or from the rail's Workspaces list), drawn under that machine's
// scopes, closed when the workspace goes or when the section it was opened from gets another lead.

import { useEffect } from 'react';
import type { DaemonInfo } from '../core/hello';
import type { Workspace } from '../core/types/machineState';
import type { ControlRequester } from '../core/controlRequester';
import { WorkspaceSettingsSheet } from '../ui/workspaces/WorkspaceSettingsSheet';
import type { SidebarRowActions } from './rowActions';
import { scopeDenial } from '../core/trust';
import { knowsFixedMachine } from '../workspaces/fixedMachine';
import { projectIdOf, sharedProjects, type ProjectSlice } from '../workspaces/projects';
import type { SharedMember, SharedWorkspace } from '../workspaces/sharedMachines';
import { AddMachineEntryContext, type AddMachineEntry } from '../ui/workspaces/WorkspaceMachines';
import type { AddMachineWiring } from './addMachineWiring';

/**
 * The shared workspace a machine's workspace belongs to, over the admitted machines' trees: its
 * members with the opened one first; undefined when it is not shared.
 */
export function sharedWorkspaceOf(
  workspace: Workspace,
  machineId: string,
  slices: readonly ProjectSlice[],
  memberOf: (machineId: string, workspace: Workspace) => SharedMember,
): SharedWorkspace | undefined {
  const projectId = projectIdOf(workspace);
  if (projectId === null) return undefined;
  const project = sharedProjects(slices).find((p) => p.id === projectId);
  const found = (project?.members ?? []).filter((m) => m.machineId !== machineId);
  const members = [memberOf(machineId, workspace)];
  for (const m of found) {
    const ws = slices
      .find((s) => s.machineId === m.machineId)
      ?.workspaces.find((w) => w.id === m.workspaceId);
    if (ws !== undefined) members.push(memberOf(m.machineId, ws));
  }
  return { projectId, members };
}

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
  slices = [],
  daemonIdOf = () => null,
  addMachine,
  onClose,
}: {
  target: WorkspaceSettingsTarget;
  workspacesOf: (machineId: string) => readonly Workspace[];
  machineNameOf: (machineId: string) => string;
  actionsOf: (machineId: string) => SidebarRowActions;
  daemonOf: (machineId: string) => DaemonInfo | null;
  /** The lead of a section now, by its key; null when the section is gone. */
  leadOf: (sectionKey: string) => { machineId: string; workspaceId: string } | null;
  /** The machine's requester while it is connected, else null. */
  requestOf: (machineId: string) => ControlRequester | null;
  /** The admitted machines' trees, from which a shared workspace's members are found. */
  slices?: readonly ProjectSlice[];
  /** The daemon's own machine id while its identity holds, else null. */
  daemonIdOf?: (machineId: string) => string | null;
  /** Add a machine, where the shell can open it. */
  addMachine?: AddMachineWiring;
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
  const shared = sharedWorkspaceOf(workspace, target.machineId, slices, (machineId, member) => {
    const request = requestOf(machineId);
    const daemon = daemonOf(machineId);
    const connected = request !== null;
    const denial = connected ? scopeDenial(daemon, 'workspace') : null;
    const detachDenial = scopeDenial(daemon, 'machine');
    const out: SharedMember = {
      machineId,
      machineName: machineNameOf(machineId),
      workspace: member,
      request,
      canEdit: connected && denial === null,
      canDetach: connected && denial === null && detachDenial === null,
      onDelete: () => actionsOf(machineId).deleteWorkspace(member.id),
    };
    if (denial !== null) out.denial = denial;
    if (detachDenial !== null) out.detachDenial = detachDenial;
    const daemonId = daemonIdOf(machineId);
    if (daemonId !== null) out.daemonId = daemonId;
    if (!knowsFixedMachine(daemon)) out.fixedMachineTooOld = true;
    return out;
  });
  const add =
    addMachine?.addMachineOf({ machineId: target.machineId, workspaceId: workspace.id }) ?? null;
  const entry: AddMachineEntry | null =
    addMachine === undefined
      ? null
      : {
          ...(add !== null ? { add } : {}),
          recover: (member, choice) =>
            shared !== undefined && addMachine.recover(shared, member, choice, target.machineId),
        };
  return (
    <AddMachineEntryContext.Provider value={entry}>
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
          quilletSignedIn: actions.quilletSignedIn,
          onLoadQuilletProjects: actions.loadQuilletProjects,
          toolApprovals: actions.toolApprovals,
        }}
        shared={shared}
        onClose={onClose}
      />
    </AddMachineEntryContext.Provider>
  );
}
