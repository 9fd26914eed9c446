// The one service through which a link brings a pane to the front, without a callback threaded
// through every layer: the shell provides it once, for the view machine; outside a shell the
// context holds nothing and links that need it are left out.

import { createContext, useContext } from 'react';

export interface PaneFocusApi {
  /** Selects the session holding the pane (on the view machine) and focuses the pane in it. */
  focus(paneId: string): void;
}

export const PaneFocusContext = createContext<PaneFocusApi | null>(null);

export function usePaneFocus(): PaneFocusApi | null {
  return useContext(PaneFocusContext);
}
