// Links that bring a pane or session up, wired once for the whole page: the pane focus of the
// view machine (session names in banners), the session links of agents' text, and the slot
// through which a session that archived itself reaches its notice.

import { useMemo, useRef, type RefObject } from 'react';
import { closeDraft } from '../agent/drafts';
import type { ArchivedHandler } from '../agent/banners/SessionArchivedNotice';
import type { ControlHookHandlers } from '../hooks/useControl';
import { locatePane, treeOf } from '../core/stateTree';
import type { SessionRef, Trees } from '../core/types/machineState';
import { cardSessions, paneFoundFor, panesOnCard, type PaneFocusApi } from '../sessions/paneFocus';
import { buildSessionLinks, type SessionLinkApi } from '../ui/sessionView/sessionLinkApi';

export interface PaneLinks {
  paneFocus: PaneFocusApi;
  /** The pane focus of any machine: its focus selects the session there and raises the pane. */
  paneFocusOn(machineId: string): PaneFocusApi;
  sessionLinks: SessionLinkApi;
}

export function useAppPaneLinks({
  trees,
  viewMachineId,
  ids,
  openPane,
  openSession,
}: {
  trees: Trees;
  viewMachineId: string;
  ids: Readonly<Record<string, string>>;
  openPane: (ref: SessionRef, paneId: string) => void;
  openSession: (ref: SessionRef) => void;
}): PaneLinks {
  return useMemo(() => {
    const paneFocusOn = (machineId: string): PaneFocusApi => {
      const locate = (paneId: string) => {
        const tree = treeOf(trees, machineId);
        return tree === null ? null : locatePane(tree, paneId);
      };
      return {
        find: (paneId) => {
          const at = locate(paneId);
          return at === null ? null : paneFoundFor(at);
        },
        focus: (paneId) => {
          const at = locate(paneId);
          if (at !== null)
            openPane({ machineId, workspaceId: at.workspace.id, tabId: at.tab.id }, paneId);
        },
        panesOnCard: (card) => panesOnCard(treeOf(trees, machineId) ?? [], card),
        sessionsOnCards: (cards, paneId) =>
          cardSessions(treeOf(trees, machineId) ?? [], cards, paneId),
      };
    };
    return {
      paneFocus: paneFocusOn(viewMachineId),
      paneFocusOn,
      sessionLinks: buildSessionLinks({ viewMachineId, trees, ids, openPane, openSession }),
    };
  }, [trees, viewMachineId, ids, openPane, openSession]);
}

/**
 * The archived-session slot, made before the control hook so it can be handed over: a machine
 * that is not listed is ignored; a listed one's pane loses its draft, and only an admitted
 * machine raises the notice.
 */
export function useArchivedSlot(
  listed: (machineId: string) => boolean,
  admitted: RefObject<readonly string[]>,
): { slot: RefObject<ArchivedHandler | null>; handlers: ControlHookHandlers } {
  const slot = useRef<ArchivedHandler | null>(null);
  const handlers: ControlHookHandlers = {
    onSessionArchived: (machineId, event) => {
      if (!listed(machineId)) return;
      closeDraft({ machineId, paneId: event.pane_id });
      if (admitted.current.includes(machineId)) slot.current?.(machineId, event);
    },
  };
  return { slot, handlers };
}

/** Leaves Settings and focuses a pane on a machine; false when its tree does not hold the pane. */
export function watchPane(
  links: PaneLinks,
  closeSettings: () => void,
  machineId: string,
  paneId: string,
): boolean {
  const focus = links.paneFocusOn(machineId);
  if (focus.find(paneId) === null) return false;
  closeSettings();
  focus.focus(paneId);
  return true;
}
