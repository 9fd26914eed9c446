// How the page binds the session view to one machine: which session it shows, the pane stream
// base it may dial, and the requests its callbacks send. The view hands back bare ids of its
// machine; everything here sends them to that machine only.

import type { RequestType } from '../core/protocol';
import { locatePane } from '../core/stateTree';
import type { Tab, Workspace } from '../core/types/machineState';
import type { MachineConnection } from '../machines/pool';
import type { DriverMethod } from '../ui/sessionView/takeover';

export interface ViewTarget {
  machineId: string;
  workspace: Workspace | null;
  tab: Tab | null;
}

/**
 * The base the view's panes dial. A machine other than the facade gives none while it is not
 * connected, so its panes never redial a base that may now lead to another daemon.
 */
export function paneStreamBase(
  entry: Pick<MachineConnection, 'base' | 'conn'> | undefined,
  isFacade: boolean,
): string | null {
  if (entry === undefined) return null;
  return isFacade || entry.conn === 'connected' ? entry.base : null;
}

export const PANE_GONE = 'The pane is gone, so nothing was restarted.';

/** The view machine as the callbacks reach it; `entry` reads its live connection. */
export interface ViewMachineLink {
  entry(): Pick<MachineConnection, 'conn' | 'state'> | undefined;
  request(type: RequestType, params: Record<string, unknown>): Promise<unknown>;
  fire(type: RequestType, params: Record<string, unknown>): void;
  noteError(message: string): void;
}

export function sessionCallbacks(link: ViewMachineLink) {
  // A terminal reports a size once; one that changed while the machine was away is held and
  // sent when it is back, or the daemon's terminal would keep the old size.
  const held = new Map<string, { cols: number; rows: number }>();
  return {
    onResize(paneId: string, cols: number, rows: number): void {
      if (link.entry()?.conn !== 'connected') {
        held.set(paneId, { cols, rows });
        return;
      }
      held.delete(paneId);
      link.fire('pane.resize', { pane_id: paneId, cols, rows });
    },
    /** Sends the sizes held while the machine was away, once it is connected. */
    sendHeldResizes(): void {
      if (link.entry()?.conn !== 'connected') return;
      for (const [paneId, { cols, rows }] of held)
        link.fire('pane.resize', { pane_id: paneId, cols, rows });
      held.clear();
    },
    onRestart(paneId: string): Promise<unknown> {
      const workspaces = link.entry()?.state.workspaces ?? [];
      if (locatePane(workspaces, paneId) === null) {
        link.noteError(PANE_GONE);
        return Promise.reject(new Error(PANE_GONE));
      }
      return link.request('pane.restart', { pane_id: paneId });
    },
    onClosePane(paneId: string): void {
      link.fire('pane.close', { pane_id: paneId });
    },
    onCloseSession(tabId: string): void {
      link.fire('tab.delete', { tab_id: tabId });
    },
    onRenameSession(tabId: string, name: string): Promise<unknown> {
      return link.request('tab.rename', { tab_id: tabId, name });
    },
    onPaneDriver(paneId: string, method: DriverMethod): Promise<unknown> {
      return link.request(method, { pane_id: paneId });
    },
  };
}
