// The machine's MCP call statistics while a view shows them: read at once and every 5 s, one
// request outstanding at a time, so a slow reply never stacks polls.

import { useEffect, useState } from 'react';
import type { ControlRequester } from '../../core/controlRequester';
import { fetchMcpStats, MCP_STATS_POLL_MS, StatsUnsupported, type McpStats } from './mcpStats';

export function useMcpStats(request: ControlRequester | null, enabled: boolean): McpStats | null {
  const [stats, setStats] = useState<McpStats | null>(null);

  // Keyed by the requester: the host hands one per machine connection, held steady.
  useEffect(() => {
    const r = request;
    if (!enabled || r === null) return undefined;
    let alive = true;
    let inFlight = false;
    const read = () => {
      if (inFlight) return;
      inFlight = true;
      fetchMcpStats(r).then(
        (answer) => {
          inFlight = false;
          if (alive) setStats(answer);
        },
        (error: unknown) => {
          inFlight = false;
          if (error instanceof StatsUnsupported) clearInterval(timer);
          if (alive) setStats(null);
        },
      );
    };
    const timer = setInterval(read, MCP_STATS_POLL_MS);
    read();
    return () => {
      alive = false;
      clearInterval(timer);
      setStats(null);
    };
  }, [enabled, request]);

  return enabled && request !== null ? stats : null;
}
