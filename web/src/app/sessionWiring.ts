// How the page binds the session view to one machine: which session it shows, the pane stream
// base it may dial, and the requests its callbacks send. The view hands back bare ids of its
// machine; everything here sends them to that machine only.

import { canWriteHandoff, writeHandoff } from '../handoff/handoff';
import { preferences } from '../settings/preferences';
import type { RequestType } from '../core/protocol';
import { errorText } from '../core/text';
import type { Tab, Workspace } from '../core/types/machineState';
import type { MachineConnection } from '../machines/pool';
import { NOT_CONNECTED, type RowActions } from '../ui/sessionActions/SessionActions';
import { drivenSessionPane } from '../sessions/awaits';
import { addBlocker, attachAwait, connectSubSession } from '../sessions/pickers';
import { addDraftReference } from '../agent/drafts';
import { settleSession, snoozeSession } from '../sessions/settle';
import { revokeSessionGrants } from '../agent/cards/permissionStacks';
import type { DriverMethod } from '../ui/sessionView/takeover';
import type { WorkspaceChanges } from '../ui/workspaces/workspaceChanges';
import { clearDraft } from '../agent/drafts';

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

/** The view machine as the callbacks reach it, read when each callback runs. */
export interface ViewMachineLink {
  /** The client's id of the view machine. */
  machineId: string;
  /** True while the machine's verified connection is "connected". */
  connected(): boolean;
  /** The daemon answering now, by the machine id its hello states; null when it states none. */
  daemon(): string | null;
  workspaces(): readonly Workspace[];
  request(type: RequestType, params: Record<string, unknown>): Promise<unknown>;
  fire(type: RequestType, params: Record<string, unknown>): void;
  noteError(message: string): void;
}

export function sessionCallbacks(link: ViewMachineLink) {
  // A terminal reports a size once; one that changed while the machine was away is held and
  // sent when the same daemon is back, or its terminal would keep the old size. Another daemon
  // answering under the address never gets them: its panes are not these.
  const held = new Map<string, { cols: number; rows: number }>();
  // The daemon the sizes were last sent to; undefined until one was.
  let sentTo: string | null | undefined;
  return {
    onResize(paneId: string, cols: number, rows: number): void {
      if (!link.connected()) {
        held.set(paneId, { cols, rows });
        return;
      }
      held.delete(paneId);
      sentTo = link.daemon();
      link.fire('pane.resize', { pane_id: paneId, cols, rows });
    },
    /** Sends the sizes held while the machine was away, once the same daemon is connected. */
    sendHeldResizes(): void {
      if (!link.connected()) return;
      const now = link.daemon();
      const same = sentTo === undefined || sentTo === now;
      sentTo = now;
      if (same)
        for (const [paneId, { cols, rows }] of held)
          link.fire('pane.resize', { pane_id: paneId, cols, rows });
      held.clear();
    },
    onRenameSession(tabId: string, name: string): Promise<unknown> {
      return link.request('tab.rename', { tab_id: tabId, name });
    },
    onPaneDriver(paneId: string, method: DriverMethod): Promise<unknown> {
      return link.request(method, { pane_id: paneId });
    },
  };
}

/** A machine as the sidebar's row actions reach it, read when each action runs. */
export interface RowMachineLink {
  /** The client's id of the machine, where its composers keep their unsent text. */
  machineId?: string;
  /** Its connection is "connected" and its identity holds. */
  connected(): boolean;
  /** Why its sessions may not be edited now (no "workspace" scope), or null when they may. */
  editDenial(): string | null;
  /** The device may drive agents there ("agent" scope). */
  mayDrive?(): boolean;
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
 * One machine's row actions: renames refused at once while it is not connected, archive, settle
 * and snooze only while it is connected and lets this device edit its sessions (a refusal says
 * why on its error line, so a hidden row coming back is never a silent no), settle and snooze
 * to every pane of the session.
 */
export function machineRowActions(link: RowMachineLink): RowActions {
  const connectedRequest = (type: RequestType, params: Record<string, unknown>) =>
    link.connected() ? link.request(type, params) : Promise.reject(new Error(NOT_CONNECTED));
  const canEdit = (): boolean => {
    const why = link.connected() ? link.editDenial() : NOT_CONNECTED;
    if (why !== null) link.noteError(why);
    return why === null;
  };
  const everyPane = (tabId: string, run: (tab: Tab) => Promise<boolean>): Promise<boolean> => {
    const tab = tabIn(link.workspaces(), tabId);
    if (tab === null || !canEdit()) return Promise.resolve(false);
    return run(tab);
  };
  return {
    renameSession: (tabId, name) => connectedRequest('tab.rename', { tab_id: tabId, name }),
    renamePane: (paneId, title) => connectedRequest('pane.rename', { pane_id: paneId, title }),
    moveTab: (tabId, workspaceId) =>
      connectedRequest('tab.move', { tab_id: tabId, workspace_id: workspaceId }),
    archive: (tabId) => {
      if (canEdit()) link.fire('tab.delete', { tab_id: tabId });
    },
    settle: (tabId, settled) =>
      everyPane(tabId, async (tab) => {
        // A warm session settled with the auto-handoff preference on writes one for later.
        const warm = settled && link.mayDrive?.() === true && canWriteHandoff(tab, Date.now());
        const done = await settleSession(link.request, tab, settled, link.noteError);
        const { autoHandoff, handoffPrompt } = preferences();
        if (done && warm && autoHandoff)
          await writeHandoff(tab, handoffPrompt, link.request, link.noteError);
        return done;
      }),
    snooze: (tabId, until) =>
      everyPane(tabId, (tab) => snoozeSession(link.request, tab, until, link.noteError)),
    setPriority: (tabId, priority) => {
      const tab = tabIn(link.workspaces(), tabId);
      // The driven agent carries the session's metadata; an observed agent never does.
      const pane = tab === null ? null : drivenSessionPane(tab);
      if (tab === null || pane === null || !canEdit()) return;
      link
        .request('pane.session_meta', { pane_id: pane.id, priority })
        .catch((error: unknown) =>
          link.noteError(
            `Could not set the priority of ${tab.name || 'Session'}: ${errorText(error)}`,
          ),
        );
    },
    setNote: (paneId, text) => connectedRequest('pane.note.set', { pane_id: paneId, text }),
    attachAwait: (parentId, targetPaneId) => {
      void attachAwait(connectedRequest, link.noteError, parentId, targetPaneId);
    },
    addBlocker: (paneId, targetPaneId) => {
      void addBlocker(connectedRequest, link.noteError, paneId, targetPaneId);
    },
    connectSubSession: (parentId, childId) => {
      void connectSubSession(connectedRequest, link.noteError, parentId, childId);
    },
    addReference: (paneId, reference) =>
      link.machineId !== undefined &&
      addDraftReference({ machineId: link.machineId, paneId }, reference),
    restartPane: (paneId) => {
      if (link.connected()) link.request('pane.restart', { pane_id: paneId }).catch(() => {});
    },
    cardRequest: (type, params) => connectedRequest(type, params ?? {}),
    revokeGrants: (paneId, key) =>
      link.connected()
        ? revokeSessionGrants((type, params) => link.request(type, params ?? {}), paneId, key)
        : Promise.reject(new Error(NOT_CONNECTED)),
  };
}

/** Renames a workspace of the machine; refused at once while it is not connected. */
export function workspaceRename(link: RowMachineLink) {
  return (workspaceId: string, name: string): Promise<unknown> =>
    link.connected()
      ? link.request('workspace.rename', { workspace_id: workspaceId, name })
      : Promise.reject(new Error(NOT_CONNECTED));
}

/** Changes a workspace's fields in one update that the machine takes or refuses whole. */
export function workspaceUpdate(link: RowMachineLink) {
  return (workspaceId: string, changes: WorkspaceChanges): Promise<unknown> =>
    link.connected()
      ? link.request('workspace.update', { workspace_id: workspaceId, ...changes })
      : Promise.reject(new Error(NOT_CONNECTED));
}

/** Deletes a workspace; its panes' drafts go only once the machine confirmed the delete. */
export function workspaceDelete(link: RowMachineLink, machineId: string) {
  return async (workspaceId: string): Promise<void> => {
    if (!link.connected()) throw new Error(NOT_CONNECTED);
    const gone = link.workspaces().find((w) => w.id === workspaceId);
    const panes = (gone?.tabs ?? []).flatMap((t) => t.panes.map((p) => p.id));
    await link.request('workspace.delete', { workspace_id: workspaceId });
    for (const paneId of panes) clearDraft({ machineId, paneId });
  };
}
