// The one service through which a link brings a pane to the front, without a callback threaded
// through every layer: the shell provides it once, for the view machine; outside a shell the
// context holds nothing and links that need it are left out.

import { createContext, useContext } from 'react';
import { asObject } from '../core/shape';
import { locatePane } from '../core/stateTree';
import type { Pane, Tab, Workspace } from '../core/types/machineState';
import {
  assigneeCheckInput,
  paneAssignment,
  paneReport,
  sidebarAwaitText,
  type AssigneeCheckInput,
  type PaneAssignmentState,
  type PaneReport,
} from './awaits';
import { sessionState, type SessionState } from './sessionState';
import { asksParent } from './waits';
import { readWatch, watchHold } from './watchRead';
import type { HoldReason, PaneWatch } from './watchTypes';

/** A pane the view machine's tree holds, as the links that name it read it. */
export interface PaneFound {
  /** The session's name, else the pane's title. */
  title: string;
  status: Pane['status'];
  settled: boolean;
  /** The session's live state as the sidebar shows it. */
  state?: SessionState;
  /** Its question is addressed to its parent, and it does not wait for the person. */
  waitsForParent?: boolean;
  awaited_by?: string;
  report?: PaneReport;
  assignment_state?: PaneAssignmentState;
  tag?: string;
  /** The pane's babysit watch, when it carries one. */
  watch?: PaneWatch;
  /** What keeps that watch from delivering, most important first; empty without a watch. */
  hold: HoldReason[];
  assigneeCheck?: AssigneeCheckInput;
  /** Idle, not parked, and holding on no session or card. */
  plainIdle?: boolean;
}

export interface PaneFocusApi {
  /** The pane in the view machine's tree, or null when the tree holds no such pane. */
  find(paneId: string): PaneFound | null;
  /** Selects the session holding the pane (on the view machine) and focuses the pane in it. */
  focus(paneId: string): void;
  /** The panes whose primary card is the reference, in tree order. */
  panesOnCard?(card: string): { paneId: string; found: PaneFound }[];
}

export const PaneFocusContext = createContext<PaneFocusApi | null>(null);

export function usePaneFocus(): PaneFocusApi | null {
  return useContext(PaneFocusContext);
}

export function paneFoundFor({ tab, pane }: { tab: Tab; pane: Pane }): PaneFound {
  const state = sessionState({ ...tab, panes: [pane] });
  const found: PaneFound = {
    title: tab.name !== '' ? tab.name : pane.title,
    status: pane.status,
    settled: pane.settled === true,
    state,
    hold: [],
  };
  if (asksParent(pane) && state !== 'waiting') found.waitsForParent = true;
  if (typeof pane.awaited_by === 'string' && pane.awaited_by !== '')
    found.awaited_by = pane.awaited_by;
  const report = paneReport(pane);
  if (report !== null) found.report = report;
  const assignment = paneAssignment(pane);
  if (assignment !== null) found.assignment_state = assignment;
  if (typeof pane.tag === 'string' && pane.tag !== '') found.tag = pane.tag;
  const watch = readWatch(pane.watch);
  if (watch !== undefined) {
    found.watch = watch;
    found.hold = watchHold(watch, pane);
  }
  const check = assigneeCheckInput(pane);
  if (check !== undefined) found.assigneeCheck = check;
  if (state === 'idle' && pane.parked !== true && sidebarAwaitText(pane) === undefined)
    found.plainIdle = true;
  return found;
}

/** The pane of that id in the tree, as links read it; null when the tree holds none. */
export function paneFound(workspaces: readonly Workspace[], paneId: string): PaneFound | null {
  const at = locatePane(workspaces, paneId);
  return at === null ? null : paneFoundFor(at);
}

/** Every pane whose primary card is the reference, in tree order. */
export function panesOnCard(
  workspaces: readonly Workspace[],
  card: string,
): { paneId: string; found: PaneFound }[] {
  const out: { paneId: string; found: PaneFound }[] = [];
  for (const workspace of workspaces)
    for (const tab of workspace.tabs)
      for (const pane of tab.panes)
        if (asObject(pane.card)?.ref === card)
          out.push({ paneId: pane.id, found: paneFoundFor({ tab, pane }) });
  return out;
}

/** The name the sidebar shows for the session holding the pane, or nothing. */
export function sessionNameOf(
  workspaces: readonly Workspace[],
  paneId: string | undefined,
): string | undefined {
  if (paneId === undefined) return undefined;
  const at = locatePane(workspaces, paneId);
  if (at === null) return undefined;
  return at.tab.name !== '' ? at.tab.name : at.pane.title;
}
