// The saved Codex conversations of a machine ("codex.conversations"): a
// read-only observation with no transcript, credential or action field.

import { isPlainObject } from './read';

export interface CodexConversation {
  session_id: string;
  title?: string;
  folder?: string;
  updated_at: number;
  tracked: boolean;
  live_elsewhere: 'unknown';
}

export interface CodexConversations {
  conversations: CodexConversation[];
  truncated: boolean;
  /** Also true when the list was truncated. */
  incomplete: boolean;
  source: 'codex_home_sessions';
}

export const MAX_CODEX_CONVERSATIONS = 200;

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

/** Throws "Unreadable inventory" or "Unreadable conversation" for anything else. */
export function readCodexConversations(value: unknown): CodexConversations {
  if (
    !isPlainObject(value) ||
    value.source !== 'codex_home_sessions' ||
    !Array.isArray(value.conversations) ||
    value.conversations.length > MAX_CODEX_CONVERSATIONS ||
    typeof value.truncated !== 'boolean' ||
    typeof value.incomplete !== 'boolean'
  ) {
    throw new Error('Unreadable inventory');
  }
  const seen = new Set<string>();
  const conversations = value.conversations.map((row: unknown): CodexConversation => {
    if (!isPlainObject(row)) throw new Error('Unreadable conversation');
    const { session_id, title, folder, updated_at, tracked, live_elsewhere } = row;
    // One id in either case is still one conversation.
    const key = typeof session_id === 'string' ? session_id.toLowerCase() : '';
    if (
      typeof session_id !== 'string' ||
      !UUID.test(session_id) ||
      seen.has(key) ||
      typeof updated_at !== 'number' ||
      !Number.isSafeInteger(updated_at) ||
      updated_at < 0 ||
      typeof tracked !== 'boolean' ||
      live_elsewhere !== 'unknown' ||
      (title !== undefined && typeof title !== 'string') ||
      (folder !== undefined && typeof folder !== 'string')
    ) {
      throw new Error('Unreadable conversation');
    }
    seen.add(key);
    return {
      session_id,
      ...(title !== undefined ? { title } : {}),
      ...(folder !== undefined ? { folder } : {}),
      updated_at,
      tracked,
      live_elsewhere,
    };
  });
  return {
    conversations,
    truncated: value.truncated,
    incomplete: value.incomplete || value.truncated,
    source: 'codex_home_sessions',
  };
}
