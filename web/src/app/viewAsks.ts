// Counted asks of the session view (a layout for a tab, focus on a pane), each for one machine.
// A consumer is handed an ask only on the machine it names, and a view that comes to another
// machine drops the asks of the one it left, so a fresh mount there never replays them.

import { useCallback, useRef, useState } from 'react';
import type { LayoutId, LayoutRequest } from '../ui/sessionView/paneLayout';
import type { PaneAsk } from '../ui/sessionView/sessionViewRules';

export interface MachineLayoutRequest extends LayoutRequest {
  machineId: string;
}

export interface MachinePaneAsk extends PaneAsk {
  machineId: string;
}

/** The ask itself when it is for `machineId`, else null. */
export function askOn<T extends { machineId: string }>(ask: T | null, machineId: string): T | null {
  return ask !== null && ask.machineId === machineId ? ask : null;
}

export interface ViewAsks {
  layoutRequest: MachineLayoutRequest | null;
  paneFocusAsk: MachinePaneAsk | null;
  /** Kept across view changes: the view treats the count it mounts with as seen. */
  restartAsk: MachinePaneAsk | null;
  raiseLayout(machineId: string, tabId: string, layout: LayoutId): void;
  askPaneFocus(machineId: string, paneId: string): void;
  askRestart(machineId: string, paneId: string): void;
}

export function useViewAsks(viewMachineId: string): ViewAsks {
  const [layoutRequest, setLayoutRequest] = useState<MachineLayoutRequest | null>(null);
  const [paneFocusAsk, setPaneFocusAsk] = useState<MachinePaneAsk | null>(null);
  // The counters only grow, across clears too: a view compares them with what it has seen.
  const counts = useRef({ seq: 0, n: 0, restart: 0 });
  const [restartAsk, setRestartAsk] = useState<MachinePaneAsk | null>(null);
  const [heldView, setHeldView] = useState(viewMachineId);
  if (heldView !== viewMachineId) {
    // Asks raised for the machine the view comes to in the same turn are kept: they are for
    // the mount that is about to happen.
    setHeldView(viewMachineId);
    if (layoutRequest !== null && layoutRequest.machineId !== viewMachineId) setLayoutRequest(null);
    if (paneFocusAsk !== null && paneFocusAsk.machineId !== viewMachineId) setPaneFocusAsk(null);
  }
  const raiseLayout = useCallback((machineId: string, tabId: string, layout: LayoutId) => {
    counts.current.seq += 1;
    setLayoutRequest({ machineId, tabId, layout, seq: counts.current.seq });
  }, []);
  const askPaneFocus = useCallback((machineId: string, paneId: string) => {
    counts.current.n += 1;
    setPaneFocusAsk({ machineId, paneId, n: counts.current.n });
  }, []);
  const askRestart = useCallback((machineId: string, paneId: string) => {
    counts.current.restart += 1;
    setRestartAsk({ machineId, paneId, n: counts.current.restart });
  }, []);
  return {
    layoutRequest: askOn(layoutRequest, viewMachineId),
    paneFocusAsk: askOn(paneFocusAsk, viewMachineId),
    restartAsk: askOn(restartAsk, viewMachineId),
    raiseLayout,
    askPaneFocus,
    askRestart,
  };
}
