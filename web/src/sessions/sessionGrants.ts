// The standing answers a session's agent panes hold ("Allow for this session"), as the Session
// permissions sheet lists and removes them. Read from the tree as it is now; only the panes the
// sheet shows are fixed when it opens.

import { isUnsupportedRefusal } from '../core/controlError';
import type { Pane, Tab } from '../core/types/machineState';

export const SESSION_PERMISSIONS_TITLE = 'Session permissions';
export const SESSION_GRANTS_EMPTY = 'No standing permissions for this session.';
export const SESSION_GRANTS_LIFETIME =
  'These last until the session is closed, archived, moved to another workspace or its profile changes. Workspace permissions are separate, in Workspace settings.';
export const REVOKE_TOO_OLD =
  "This machine's daemon is too old to remove session permissions; update it.";
export const REVOKE_REFUSED = 'The machine refused the change.';
export const REMOVE_ALL_TITLE = 'Remove every permission of this session?';
export const REMOVE_ALL_BODY = 'Its next calls ask you again. A call already running finishes.';

export interface SessionGrant {
  key: string;
  tool: string;
  label: string;
  granted_at: number;
}

const KEY = /^[0-9a-f]{32}$/;

/** The pane record's session grants, oldest first; malformed entries are dropped. */
export function readSessionGrants(value: unknown): SessionGrant[] {
  if (!Array.isArray(value)) return [];
  const out: SessionGrant[] = [];
  for (const raw of value) {
    if (typeof raw !== 'object' || raw === null) continue;
    const g = raw as Record<string, unknown>;
    if (typeof g.key !== 'string' || !KEY.test(g.key)) continue;
    if (typeof g.tool !== 'string' || g.tool === '') continue;
    if (typeof g.granted_at !== 'number' || !Number.isFinite(g.granted_at)) continue;
    const label = typeof g.label === 'string' && g.label.trim() !== '' ? g.label : g.tool;
    out.push({ key: g.key, tool: g.tool, label, granted_at: g.granted_at });
  }
  return out;
}

export interface SessionPermissionPane {
  paneId: string;
  /** The pane's title, or the session's name when it has none. */
  title: string;
  grants: SessionGrant[];
}

/** The session's name as the sheet's title says it. */
export const grantSessionName = (tab: Tab) => (tab.name !== '' ? tab.name : 'Session');

export function grantPaneTitle(pane: Pane, tab: Tab): string {
  return pane.title !== '' ? pane.title : grantSessionName(tab);
}

const grantsOf = (pane: Pane) =>
  pane.kind === 'agent' ? readSessionGrants(pane.session_grants) : [];

/** The agent panes of the session holding at least one grant, in pane order. */
export function sessionGrantsPanes(tab: Tab): Pane[] {
  return tab.panes.filter((p) => grantsOf(p).length > 0);
}

/** The menu entry's words, offered only while some pane of the session holds a grant. */
export function sessionPermissionsMenuEntry(tab: Tab): string | null {
  return sessionGrantsPanes(tab).length > 0 ? `${SESSION_PERMISSIONS_TITLE}…` : null;
}

/** The panes the sheet opens on: those holding grants, else the first agent pane. */
export function pinnedGrantPanes(tab: Tab): string[] {
  const holding = sessionGrantsPanes(tab);
  if (holding.length > 0) return holding.map((p) => p.id);
  const first = tab.panes.find((p) => p.kind === 'agent');
  return first !== undefined ? [first.id] : [];
}

/**
 * What the open sheet shows of the tab as it is now: its pinned panes that are still there, and
 * any pane that gained a grant since, in pane order; a pinned pane keeps its place when empty.
 */
export function sheetGrantPanes(tab: Tab, pinned: readonly string[]): SessionPermissionPane[] {
  return tab.panes
    .filter((p) => p.kind === 'agent' && (pinned.includes(p.id) || grantsOf(p).length > 0))
    .map((p) => ({ paneId: p.id, title: grantPaneTitle(p, tab), grants: grantsOf(p) }));
}

/** A refused revoke in the machine's own words. */
export function revokeErrorText(error: unknown): string {
  return error instanceof Error && error.message !== '' ? error.message : REVOKE_REFUSED;
}

/** The sheet's refusal line: an older daemon that lacks the request is told to update. */
export function sheetRevokeError(error: unknown): string {
  return isUnsupportedRefusal(error) ? REVOKE_TOO_OLD : revokeErrorText(error);
}

export const PER_SESSION_HEADING = 'Per session';
export const PER_SESSION_NOTE =
  'Permissions you gave with Allow for this session. They end with their session and are separate from the workspace permissions above.';

export interface SessionGrantsGroup {
  tab: Tab;
  pane: Pane;
  grants: SessionGrant[];
  /** The tab has more than one grant-bearing pane, so the pane is named under the session. */
  shared: boolean;
}

/** Every grant-bearing agent pane of the workspace's sessions, in tab and pane order. */
export function workspaceSessionGrants(tabs: readonly Tab[]): SessionGrantsGroup[] {
  return tabs.flatMap((tab) => {
    const panes = sessionGrantsPanes(tab);
    return panes.map((pane) => ({
      tab,
      pane,
      grants: grantsOf(pane),
      shared: panes.length > 1,
    }));
  });
}

/** A group's name: the session, and the pane's title when the session has several. */
export function sessionGroupName(group: SessionGrantsGroup): string {
  const session = grantSessionName(group.tab);
  return group.shared ? `${session} · ${grantPaneTitle(group.pane, group.tab)}` : session;
}
