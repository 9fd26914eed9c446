// The Claude server and plugin switches of one machine, for a workspace or (without one) the
// machine-wide default: read with "claude_tools.list", changed one at a time with
// "claude_tools.set" and read back; null on a daemon that does not answer the list.

import { useCallback, useEffect, useRef, useState } from 'react';
import {
  claudeToolsApi,
  claudeToolsSetParams,
  type ClaudeToolRow,
  type StoredClaudeTools,
  type SwitchChange,
} from '../core/claudeTools';
import type { ControlRequester } from '../core/controlRequester';
import { errorText } from '../core/text';

export const CHANGE_REFUSED = 'The machine refused the change.';

export interface ClaudeToolSwitchesView {
  stored: StoredClaudeTools | null;
  busy: boolean;
  error: string | null;
  set: (row: ClaudeToolRow, value: SwitchChange) => void;
  hasRequester: boolean;
}

export function useClaudeToolSwitches(
  request: ControlRequester | null,
  workspaceId?: string,
): ClaudeToolSwitchesView {
  // Held by reference: a host that rebuilds its requester every render does not read again.
  const requestRef = useRef(request);
  useEffect(() => {
    requestRef.current = request;
  });
  const hasRequester = request !== null;
  const [stored, setStored] = useState<StoredClaudeTools | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const turn = useRef(0);
  const inFlight = useRef(false);

  const read = useCallback(async () => {
    const r = requestRef.current;
    const id = ++turn.current;
    if (r === null) return;
    const answer = await claudeToolsApi(r)
      .list(workspaceId)
      .catch(() => null);
    if (id === turn.current) setStored(answer);
  }, [workspaceId]);

  useEffect(() => {
    if (!hasRequester) return;
    void read();
    return () => {
      turn.current += 1;
    };
  }, [hasRequester, read]);

  const set = (row: ClaudeToolRow, value: SwitchChange) => {
    const r = requestRef.current;
    if (r === null || inFlight.current) return;
    inFlight.current = true;
    setBusy(true);
    setError(null);
    void claudeToolsApi(r)
      .set(claudeToolsSetParams(row, value, workspaceId))
      .then(read, (failure: unknown) => setError(errorText(failure) || CHANGE_REFUSED))
      .finally(() => {
        inFlight.current = false;
        setBusy(false);
      });
  };

  return { stored, busy, error, set, hasRequester };
}
