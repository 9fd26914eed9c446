// The chat view hooks and writers: the stored choices of the preferences for one workspace.

import {
  type ChatView,
  type WorkspaceChatView,
  normaliseChatView,
  normaliseWorkspaceChatView,
  workspaceChatViewOf,
} from './chatView';
import { preferences, setPreference, usePreferences } from './preferences';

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

/** The view for every workspace without its own choice. */
export function setGlobalChatView(view: unknown): void {
  setPreference('chatView', normaliseChatView(view));
}

/**
 * A workspace's own choice ("inherit" removes it), put last; with known ids the map is fitted
 * with those ids plus this workspace as known, so lists nobody here knows give way first.
 */
export function setWorkspaceChatView(
  workspaceId: string,
  value: WorkspaceChatView,
  knownIds?: readonly string[] | null,
): void {
  if (workspaceId === '') return;
  const current = preferences().workspaceChatView;
  const entries = Object.entries(current).filter(([id]) => id !== workspaceId);
  if (value !== 'inherit') entries.push([workspaceId, normaliseChatView(value)]);
  const wanted = Object.fromEntries(entries);
  const next =
    knownIds !== undefined && knownIds !== null && knownIds.length > 0
      ? normaliseWorkspaceChatView(wanted, [...knownIds, workspaceId])
      : wanted;
  setPreference('workspaceChatView', next);
}
