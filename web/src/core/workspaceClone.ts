// Progress frames of a workspace clone, which may arrive before the "workspace.create" reply.

import { asObject, isNonEmptyString } from './shape';

export interface WorkspaceCloneEvent {
  type: 'event';
  event: 'workspace.clone';
  clone_id: string;
  state: 'running' | 'done' | 'failed';
  workspace_id?: string;
  error?: string;
}

export function parseWorkspaceCloneEvent(value: unknown): WorkspaceCloneEvent | null {
  const frame = asObject(value);
  if (frame === null || frame.event !== 'workspace.clone' || !isNonEmptyString(frame.clone_id)) return null;
  const state = frame.state;
  if (state !== 'running' && state !== 'done' && state !== 'failed') return null;
  const out: WorkspaceCloneEvent = { type: 'event', event: 'workspace.clone', clone_id: frame.clone_id, state };
  if (isNonEmptyString(frame.workspace_id)) out.workspace_id = frame.workspace_id;
  if (typeof frame.error === 'string') out.error = frame.error;
  return out;
}

/** The new workspace's id from a "workspace.create" reply, or null. */
export function createdId(reply: unknown): string | null {
  const id = asObject(asObject(reply)?.workspace)?.id;
  return isNonEmptyString(id) ? id : null;
}
