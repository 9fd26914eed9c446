// A session's live state as its rows and header show it, read from its first pane. A pane
// whose agent is only observed (a CLI run inside a terminal's own shell) is not driven.

import type { Pane, Tab } from '../core/types/machineState';
import { asksQuestion, programState, waitsForPerson } from './waits';

export type SessionState = 'working' | 'waiting' | 'done' | 'background' | 'idle';

export const STATE_TITLE: Readonly<Record<Exclude<SessionState, 'idle'>, string>> = {
  working: 'Agent working',
  waiting: 'Waiting for you',
  done: 'Session exited',
  background: 'Idle, background work running',
};

export function sessionState(tab: Tab | null): SessionState {
  const pane = tab?.panes[0];
  if (pane === undefined || pane.parked === true) return 'idle';
  if (pane.status === 'exited') return 'done';
  const agent = pane.agent !== undefined && pane.agent.observed !== true ? pane.agent : null;
  if (agent !== null) {
    if (agent.turn === 'awaiting_permission' || agent.pending_plugin_call) return 'waiting';
    if (agent.turn === 'running') return 'working';
  }
  if (typeof pane.question === 'string' && pane.question !== '') return 'waiting';
  // A program in a running terminal says of itself whether it is blocked on the person.
  const program = programState(pane);
  if (program !== null) return program;
  const background = agent?.background;
  if ((background?.scripts ?? 0) > 0 || (background?.subagents ?? 0) > 0) return 'background';
  return 'idle';
}

export type WorkspaceIndicator = 'working' | 'waiting' | 'done';

export const INDICATOR_TITLE: Readonly<Record<WorkspaceIndicator, string>> = {
  working: 'A session is working',
  waiting: 'A session is waiting',
  done: 'Every session has exited',
};

/**
 * The collapsed workspace's dot over the given tabs: "waiting" when a pane waits for the person
 * (a driven wait, a question, a program blocked on them), else "working" while a driven turn
 * runs or a program works, else "done" when every pane has exited and none is parked; null
 * without panes.
 */
export function workspaceIndicator(tabs: readonly Tab[]): WorkspaceIndicator | null {
  const panes = tabs.flatMap((tab) => tab.panes);
  if (panes.length === 0) return null;
  const driven = (pane: Pane) => pane.agent !== undefined && pane.agent.observed !== true;
  const waits = (pane: Pane) =>
    (driven(pane) && waitsForPerson(pane.agent)) ||
    asksQuestion(pane) ||
    programState(pane) === 'waiting';
  if (panes.some(waits)) return 'waiting';
  const works = (pane: Pane) =>
    (driven(pane) && pane.agent?.turn === 'running') || programState(pane) === 'working';
  if (panes.some(works)) return 'working';
  if (panes.every((pane) => pane.status === 'exited' && pane.parked !== true)) return 'done';
  return null;
}
