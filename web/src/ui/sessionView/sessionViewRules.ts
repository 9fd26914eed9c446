// The session view's decisions that need no component: which pane is shown and as what, the
// names the header shows, what its close does, where a restart is aimed and what a hand-over
// to an agent carries.

import type { ConnState } from '../../core/reconnectingSocket';
import type { Pane, Tab } from '../../core/types/machineState';
import { handToAgentMessage } from './handToAgent';

export type ShownKind = 'agent' | 'terminal' | 'plugin' | 'artifact' | 'empty';

/** A count that only grows, aimed at one pane. */
export interface PaneAsk {
  paneId: string;
  n: number;
}

const two = (n: number) => String(n).padStart(2, '0');

/** The time of day in the viewer's own clock, "HH:MM:SS". */
export function clockTime(ms: number): string {
  const at = new Date(ms);
  return `${two(at.getHours())}:${two(at.getMinutes())}:${two(at.getSeconds())}`;
}

/** "connecting" is the first connection being made, not a drop. */
export function isOffline(conn: ConnState): boolean {
  return conn === 'reconnecting' || conn === 'disconnected';
}

/** The visible pane with the focused id, else the first visible pane, else none. */
export function shownPaneOf(visible: readonly Pane[], focusedId: string | null): Pane | null {
  return visible.find((p) => p.id === focusedId) ?? visible[0] ?? null;
}

export function shownKindOf(pane: Pane | null): ShownKind {
  const kind: unknown = pane?.kind;
  return kind === 'agent' || kind === 'terminal' || kind === 'plugin' || kind === 'artifact'
    ? kind
    : 'empty';
}

/** The name the header shows and renames. */
export function sessionNameOf(kind: ShownKind, tab: Tab | null): string {
  if (kind === 'empty') return 'No sessions';
  return tab !== null && tab.name !== '' ? tab.name : 'Session';
}

/** A pane's session title: its own title, or the tab's name when that is empty. */
export function paneTitleOf(pane: Pane, tab: Tab | null): string {
  return pane.title !== '' ? pane.title : (tab?.name ?? '');
}

export type CloseTarget = { kind: 'pane'; paneId: string } | { kind: 'session'; tabId: string };

/** An artifact in a tab of several panes closes alone; anything else closes the session. */
export function headerCloseTarget(
  kind: ShownKind,
  tab: Tab | null,
  pane: Pane | null,
): CloseTarget | null {
  if (tab === null) return null;
  if (kind === 'artifact' && pane !== null && tab.panes.length > 1)
    return { kind: 'pane', paneId: pane.id };
  return { kind: 'session', tabId: tab.id };
}

/** The next restart request: aimed at `paneId`, one above the last count. */
export function nextRestart(previous: PaneAsk | null, paneId: string): PaneAsk {
  return { paneId, n: (previous?.n ?? 0) + 1 };
}

/** The count a pane receives: the request's when aimed at it, else 0. */
export function restartCountFor(request: PaneAsk | null, paneId: string): number {
  return request !== null && request.paneId === paneId ? request.n : 0;
}

export interface HandOver {
  workspaceId: string;
  message: string;
}

/**
 * What handing a terminal's last lines to an agent sends, or null when nothing goes: no
 * callback, no workspace, or no text (an unregistered pane gives none).
 */
export function handOverOf(input: {
  canHand: boolean;
  workspaceId: string | null;
  tailLines: ((count: number) => string) | null;
  lines: number;
  title: string;
}): HandOver | null {
  if (!input.canHand || input.workspaceId === null) return null;
  const text = input.tailLines?.(input.lines) ?? '';
  if (text === '') return null;
  return { workspaceId: input.workspaceId, message: handToAgentMessage(input.title, text) };
}
