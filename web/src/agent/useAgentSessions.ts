// The saved conversations of one folder, asked of the machine when a picker opens and again only
// when what it asks with changes: the daemon reads the person's disk to answer. Vendors are asked
// one after another; only the newest question's answer is kept.

import { useEffect, useState } from 'react';
import type { RequestType } from '../core/protocol';
import { MAX_SESSIONS, readAgentSessions, type CatalogSession } from './resumeCatalog';

export type AgentSessionsStatus = 'idle' | 'asking' | 'ready' | 'failed';

export interface AgentSessionsState {
  sessions: CatalogSession[];
  truncated: boolean;
  status: AgentSessionsStatus;
}

type Requester = (type: RequestType, params?: Record<string, unknown>) => Promise<unknown>;

const IDLE: AgentSessionsState = { sessions: [], truncated: false, status: 'idle' };
const ASKING: AgentSessionsState = { sessions: [], truncated: false, status: 'asking' };

/** Asks every vendor in turn; a refused one is skipped without erasing the others. */
export async function askAgentSessions(
  request: Requester,
  workspaceId: string,
  vendors: readonly string[],
): Promise<AgentSessionsState> {
  const sessions: CatalogSession[] = [];
  let truncated = false;
  let answered = 0;
  for (const vendor of vendors) {
    try {
      const answer = readAgentSessions(
        await request('agent.sessions', { workspace_id: workspaceId, vendor }),
      );
      answered += 1;
      truncated ||= answer.truncated;
      for (const s of answer.sessions) sessions.push({ ...s, vendor });
    } catch {
      // An old daemon or a missing scope: the other vendors still count.
    }
  }
  sessions.sort((a, b) => b.updatedAt - a.updatedAt);
  return {
    sessions: sessions.slice(0, MAX_SESSIONS),
    truncated: truncated || sessions.length > MAX_SESSIONS,
    status: answered > 0 ? 'ready' : 'failed',
  };
}

export function useAgentSessions(
  request: Requester | null,
  workspaceId: string | null | undefined,
  vendor: string | readonly string[] | null,
  refresh = 0,
): AgentSessionsState {
  const vendors = vendor === null ? [] : typeof vendor === 'string' ? [vendor] : [...vendor];
  const key = vendors.join('\u0000');
  const asks = request !== null && !!workspaceId && vendors.length > 0;
  const question = asks ? `${workspaceId}\u0000${key}\u0000${refresh}` : null;
  const [held, setHeld] = useState<{ question: string | null; state: AgentSessionsState }>({
    question: null,
    state: IDLE,
  });
  useEffect(() => {
    if (question === null || request === null || !workspaceId) return undefined;
    let current = true;
    void askAgentSessions(request, workspaceId, key.split('\u0000')).then((state) => {
      if (current) setHeld({ question, state });
    });
    return () => {
      current = false;
    };
  }, [question, request, workspaceId, key]);
  if (question === null) return IDLE;
  return held.question === question ? held.state : ASKING;
}
