import { useEffect, useState } from 'react';
import {
  fetchWorkspaceToolUsage,
  type ToolUsageRequester,
  type WorkspaceToolUsage,
} from '../core/toolUsage';

interface Answer {
  requester: ToolUsageRequester;
  workspaceId: string;
  usage: WorkspaceToolUsage | null;
}

/**
 * Asks "workspace.tool_usage" once per requester and workspace. Null without
 * both, while the answer is out, when it was refused or unreadable, and for an
 * answer that belongs to inputs that have since changed.
 */
export function useWorkspaceToolUsage(
  requester: ToolUsageRequester | null,
  workspaceId: string | null,
): WorkspaceToolUsage | null {
  const [answer, setAnswer] = useState<Answer | null>(null);
  useEffect(() => {
    if (!requester || !workspaceId) return;
    let current = true;
    void fetchWorkspaceToolUsage(requester, workspaceId).then((usage) => {
      if (current) setAnswer({ requester, workspaceId, usage });
    });
    return () => {
      current = false;
    };
  }, [requester, workspaceId]);
  return answer !== null && answer.requester === requester && answer.workspaceId === workspaceId
    ? answer.usage
    : null;
}
