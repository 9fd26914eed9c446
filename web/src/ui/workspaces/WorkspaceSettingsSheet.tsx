// A live workspace's settings: edit mode of the workspace sheet wired to one workspace of the
// tree and to its machine's actions. The sidebar's gear and the rail's Workspaces list open this
// same sheet, so both save, cancel and delete the same way.

import { useContext } from 'react';
import { hasScope } from '../../core/trust';
import type { DaemonInfo } from '../../core/hello';
import type { Workspace } from '../../core/types/machineState';
import type { RequestType } from '../../core/protocol';
import { ScopesContext } from '../../hooks/scopes';
import { workspacePrefKey } from '../../workspaces/workspacePrefs';
import { readWorkspaceQuillet } from '../../workspaces/quillet';
import type { SharedWorkspace } from '../../workspaces/sharedMachines';
import type { ToolApprovalsSource } from '../../workspaces/toolApprovals';
import { WorkspaceDialog } from './WorkspaceDialog';
import type { WorkspaceChanges } from './workspaceChanges';

type Requester = (type: RequestType, params?: Record<string, unknown>) => Promise<unknown>;

export interface WorkspaceSettingsActions {
  onUpdateWorkspace: (workspaceId: string, changes: WorkspaceChanges) => Promise<unknown>;
  onRenameWorkspace: (workspaceId: string, name: string) => Promise<unknown>;
  onDeleteWorkspace: (workspaceId: string) => Promise<unknown>;
  /** The workspace's machine's hello: the sheet is judged by its scopes; absent, the enclosing ones. */
  daemon?: DaemonInfo | null;
  /** The machine's requester, for the icon picker; null while it is not connected. */
  request?: Requester | null;
  quilletSignedIn?: boolean;
  onLoadQuilletProjects?: () => Promise<unknown>;
  toolApprovals?: ToolApprovalsSource;
}

export function WorkspaceSettingsSheet({
  workspace,
  machineId,
  machineName,
  knownWorkspaceIds,
  actions,
  shared,
  onClose,
}: {
  workspace: Workspace;
  machineId: string;
  machineName: string;
  knownWorkspaceIds?: readonly string[];
  actions: WorkspaceSettingsActions;
  /** The workspace's members, the lead first, when it is shared. */
  shared?: SharedWorkspace;
  onClose: () => void;
}) {
  const inherited = useContext(ScopesContext);
  const scopes = actions.daemon === undefined ? inherited : actions.daemon;
  const sheet = (
    <WorkspaceDialog
      mode="edit"
      workspaceId={workspace.id}
      prefKey={workspacePrefKey(workspace)}
      name={workspace.name}
      cwd={workspace.cwd ?? ''}
      machineName={machineName}
      needsGpu={workspace.needs_gpu === true}
      needsWindowsChrome={workspace.needs_windows_chrome === true}
      artifactsNoUpload={workspace.artifacts_no_upload === true}
      iconPath={workspace.icon_path}
      machineId={machineId}
      request={actions.request ?? null}
      sessionCount={workspace.tabs.length}
      knownWorkspaceIds={knownWorkspaceIds}
      canAdministerMachine={hasScope(scopes, 'machine')}
      quilletProject={readWorkspaceQuillet(workspace.quillet)?.project ?? ''}
      quilletSignedIn={actions.quilletSignedIn === true}
      onLoadQuilletProjects={actions.onLoadQuilletProjects}
      shared={shared}
      toolApprovals={actions.toolApprovals}
      sessions={workspace.tabs}
      onSave={(changes) => actions.onUpdateWorkspace(workspace.id, changes)}
      onRename={(name) => actions.onRenameWorkspace(workspace.id, name)}
      onDelete={() => actions.onDeleteWorkspace(workspace.id)}
      onCancel={onClose}
    />
  );
  if (actions.daemon === undefined) return sheet;
  return <ScopesContext.Provider value={actions.daemon}>{sheet}</ScopesContext.Provider>;
}
