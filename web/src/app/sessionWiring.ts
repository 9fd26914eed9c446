// How the page binds the session view to one machine: which session it shows, the pane stream
// base it may dial, and the requests its callbacks send. The view hands back bare ids of its
// machine; everything here sends them to that machine only.

import type { RequestType } from '../core/protocol';
import { locatePane } from '../core/stateTree';
import { closeDraft } from '../agent/drafts';
import type { Tab, Workspace } from '../core/types/machineState';
import type { ConnectionPool, MachineConnection, MachineRequests } from '../machines/pool';
import { NOT_CONNECTED, type RowActions } from '../sessions/SessionActions';
import { settleSession, snoozeSession } from '../sessions/settle';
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
  /** The client's id of the view machine. */
  machineId: string;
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
      // What was typed for the pane goes with it, and nothing written later brings it back.
      closeDraft({ machineId: link.machineId, paneId });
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

/** The view machine as the sidebar's row actions reach it, read when each action runs. */
export interface RowMachineLink {
  connected(): boolean;
  workspaces(): readonly Workspace[];
  request(type: RequestType, params: Record<string, unknown>): Promise<unknown>;
  fire(type: RequestType, params: Record<string, unknown>): void;
  noteError(message: string): void;
}

function tabIn(workspaces: readonly Workspace[], tabId: string): Tab | null {
  for (const workspace of workspaces) {
    const tab = workspace.tabs.find((t) => t.id === tabId);
    if (tab !== undefined) return tab;
  }
  return null;
}

/**
 * One machine's row actions: renames refused at once while it is not connected, the archive
 * sent as the session view's close sends it, settle and snooze to every pane of the session.
 */
export function machineRowActions(link: RowMachineLink): RowActions {
  const connectedRequest = (type: RequestType, params: Record<string, unknown>) =>
    link.connected() ? link.request(type, params) : Promise.reject(new Error(NOT_CONNECTED));
  const everyPane = (tabId: string, run: (tab: Tab) => Promise<boolean>): void => {
    const tab = tabIn(link.workspaces(), tabId);
    if (tab === null || !link.connected()) return;
    void run(tab);
  };
  return {
    renameSession: (tabId, name) => connectedRequest('tab.rename', { tab_id: tabId, name }),
    renamePane: (paneId, title) => connectedRequest('pane.rename', { pane_id: paneId, title }),
    archive: (tabId) => link.fire('tab.delete', { tab_id: tabId }),
    settle: (tabId, settled) =>
      everyPane(tabId, (tab) => settleSession(link.request, tab, settled, link.noteError)),
    snooze: (tabId, until) =>
      everyPane(tabId, (tab) => snoozeSession(link.request, tab, until, link.noteError)),
    restartPane: (paneId) => {
      link.request('pane.restart', { pane_id: paneId }).catch(() => {});
    },
  };
}

/** Renames a workspace of the machine; refused at once while it is not connected. */
export function workspaceRename(link: RowMachineLink) {
  return (workspaceId: string, name: string): Promise<unknown> =>
    link.connected()
      ? link.request('workspace.rename', { workspace_id: workspaceId, name })
      : Promise.reject(new Error(NOT_CONNECTED));
}

export interface MachineActions {
  rows: RowActions;
  renameWorkspace: (workspaceId: string, name: string) => Promise<unknown>;
}

/**
 * A pooled machine's row actions, read when they run: each request goes through the requests
 * `requests` hands out at that moment (for a machine other than the facade, those pinned to its
 * verified hello, which refuse while its identity does not hold).
 */
export function poolMachineActions(
  pool: ConnectionPool,
  id: string,
  requests: () => Pick<MachineRequests, 'request' | 'fire'>,
): MachineActions {
  const link: RowMachineLink = {
    connected: () => pool.getSnapshot()[id]?.conn === 'connected',
    workspaces: () => pool.getSnapshot()[id]?.state.workspaces ?? [],
    request: (type, params) => requests().request(type, params),
    fire: (type, params) => requests().fire(type, params),
    noteError: (message) => pool.noteError(id, message),
  };
  return { rows: machineRowActions(link), renameWorkspace: workspaceRename(link) };
}
