// The chat view hooks: the stored choices of the preferences read for one workspace, and the
// writer of one workspace's choice (here, beside the preferences it writes, since the rules in
// chatView.ts are what the preferences themselves import).

import {
  type ChatView,
  type WorkspaceChatView,
  withWorkspaceChatView,
  workspaceChatViewOf,
} from './chatView';
import { preferences, usePreferences, writePreferences } from './preferences';

export function useWorkspaceChatViewOverride(
  workspaceId: string | null | undefined,
): WorkspaceChatView {
  return workspaceChatViewOf(usePreferences().workspaceChatView, workspaceId);
}

/** The chat view in force for a workspace: its override, else the global choice. */
export function useWorkspaceChatView(workspaceId: string | null | undefined): ChatView {
  const p = usePreferences();
  const own = workspaceChatViewOf(p.workspaceChatView, workspaceId);
  return own === 'inherit' ? p.chatView : own;
}

/** Writes a workspace's chat view ("inherit" follows the global one); an empty id does nothing. */
export function setWorkspaceChatView(
  workspaceId: string,
  value: WorkspaceChatView,
  knownIds?: readonly string[] | null,
): void {
  if (workspaceId === '') return;
  const current = preferences();
  writePreferences({
    ...current,
    workspaceChatView: withWorkspaceChatView(
      current.workspaceChatView,
      workspaceId,
      value,
      knownIds,
    ),
  });
}
