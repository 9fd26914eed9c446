// The rules of a session's actions that need no view: which archives wait out an undo window
// (and are held back from every list meanwhile), when a saved conversation may be removed, and
// the steps and words of removing it.

import { ControlError } from '../core/controlError';
import type { RequestType } from '../core/protocol';
import type { Tab, Trees, Workspace } from '../core/types/machineState';
import { TOAST_LIFETIME_MS } from '../core/toastLifetime';

/** How long settle, snooze and archive can be undone: the life of their toast. */
export const UNDO_WINDOW_MS = TOAST_LIFETIME_MS;
/** How long an archive that went out stays hidden, so the daemon's tree can catch up. */
export const ARCHIVE_HIDE_GRACE_MS = 3000;
/** The longest tab name the daemon takes, in code points. */
export const MAX_SESSION_NAME = 200;
export const ALREADY_GONE = 'That conversation was already gone. The list is refreshed.';
export const NOT_VERIFIED = 'Deletion was not verified. The conversation may still be available. ';
export const ARCHIVED_FIRST = 'The session was archived. ';

/** The keys of sessions whose archive waits out its window: machine id, U+0000, tab id. */
export type HeldArchives = ReadonlySet<string>;

export function heldKey(machineId: string, tabId: string): string {
  return `${machineId}\u0000${tabId}`;
}

export function isHeldBack(held: HeldArchives, machineId: string, tabId: string): boolean {
  // Most of the time nothing is held: no key is made for every row then.
  return held.size > 0 && held.has(heldKey(machineId, tabId));
}

/**
 * Only sessions of agent, plugin and artifact panes archive without asking: they hold no
 * process. A terminal keeps its confirmation and gets no undo.
 */
export function archivesWithoutAsk(tab: Tab): boolean {
  return tab.panes.every((pane) => pane.kind !== 'terminal');
}

/** Every machine's tree with the held-back sessions left out; untouched parts stay the same. */
export function withoutHidden(trees: Trees, held: HeldArchives): Trees {
  if (held.size === 0) return trees;
  let changed = false;
  const out: Record<string, Workspace[]> = {};
  for (const [machineId, workspaces] of Object.entries(trees)) {
    let machineChanged = false;
    const next = workspaces.map((workspace) => {
      const tabs = workspace.tabs.filter((tab) => !isHeldBack(held, machineId, tab.id));
      if (tabs.length === workspace.tabs.length) return workspace;
      machineChanged = true;
      return { ...workspace, tabs };
    });
    out[machineId] = machineChanged ? next : workspaces;
    changed ||= machineChanged;
  }
  return changed ? out : trees;
}

export interface RemoveTarget {
  tabId: string;
  paneId: string;
  workspaceId: string;
  vendor: string;
  sessionId: string;
}

export interface RemoveScopes {
  workspace: boolean;
  machine: boolean;
}

/**
 * What removing a saved conversation would delete, or null when it cannot be offered: both
 * scopes are needed and the tab must hold exactly one driven Codex agent pane with a session id.
 * The daemon stays the authority over which vendors it can delete for.
 */
export function resolveRemoveTarget(
  workspaceId: string,
  tab: Tab,
  scopes: RemoveScopes,
): RemoveTarget | null {
  if (!scopes.workspace || !scopes.machine || tab.panes.length !== 1) return null;
  const pane = tab.panes[0];
  const agent = pane?.agent;
  if (pane === undefined || pane.kind !== 'agent' || agent === undefined) return null;
  if (agent.observed === true || agent.vendor !== 'codex') return null;
  const sessionId = agent.session_id;
  if (typeof sessionId !== 'string' || sessionId === '') return null;
  return { tabId: tab.id, paneId: pane.id, workspaceId, vendor: agent.vendor, sessionId };
}

export function sameRemoveTarget(a: RemoveTarget | null, b: RemoveTarget | null): boolean {
  if (a === null || b === null) return a === b;
  return (
    a.tabId === b.tabId &&
    a.paneId === b.paneId &&
    a.workspaceId === b.workspaceId &&
    a.vendor === b.vendor &&
    a.sessionId === b.sessionId
  );
}

function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  return typeof error === 'string' ? error : '';
}

/** Why a delete after the archive is not known to have happened. */
export function describeDeleteError(error: unknown): string {
  if (error instanceof ControlError && error.code === 'not_found') return ALREADY_GONE;
  return NOT_VERIFIED + messageOf(error);
}

export type SessionRequest = (
  type: RequestType,
  params: Record<string, unknown>,
) => Promise<unknown>;

/**
 * Archives the session, then deletes its saved conversation. The daemon refuses the delete while
 * any pane holds the conversation, so the archive goes first; a refused archive deletes nothing,
 * and a failed delete never passes for an archive alone.
 */
export async function removeSavedSession(
  request: SessionRequest,
  target: RemoveTarget,
  onArchived?: () => void,
): Promise<void> {
  await request('tab.delete', { tab_id: target.tabId });
  onArchived?.();
  try {
    await request('agent.session.delete', {
      workspace_id: target.workspaceId,
      vendor: target.vendor,
      session_id: target.sessionId,
      confirm: true,
    });
  } catch (error) {
    throw new Error(ARCHIVED_FIRST + describeDeleteError(error), { cause: error });
  }
}

/** "1 session", "3 sessions". */
export function sessionsLabel(n: number): string {
  return n === 1 ? '1 session' : `${n} sessions`;
}
