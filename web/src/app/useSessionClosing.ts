// Ending a session, a pane or a worktree, and restarting a pane. Every target is held with its
// machine and read again in that machine's tree at confirm time, so a dialog whose subject
// changed while the person decided refuses instead of acting on something else; every request
// goes to that machine's own requester, whatever machine the view has moved to.

import { useCallback, useState } from 'react';
import { closeDraft } from '../agent/drafts';
import { restartParams, type RestartOptions } from '../agent/restartOptions';
import { ControlError } from '../core/controlError';
import { forgetContextAnswer } from '../core/contextUsage';
import type { DaemonInfo } from '../core/hello';
import type { RequestType } from '../core/protocol';
import { locatePane, refKey } from '../core/stateTree';
import { hasScope } from '../core/trust';
import type { Pane, PaneRef, SessionRef, Tab, Trees, Workspace } from '../core/types/machineState';
import { isUnreachable } from '../machines/pool';
import {
  archivesWithoutAsk,
  removeSavedSession,
  resolveRemoveTarget,
  sameRemoveTarget,
  type RemoveTarget,
} from '../sessions/sessionRules';
import { worktreeBranch } from '../ui/sessionView/worktree';

export const SESSION_CHANGED_REMOVE =
  'The session changed while you were deciding, so nothing was removed. Open Remove again to check it.';
export const SESSION_CHANGED_CLOSE =
  'The session changed while you were deciding, so nothing was closed.';
export const PANE_CHANGED_CLOSE =
  'The pane changed while you were deciding, so nothing was closed.';
export const PANE_GONE_CLOSE = 'That pane is no longer open, so nothing was closed.';
export const PANE_CHANGED_WORKTREE =
  'The pane changed while you were deciding, so nothing was removed.';
export const PANE_GONE_RESTART =
  'That pane is no longer open on its machine, so it was not restarted.';
export const NOT_CONNECTED_SENT = 'This machine is not connected, so nothing was sent.';
export const OLD_DAEMON_RESTART =
  "This machine's daemon is too old to restart a running session. Update it, or close the session and resume it from New session.";

type Request = (type: RequestType, params: Record<string, unknown>) => Promise<unknown>;

export interface ClosingDeps {
  /** The machine's own requester, pinned to its verified hello. */
  requestFor(machineId: string): Request;
  /** Every shown machine's tree. */
  trees: Trees;
  daemonFor(machineId: string): DaemonInfo | null | undefined;
  noteErrorOn(machineId: string, message: string): void;
  /** The preference "Confirm before closing a running pane". */
  confirmClosePane: boolean;
}

/** What a target was when its dialog opened: the machine's identity and the tab's panes. */
interface Held {
  machineId: string;
  daemonId: string | undefined;
}
export interface ClosingTarget extends Held, SessionRef {
  name: string;
  paneIds: string[];
}
export interface RemovingTarget extends ClosingTarget {
  target: RemoveTarget;
}
export interface PaneTarget extends Held, PaneRef {
  title: string;
  kind: Pane['kind'];
  status: Pane['status'];
}
export interface WorktreeTarget extends PaneTarget {
  cwd: string | null;
  branch: string;
  panes: number;
}

function treeOf(trees: Trees, machineId: string): readonly Workspace[] {
  return Object.hasOwn(trees, machineId) ? (trees[machineId] ?? []) : [];
}

function findTab(trees: Trees, ref: { machineId: string; tabId: string }) {
  for (const workspace of treeOf(trees, ref.machineId)) {
    const tab = workspace.tabs.find((t) => t.id === ref.tabId);
    if (tab !== undefined) return { workspace, tab };
  }
  return null;
}

const nameOf = (tab: Tab) => (tab.name !== '' ? tab.name : 'Session');
const sameIds = (a: readonly string[], b: readonly string[]) =>
  a.length === b.length && a.every((id, i) => id === b[i]);

/** Drops what this device holds for panes that are gone: their drafts and context answers. */
export function forgetPanes(machineId: string, paneIds: readonly string[]): void {
  for (const paneId of paneIds) {
    closeDraft({ machineId, paneId });
    forgetContextAnswer(refKey(machineId, paneId));
  }
}

/** The body of the worktree dialog: what goes from disk and how many panes close with it. */
export function worktreeBody(cwd: string | null, panes: number): string {
  const count = panes === 1 ? '1 pane' : `${panes} panes`;
  return `Deletes ${cwd ?? 'the worktree'} from disk and closes ${count}. Refused if it has uncommitted changes, or if a pane still runs in it without a merged pull request; a session whose pull request is merged is closed with it.`;
}

export function useSessionClosing(deps: ClosingDeps) {
  const { requestFor, trees, daemonFor, noteErrorOn, confirmClosePane } = deps;
  const [closing, setClosing] = useState<ClosingTarget | null>(null);
  const [removing, setRemoving] = useState<RemovingTarget | null>(null);
  const [closingPane, setClosingPane] = useState<PaneTarget | null>(null);
  const [removingWorktree, setRemovingWorktree] = useState<WorktreeTarget | null>(null);

  const daemonId = useCallback((machineId: string) => daemonFor(machineId)?.machineId, [daemonFor]);
  /** The machine is still the one the dialog was opened on. */
  const sameMachine = (held: Held) => daemonId(held.machineId) === held.daemonId;

  /** Sends on the target's machine; a failure is put on that machine's line, and false. */
  const send = useCallback(
    async (machineId: string, type: RequestType, params: Record<string, unknown>) => {
      try {
        await requestFor(machineId)(type, params);
        return true;
      } catch (error) {
        noteErrorOn(
          machineId,
          isUnreachable(error)
            ? NOT_CONNECTED_SENT
            : error instanceof Error
              ? error.message
              : String(error),
        );
        return false;
      }
    },
    [requestFor, noteErrorOn],
  );

  const deleteTab = useCallback(
    async (machineId: string, tab: Tab) => {
      const ok = await send(machineId, 'tab.delete', { tab_id: tab.id });
      if (ok)
        forgetPanes(
          machineId,
          tab.panes.map((p) => p.id),
        );
      return ok;
    },
    [send],
  );

  /**
   * Archives a session without a process at once; any other (a terminal would lose its process)
   * asks first and answers false.
   */
  const archiveSession = useCallback(
    async (ref: { machineId: string; tabId: string }): Promise<boolean> => {
      const found = findTab(trees, ref);
      if (found === null) return false;
      const { workspace, tab } = found;
      if (archivesWithoutAsk(tab)) return deleteTab(ref.machineId, tab);
      setClosing({
        machineId: ref.machineId,
        workspaceId: workspace.id,
        tabId: tab.id,
        daemonId: daemonId(ref.machineId),
        name: nameOf(tab),
        paneIds: tab.panes.map((p) => p.id),
      });
      return false;
    },
    [trees, deleteTab, daemonId],
  );

  const confirmClose = async () => {
    const held = closing;
    setClosing(null);
    if (held === null) return;
    const found = findTab(trees, held);
    if (
      found === null ||
      !sameMachine(held) ||
      !sameIds(
        found.tab.panes.map((p) => p.id),
        held.paneIds,
      )
    ) {
      noteErrorOn(held.machineId, SESSION_CHANGED_CLOSE);
      return;
    }
    await deleteTab(held.machineId, found.tab);
  };

  const removeTargetOf = (machineId: string, workspaceId: string, tab: Tab) => {
    const daemon = daemonFor(machineId);
    return resolveRemoveTarget(workspaceId, tab, {
      workspace: hasScope(daemon, 'workspace'),
      machine: hasScope(daemon, 'machine'),
    });
  };

  /** Whether the session's saved conversation can be removed from here. */
  const canRemove = (ref: { machineId: string; tabId: string }): boolean => {
    const found = findTab(trees, ref);
    return found !== null && removeTargetOf(ref.machineId, found.workspace.id, found.tab) !== null;
  };

  const openRemove = (ref: { machineId: string; tabId: string }): boolean => {
    const found = findTab(trees, ref);
    if (found === null) return false;
    const target = removeTargetOf(ref.machineId, found.workspace.id, found.tab);
    if (target === null) return false;
    setRemoving({
      machineId: ref.machineId,
      workspaceId: found.workspace.id,
      tabId: found.tab.id,
      daemonId: daemonId(ref.machineId),
      name: nameOf(found.tab),
      paneIds: found.tab.panes.map((p) => p.id),
      target,
    });
    return true;
  };

  const confirmRemove = async () => {
    const held = removing;
    setRemoving(null);
    if (held === null) return;
    const found = findTab(trees, held);
    const again =
      found === null ? null : removeTargetOf(held.machineId, found.workspace.id, found.tab);
    if (found === null || !sameMachine(held) || !sameRemoveTarget(again, held.target)) {
      noteErrorOn(held.machineId, SESSION_CHANGED_REMOVE);
      return;
    }
    const paneIds = found.tab.panes.map((p) => p.id);
    try {
      // The drafts go once the archive went through, even if the delete after it fails.
      await removeSavedSession(requestFor(held.machineId), held.target, () =>
        forgetPanes(held.machineId, paneIds),
      );
    } catch (error) {
      const unreachable = isUnreachable(error) || isUnreachable((error as Error).cause);
      noteErrorOn(
        held.machineId,
        unreachable ? NOT_CONNECTED_SENT : error instanceof Error ? error.message : String(error),
      );
    }
  };

  const paneTarget = (ref: PaneRef): PaneTarget | null => {
    const found = locatePane([...treeOf(trees, ref.machineId)], ref.paneId);
    if (found === null) return null;
    const { pane, tab } = found;
    return {
      machineId: ref.machineId,
      paneId: pane.id,
      daemonId: daemonId(ref.machineId),
      title: pane.title !== '' ? pane.title : tab.name,
      kind: pane.kind,
      status: pane.status,
    };
  };

  const closePaneNow = async (ref: PaneRef) => {
    if (await send(ref.machineId, 'pane.close', { pane_id: ref.paneId }))
      forgetPanes(ref.machineId, [ref.paneId]);
  };

  /** Closes a pane, asking first for a running one when the preference says so. */
  const onClosePane = (ref: PaneRef) => {
    const target = paneTarget(ref);
    if (target === null) {
      noteErrorOn(ref.machineId, PANE_GONE_CLOSE);
      return;
    }
    if (confirmClosePane && target.status !== 'exited') setClosingPane(target);
    else void closePaneNow(ref);
  };

  /** The held pane is still there, in the same kind and on the same machine. */
  const paneHolds = (held: PaneTarget) => {
    const now = paneTarget(held);
    return now !== null && now.kind === held.kind && sameMachine(held);
  };

  const confirmClosePaneNow = async () => {
    const held = closingPane;
    setClosingPane(null);
    if (held === null) return;
    if (!paneHolds(held)) {
      noteErrorOn(held.machineId, PANE_CHANGED_CLOSE);
      return;
    }
    await closePaneNow(held);
  };

  const onRemoveWorktree = (ref: PaneRef) => {
    const target = paneTarget(ref);
    if (target === null) {
      noteErrorOn(ref.machineId, PANE_GONE_CLOSE);
      return;
    }
    const found = locatePane([...treeOf(trees, ref.machineId)], ref.paneId);
    const cwd = found?.pane.cwd ?? null;
    let panes = 0;
    for (const workspace of treeOf(trees, ref.machineId))
      for (const tab of workspace.tabs)
        for (const pane of tab.panes) if (cwd !== null && pane.cwd === cwd) panes += 1;
    setRemovingWorktree({
      ...target,
      cwd,
      branch: worktreeBranch(cwd) ?? 'worktree',
      panes: Math.max(1, panes),
    });
  };

  const confirmRemoveWorktree = async () => {
    const held = removingWorktree;
    setRemovingWorktree(null);
    if (held === null) return;
    if (!paneHolds(held)) {
      noteErrorOn(held.machineId, PANE_CHANGED_WORKTREE);
      return;
    }
    if (await send(held.machineId, 'worktree.remove', { pane_id: held.paneId }))
      forgetPanes(held.machineId, [held.paneId]);
  };

  /**
   * Restarts a pane on its own machine and answers the daemon's acknowledgement. A forced
   * restart an older daemon refuses as still running gets the sentence that says why.
   */
  const onRestartPane = async (ref: PaneRef, options: RestartOptions = {}): Promise<unknown> => {
    if (paneTarget(ref) === null) {
      noteErrorOn(ref.machineId, PANE_GONE_RESTART);
      throw new Error(PANE_GONE_RESTART);
    }
    const params = restartParams(ref.paneId, options);
    try {
      return await requestFor(ref.machineId)('pane.restart', params);
    } catch (error) {
      if (
        params.force === true &&
        error instanceof ControlError &&
        error.code === 'invalid_state' &&
        error.message.includes('is still running')
      )
        noteErrorOn(ref.machineId, OLD_DAEMON_RESTART);
      else if (isUnreachable(error)) noteErrorOn(ref.machineId, NOT_CONNECTED_SENT);
      else noteErrorOn(ref.machineId, error instanceof Error ? error.message : String(error));
      throw error;
    }
  };

  // A target whose subject left its machine's tree is dropped with its dialog.
  if (closing !== null && findTab(trees, closing) === null) setClosing(null);
  if (removing !== null && findTab(trees, removing) === null) setRemoving(null);
  if (closingPane !== null && paneTarget(closingPane) === null) setClosingPane(null);
  if (removingWorktree !== null && paneTarget(removingWorktree) === null) setRemovingWorktree(null);

  return {
    closing,
    removing,
    closingPane,
    removingWorktree,
    cancelClose: () => setClosing(null),
    cancelRemove: () => setRemoving(null),
    cancelClosePane: () => setClosingPane(null),
    cancelRemoveWorktree: () => setRemovingWorktree(null),
    archiveSession,
    canRemove,
    openRemove,
    confirmRemove,
    confirmClose,
    onRestartPane,
    onClosePane,
    confirmClosePane: confirmClosePaneNow,
    onRemoveWorktree,
    confirmRemoveWorktree,
  };
}

export type SessionClosing = ReturnType<typeof useSessionClosing>;
