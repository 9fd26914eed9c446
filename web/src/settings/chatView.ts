// Chat view choices: one view for every workspace and an override per workspace.
import { parseJsonText } from './storage';
import { normaliseWorkspaceMap } from './workspaceMap';

export type ChatView = 'quiet' | 'full';
export const MAX_WORKSPACE_CHAT_VIEW_BYTES = 8192;

export function normaliseChatView(value: unknown): ChatView {
  return value === 'full' ? 'full' : 'quiet';
}

export function parseChatView(text: string | null): ChatView {
  return normaliseChatView(text);
}

/** Workspace id to "quiet" or "full"; any other value (including "inherit") is dropped. */
export function normaliseWorkspaceChatView(
  value: unknown,
  knownIds?: readonly string[] | null,
): Record<string, ChatView> {
  return normaliseWorkspaceMap(
    value,
    (entry) => (entry === 'quiet' || entry === 'full' ? entry : null),
    MAX_WORKSPACE_CHAT_VIEW_BYTES,
    knownIds,
  );
}

export function parseWorkspaceChatView(text: string | null): Record<string, ChatView> {
  return normaliseWorkspaceChatView(parseJsonText(text));
}

/** A workspace's own choice, or "inherit" when it follows the global view. */
export type WorkspaceChatView = ChatView | 'inherit';

/** The override stored for a workspace (own entries only), else "inherit". */
export function workspaceChatViewOf(
  overrides: Readonly<Record<string, ChatView>>,
  workspaceId: string | null | undefined,
): WorkspaceChatView {
  if (!workspaceId || !Object.hasOwn(overrides, workspaceId)) return 'inherit';
  return overrides[workspaceId] ?? 'inherit';
}
