// The dialogs over the New session sheet that bring a project to a machine: a brand-new project
// made in the machine's projects folder, a folder of that machine added as the project's
// workspace, or the project's repository cloned there. Each goes through that machine's own connection and lands the sheet on the
// workspace the machine answers; a dialog whose connection drops closes rather than coming back
// fresh later.

import { useEffect } from 'react';
import type { RequestType } from '../../core/protocol';
import { isNonEmptyString, asObject } from '../../core/shape';
import { createdId, type WorkspaceCloneEvent } from '../../core/workspaceClone';
import { WorkspaceDialog } from '../../ui/workspaces/WorkspaceDialog';
import { NewProjectDialog } from './NewProjectDialog';
import { clonePrefill, type CarriedProject } from './projectCarry';
import { WorkspaceCloneDialog } from './WorkspaceCloneDialog';

/**
 * "create": a folder of the machine added as the project; "new": a brand-new project there;
 * "clone": the project's repository cloned there.
 */
export type ProjectDialog =
  | { kind: 'create'; machineId: string; project: CarriedProject }
  | { kind: 'clone'; machineId: string; project: CarriedProject }
  | { kind: 'new'; machineId: string };

/** The hello feature of a daemon whose create makes the folder and its repository. */
export const WORKSPACE_INIT_FEATURE = 'workspace_init';

/** A clone whose reply names no clone. */
export function cloneNotStarted(machine: string | undefined): string {
  return `${machine ?? 'This computer'} did not start the clone.`;
}

/** The clone id of a "workspace.create" reply that started a clone, or null. */
export function cloneIdOf(reply: unknown): string | null {
  const id = asObject(reply)?.clone_id;
  return isNonEmptyString(id) ? id : null;
}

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
  /** That machine's clone frames while its live connection is the confirmed machine. */
  subscribeClone?: (listener: (event: WorkspaceCloneEvent) => void) => () => void;
  onClose(): void;
  /** `checkout`: the workspace is the carried project's (a clone, or a folder of its origin). */
  onLanded(ref: { machineId: string; workspaceId: string; checkout?: boolean }): void;
}) {
  const { dialog, request, machineId, onClose, onLanded } = props;
  const open = dialog !== null;
  useEffect(() => {
    if (open && request === null) onClose();
  }, [open, request, onClose]);
  if (dialog === null || request === null) return null;
  const make = async (params: Record<string, unknown>): Promise<string> =>
    (await makeWith(params)).id;
  const makeWith = async (params: Record<string, unknown>) => {
    const reply = await request('workspace.create', params);
    const created = createdId(reply);
    if (created === null) throw new Error(NOT_REPORTED);
    const origin = asObject(asObject(reply)?.workspace)?.origin;
    return { id: created, origin: typeof origin === 'string' ? origin : '' };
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
  if (dialog.kind === 'clone') {
    const subscribeClone = props.subscribeClone;
    if (subscribeClone === undefined) return null;
    const prefill = clonePrefill(dialog.project, props.projectsRoot ?? '');
    return (
      <WorkspaceCloneDialog
        {...named}
        name={dialog.project.name}
        url={prefill.url}
        folder={prefill.folder}
        onClone={async (name, cwd, url) => {
          const cloneId = cloneIdOf(
            await request('workspace.create', { name, cwd, clone: { url } }),
          );
          if (cloneId === null) throw new Error(cloneNotStarted(props.machineName));
          return cloneId;
        }}
        subscribeClone={subscribeClone}
        onCloned={(workspaceId) => onLanded({ machineId, workspaceId, checkout: true })}
        onCancel={onClose}
      />
    );
  }
  return (
    <WorkspaceDialog
      machineId={machineId}
      {...named}
      request={request}
      existing={props.existing}
      name={dialog.project.name}
      onCancel={onClose}
      onCreate={async (name, folder) => {
        const made = await makeWith(folder === '' ? { name } : { name, cwd: folder });
        const { origin } = dialog.project;
        onLanded({
          machineId,
          workspaceId: made.id,
          checkout: origin !== '' && made.origin.trim().toLowerCase() === origin.toLowerCase(),
        });
      }}
    />
  );
}
