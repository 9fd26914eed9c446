// The page's layout requests to the session view until the composition root raises them: the
// automatic split of the shown tab when an agent starts driving one of its terminals.

import { useCallback, useState } from 'react';
import type { Workspace } from '../core/types/machineState';
import { AUTO_SPLIT_LAYOUT, useAutoSplit, type LayoutRequest } from '../ui/sessionView/paneLayout';

const NO_WORKSPACES: readonly Workspace[] = Object.freeze([]);

/** The layout request for the view machine's session view; its number only grows. */
export function useViewLayoutRequest(
  workspaces: readonly Workspace[] | undefined,
  base: string | null,
  machineId: string,
  shownTabId: string | null,
): LayoutRequest | null {
  const [request, setRequest] = useState<LayoutRequest | null>(null);
  const splitShown = useCallback(
    (tabId: string) =>
      setRequest((previous) => ({
        tabId,
        layout: AUTO_SPLIT_LAYOUT,
        seq: (previous?.seq ?? 0) + 1,
      })),
    [],
  );
  useAutoSplit(workspaces ?? NO_WORKSPACES, base, machineId, shownTabId, splitShown);
  return request;
}
