// The extensions list of one machine and workspace, read once per connection (machine id) and
// workspace while enabled, and again on each refresh count. A refresh of the same machine and
// workspace keeps the ready list on screen until the new reply lands, and keeps it when the
// refresh fails; another machine or workspace shows loading. A reply that lands after the key
// moved on is dropped. Every failure reads "unsupported": the daemon did not answer this request.

import { useEffect, useRef, useState } from 'react';
import type { ControlRequester } from '../core/controlRequester';
import { parseExtensionsList, type ExtensionsList } from '../settings/extensions';

export type ExtensionsState =
  | { status: 'idle' }
  | { status: 'loading' }
  | { status: 'ready'; list: ExtensionsList }
  | { status: 'unsupported' };

const IDLE: ExtensionsState = { status: 'idle' };

export function useExtensions(
  requester: ControlRequester | null,
  workspaceId: string | null,
  enabled: boolean,
  refresh: number,
  machineId: string,
): ExtensionsState {
  // Held by reference: a host that rebuilds its requester every render does not read again.
  const requesterRef = useRef(requester);
  useEffect(() => {
    requesterRef.current = requester;
  });
  const live = enabled && requester !== null;
  const key = JSON.stringify([machineId, workspaceId]);
  const [held, setHeld] = useState<{ key: string; state: ExtensionsState }>({ key, state: IDLE });

  useEffect(() => {
    const request = requesterRef.current;
    if (!live || request === null) return undefined;
    let current = true;
    setHeld((h) =>
      h.key === key && h.state.status === 'ready' ? h : { key, state: { status: 'loading' } },
    );
    const params = workspaceId === null ? {} : { workspace_id: workspaceId };
    request('extensions.list', params).then(
      (reply) => {
        if (!current) return;
        const list = parseExtensionsList(reply);
        setHeld((h) =>
          list === null
            ? h.key === key && h.state.status === 'ready'
              ? h
              : { key, state: { status: 'unsupported' } }
            : { key, state: { status: 'ready', list } },
        );
      },
      () => {
        if (!current) return;
        setHeld((h) =>
          h.key === key && h.state.status === 'ready'
            ? h
            : { key, state: { status: 'unsupported' } },
        );
      },
    );
    return () => {
      current = false;
    };
  }, [live, key, workspaceId, refresh]);

  if (!live) return IDLE;
  return held.key === key ? held.state : { status: 'loading' };
}
