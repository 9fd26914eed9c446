// The MCP status of one connection, workspace and vendor. The check starts the CLI's servers,
// which takes seconds, so it runs when the view is shown and on Refresh, never on a clock; an
// answer younger than 30 s on this client's clock stands in when the view is shown again.

import { useCallback, useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { isUnsupportedRefusal } from '../../core/controlError';
import type { ControlRequester } from '../../core/controlRequester';
import { useMcpConnectionKey } from './mcpConnection';
import {
  CHECK_UNFINISHED,
  isChecking,
  isStatusUnsupported,
  keepStatus,
  keptStatus,
  linkRevision,
  markStatusUnsupported,
  MCP_STATUS_FRESH_MS,
  mcpKey,
  mcpLink,
  mcpStatusVersion,
  parseMcpStatus,
  patchKept,
  setChecking,
  subscribeMcpStatus,
  type McpStatus,
  type McpStatusRow,
  type McpVendor,
} from './mcpStatus';

export interface McpStatusView {
  available: boolean;
  /** The connection and vendor the answers are kept under, null outside a connection. */
  link: string | null;
  status: McpStatus | null;
  checking: boolean;
  failure: string | null;
  refresh: () => void;
  patch: (row: McpStatusRow, reach?: 'machine' | 'workspace') => void;
}

/**
 * `request` is the machine's requester when this device holds its "machine" scope, else null.
 */
export function useMcpStatus(
  request: ControlRequester | null,
  workspaceId: string | null,
  enabled: boolean,
  vendor: McpVendor = 'claude',
): McpStatusView {
  const connection = useMcpConnectionKey();
  useSyncExternalStore(subscribeMcpStatus, mcpStatusVersion);
  const link = connection === null ? null : mcpLink(connection, vendor);
  const key = link === null ? null : mcpKey(link, workspaceId);
  const available = request !== null && link !== null && !isStatusUnsupported(link);

  const requestRef = useRef(request);
  useEffect(() => {
    requestRef.current = request;
  });
  const [failure, setFailure] = useState<string | null>(null);
  const [asks, setAsks] = useState(0);
  const forced = useRef(false);

  useEffect(() => {
    const r = requestRef.current;
    if (!enabled || !available || r === null || link === null || key === null) return undefined;
    const held = keptStatus(key);
    const fresh = held !== undefined && Date.now() - held.received < MCP_STATUS_FRESH_MS;
    if (!forced.current && (fresh || isChecking(key))) return undefined;
    forced.current = false;
    let alive = true;
    const askedAt = linkRevision(link);
    setChecking(key, true);
    setFailure(null);
    r('extensions.mcp.status', {
      vendor,
      ...(workspaceId !== null ? { workspace_id: workspaceId } : {}),
    }).then(
      (reply) => {
        const status = parseMcpStatus(reply);
        // Kept even when the view has gone: the next showing draws it.
        if (status !== null) keepStatus(key, link, status, askedAt);
        else if (alive) setFailure(CHECK_UNFINISHED);
        setChecking(key, false);
      },
      (error: unknown) => {
        if (isUnsupportedRefusal(error)) markStatusUnsupported(link);
        else if (alive) setFailure(CHECK_UNFINISHED);
        setChecking(key, false);
      },
    );
    return () => {
      alive = false;
    };
  }, [enabled, available, link, key, vendor, workspaceId, asks]);

  const refresh = useCallback(() => {
    forced.current = true;
    setAsks((n) => n + 1);
  }, []);

  const patch = useCallback(
    (row: McpStatusRow, reach: 'machine' | 'workspace' = 'machine') => {
      if (link !== null && key !== null) patchKept(key, link, row, reach);
    },
    [link, key],
  );

  const held = key === null ? undefined : keptStatus(key);
  return {
    available,
    link,
    status: available ? (held?.status ?? null) : null,
    checking: available && key !== null && isChecking(key),
    failure: available ? failure : null,
    refresh,
    patch,
  };
}
