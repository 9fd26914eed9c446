// The one service through which a link brings a pane to the front, without a callback threaded
// through every layer: the shell provides it once, for the view machine; outside a shell the
// context holds nothing and links that need it are left out.

import { createContext, useContext } from 'react';
import type { Pane, Tab } from '../core/types/machineState';

/** A pane the view machine's tree holds, as the links that name it read it. */
export interface PaneFound {
  /** The session's name, else the pane's title. */
  title: string;
  status: Pane['status'];
  settled: boolean;
}

export interface PaneFocusApi {
  /** The pane in the view machine's tree, or null when the tree holds no such pane. */
  find(paneId: string): PaneFound | null;
  /** Selects the session holding the pane (on the view machine) and focuses the pane in it. */
  focus(paneId: string): void;
}

export const PaneFocusContext = createContext<PaneFocusApi | null>(null);

export function usePaneFocus(): PaneFocusApi | null {
  return useContext(PaneFocusContext);
}

export function paneFoundFor({ tab, pane }: { tab: Tab; pane: Pane }): PaneFound {
  return {
    title: tab.name !== '' ? tab.name : pane.title,
    status: pane.status,
    settled: pane.settled === true,
  };
}
