// What a workspace's folder carries, asked of its machine with "workspace.inspect": one reader
// for the views that show it. A reading is kept with the folder it was read for, so the answer
// for one folder never shows under the next one.

import { useEffect, useState } from 'react';
import { parseWorkspaceInspect, type WorkspaceInspect } from '../../core/controlRequester';
import type { RequestType } from '../../core/protocol';

type Requester = (type: RequestType, params?: Record<string, unknown>) => Promise<unknown>;

interface Reading {
  request: Requester;
  cwd: string;
  inspect: WorkspaceInspect | null;
}

/**
 * The folder's reading: undefined while it is being read, null when it cannot be (nothing
 * connected, no folder, a daemon that refuses the request, an answer that does not parse).
 */
export function useWorkspaceInspect(
  request: Requester | null,
  cwd: string | null | undefined,
): WorkspaceInspect | null | undefined {
  const [reading, setReading] = useState<Reading | null>(null);
  const folder = cwd ?? '';
  useEffect(() => {
    if (request === null || folder === '') return undefined;
    let current = true;
    const keep = (inspect: WorkspaceInspect | null) => {
      if (current) setReading({ request, cwd: folder, inspect });
    };
    request('workspace.inspect', { cwd: folder }).then(
      (reply) => keep(parseWorkspaceInspect(reply)),
      () => keep(null),
    );
    return () => {
      current = false;
    };
  }, [request, folder]);
  if (request === null || folder === '') return null;
  return reading !== null && reading.request === request && reading.cwd === folder
    ? reading.inspect
    : undefined;
}
