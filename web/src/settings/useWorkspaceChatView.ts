// The chat view hooks: the stored choices of the preferences read for one workspace.

import { type ChatView, type WorkspaceChatView, workspaceChatViewOf } from './chatView';
import { usePreferences } from './preferences';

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
