// The panes the person can see now, as (machine, pane) pairs for the alert watcher: the
// shown session's panes by the on-screen rule, on the machine the session is on.

import { useMemo } from 'react';
import type { Tab, Trees } from '../core/types/machineState';
import { visiblePaneIdsFor, type OnScreenPane } from '../platform/alerts';
import type { Selection } from '../sessions/selection';

export interface ScreenFacts {
  /** Settings covers the sessions. */
  settingsOpen?: boolean;
  /** The compact (phone) layout is in force. */
  compact?: boolean;
  /** On the compact layout: the session screen is shown rather than the list. */
  phoneSessionShown?: boolean;
  /** On the compact layout: the pane chosen on the session screen (else the selected pane). */
  phonePaneId?: string | null;
}

function selectedTab(trees: Trees, selection: Selection | null): Tab | null {
  if (selection === null) return null;
  const { machineId, workspaceId, tabId } = selection.session;
  const tree = Object.hasOwn(trees, machineId) ? trees[machineId] : undefined;
  const workspace = tree?.find((w) => w.id === workspaceId);
  return workspace?.tabs.find((t) => t.id === tabId) ?? null;
}

/** Pure form of the hook, for a given selection. */
export function visiblePanesOf(
  trees: Trees,
  selection: Selection | null,
  screen: ScreenFacts = {},
): OnScreenPane[] | null {
  const tab = selectedTab(trees, selection);
  if (selection === null || tab === null) return null;
  const ids = visiblePaneIdsFor(
    screen.settingsOpen ?? false,
    screen.compact ?? false,
    screen.phoneSessionShown ?? false,
    screen.phonePaneId ?? selection.paneId,
    tab,
  );
  const machineId = selection.session.machineId;
  return ids === null ? null : ids.map((paneId) => ({ machineId, paneId }));
}

export function useVisiblePaneIds(
  trees: Trees,
  selection: Selection | null,
  screen: ScreenFacts = {},
): OnScreenPane[] | null {
  const { settingsOpen, compact, phoneSessionShown, phonePaneId } = screen;
  return useMemo(
    () =>
      visiblePanesOf(trees, selection, { settingsOpen, compact, phoneSessionShown, phonePaneId }),
    [trees, selection, settingsOpen, compact, phoneSessionShown, phonePaneId],
  );
}
