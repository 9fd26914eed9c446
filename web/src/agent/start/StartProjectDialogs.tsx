// The dialogs over the New session sheet that bring a project to a machine: a brand-new project
// made in the machine's projects folder, or a folder of that machine added as the project's
// workspace. Each goes through that machine's own connection and lands the sheet on the
// workspace the machine answers; a dialog whose connection drops closes rather than coming back
// fresh later.

import { useEffect } from 'react';
import type { RequestType } from '../../core/protocol';
import { createdId } from '../../core/workspaceClone';
import { WorkspaceDialog } from '../../ui/workspaces/WorkspaceDialog';
import { NewProjectDialog } from './NewProjectDialog';
import type { CarriedProject } from './projectCarry';

/** "create": a folder of the machine added as the project; "new": a brand-new project there. */
export type ProjectDialog =
  | { kind: 'create'; machineId: string; project: CarriedProject }
  | { kind: 'new'; machineId: string };

/** The hello feature of a daemon whose create makes the folder and its repository. */
export const WORKSPACE_INIT_FEATURE = 'workspace_init';

/** A create whose reply names no workspace. */
export const NOT_REPORTED = 'The machine did not report the new workspace.';

type Requester = (type: RequestType, params?: Record<string, unknown>) => Promise<unknown>;

export function StartProjectDialogs(props: {
  dialog: ProjectDialog | null;
  machineName?: string;
  machineId: string;
  projectsRoot?: string;
  /** That machine's quiet requester, or null while it cannot be reached. */
  request: Requester | null;
  /** Its workspaces, so a folder is not added twice. */
  existing: readonly { name: string; cwd: string }[];
  onClose(): void;
  onLanded(ref: { machineId: string; workspaceId: string }): void;
}) {
  const { dialog, request, machineId, onClose, onLanded } = props;
  const open = dialog !== null;
  useEffect(() => {
    if (open && request === null) onClose();
  }, [open, request, onClose]);
  if (dialog === null || request === null) return null;
  const make = async (params: Record<string, unknown>): Promise<string> => {
    const created = createdId(await request('workspace.create', params));
    if (created === null) throw new Error(NOT_REPORTED);
    return created;
  };
  const named = props.machineName !== undefined ? { machineName: props.machineName } : {};
  if (dialog.kind === 'new')
    return (
      <NewProjectDialog
        {...named}
        {...(props.projectsRoot !== undefined ? { projectsRoot: props.projectsRoot } : {})}
        onCreate={(name, folder) => make({ name, cwd: folder, init: { git: true } })}
        onCreated={(workspaceId) => onLanded({ machineId, workspaceId })}
        onCancel={onClose}
      />
    );
  return (
    <WorkspaceDialog
      machineId={machineId}
      {...named}
      request={request}
      existing={props.existing}
      name={dialog.project.name}
      onCancel={onClose}
      onCreate={async (name, folder) => {
        const workspaceId = await make(folder === '' ? { name } : { name, cwd: folder });
        onLanded({ machineId, workspaceId });
      }}
    />
  );
}
