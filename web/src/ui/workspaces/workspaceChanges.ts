// The fields a workspace's settings change, and what Save sends: only the fields that differ
// from their values when the sheet opened.

/** An absent key is left alone. */
export interface WorkspaceChanges {
  cwd?: string;
  needs_gpu?: boolean;
  needs_windows_chrome?: boolean;
  artifacts_no_upload?: boolean;
  icon_path?: string;
  /** The linked board project's slug; empty removes the link. */
  quillet_project?: string;
}

export type WorkspaceFields = Required<WorkspaceChanges>;

/** The fields of `draft` that differ from `opened`, the folder compared trimmed. */
export function changedFields(opened: WorkspaceFields, draft: WorkspaceFields): WorkspaceChanges {
  const changes: WorkspaceChanges = {};
  const cwd = draft.cwd.trim();
  if (cwd !== opened.cwd) changes.cwd = cwd;
  if (draft.needs_gpu !== opened.needs_gpu) changes.needs_gpu = draft.needs_gpu;
  if (draft.needs_windows_chrome !== opened.needs_windows_chrome)
    changes.needs_windows_chrome = draft.needs_windows_chrome;
  if (draft.icon_path !== opened.icon_path) changes.icon_path = draft.icon_path;
  if (draft.artifacts_no_upload !== opened.artifacts_no_upload)
    changes.artifacts_no_upload = draft.artifacts_no_upload;
  if (draft.quillet_project !== opened.quillet_project)
    changes.quillet_project = draft.quillet_project;
  return changes;
}
