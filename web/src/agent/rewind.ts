// How a user row of the feed offers going back to before it: "rewind" where the session can cut
// the conversation at a message, "fork" where it can only copy the whole conversation.

import { createContext, useContext } from 'react';

export type RewindKind = 'rewind' | 'fork';

export interface RewindAction {
  kind: RewindKind;
  /** Asks for the confirmation; nothing happens while a restart is in flight. */
  onRewind: (messageId: string) => void;
}

export const RewindContext = createContext<RewindAction | null>(null);

export const useRewind = () => useContext(RewindContext);

/** What the session's capabilities allow: rewind, else fork, else neither. */
export function rewindKindOf(capabilities: readonly string[] | undefined): RewindKind | null {
  if (capabilities?.includes('rewind') === true) return 'rewind';
  if (capabilities?.includes('fork') === true) return 'fork';
  return null;
}

export const REWIND_TITLES: Readonly<Record<RewindKind, string>> = {
  rewind: 'Rewind to before this message?',
  fork: 'Fork this conversation?',
};

/** The question's body; a pane that has not exited also loses its current turn. */
export function rewindBody(kind: RewindKind, exited: boolean): string {
  const head =
    kind === 'rewind'
      ? 'The conversation goes back to just before this message and carries on from there in a new session.'
      : 'This Claude CLI cannot rewind to a message, so the whole conversation is forked into a new session.';
  const tail = ' The original stays in Past sessions. Files the agent changed are not put back.';
  return `${head}${tail}${exited ? '' : ' The current turn ends.'}`;
}
