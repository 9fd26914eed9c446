// The one service through which a link brings a pane to the front, without a callback threaded
// through every layer: the shell provides it once, for the view machine; outside a shell the
// context holds nothing and links that need it are left out.

import { createContext, useContext } from 'react';
import { asObject } from '../core/shape';
import { locatePane } from '../core/stateTree';
import type { Pane, Tab, Workspace } from '../core/types/machineState';
import {
  assigneeCheckInput,
  liveStateText,
  paneAssignment,
  paneReport,
  sidebarAwaitText,
  type AssigneeCheckInput,
  type PaneAssignmentState,
  type PaneReport,
} from './awaits';
import { sessionState, type SessionState } from './sessionState';
import { asksParent } from './waits';
import { primaryCard, readOtherCards } from './sessionCards';
import { completedWord, readWatch, watchHold } from './watchRead';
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
  /** Per card, the sessions of the view machine working it or babysitting it. */
  sessionsOnCards?(cards: readonly string[], paneId: string): Map<string, CardSessions>;
}

export interface CardSession {
  paneId: string;
  title: string;
  /** Its status word. */
  word: string;
  /** The asking session itself. */
  self: boolean;
}

export interface CardSessions {
  working: CardSession[];
  babysitting: CardSession[];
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

function workingWord(pane: Pane, state: SessionState | undefined): string {
  if (pane.status === 'exited') return 'Done';
  if (pane.settled === true) return 'Settled';
  const text = liveStateText(state ?? 'idle');
  return `${text.charAt(0).toUpperCase()}${text.slice(1)}`;
}

function watchingWord(watch: PaneWatch): string {
  if (watch.status === 'completed') return completedWord(watch);
  if (watch.status === 'paused') return 'Paused';
  if (watch.status === 'attention')
    return watch.reason === 'duration_limit' ? 'Expired' : 'Needs you';
  return 'Watching';
}

function sessionOrder(a: CardSession, b: CardSession): number {
  if (a.self !== b.self) return a.self ? -1 : 1;
  if (a.title !== b.title) return a.title < b.title ? -1 : 1;
  return a.paneId < b.paneId ? -1 : a.paneId > b.paneId ? 1 : 0;
}

/**
 * For each card, the agent panes of one machine's workspaces whose primary or other cards carry
 * exactly that reference (working), and those whose watch targets it (babysitting).
 */
export function cardSessions(
  workspaces: readonly Workspace[],
  cards: readonly string[],
  paneId: string,
): Map<string, CardSessions> {
  const out = new Map<string, CardSessions>(
    cards.map((card) => [card, { working: [], babysitting: [] }]),
  );
  for (const workspace of workspaces)
    for (const tab of workspace.tabs)
      for (const pane of tab.panes) {
        if (pane.kind !== 'agent') continue;
        const title = tab.name !== '' ? tab.name : pane.title;
        const self = pane.id === paneId;
        const refs = new Set(
          [primaryCard(pane), ...readOtherCards(pane)].flatMap((c) => (c === null ? [] : [c.ref])),
        );
        const watch = readWatch(pane.watch);
        for (const [card, lists] of out) {
          if (refs.has(card)) {
            const word = workingWord(pane, sessionState({ ...tab, panes: [pane] }));
            lists.working.push({ paneId: pane.id, title, word, self });
          }
          if (watch?.card?.ref === card)
            lists.babysitting.push({ paneId: pane.id, title, word: watchingWord(watch), self });
        }
      }
  for (const lists of out.values()) {
    lists.working.sort(sessionOrder);
    lists.babysitting.sort(sessionOrder);
  }
  return out;
}
