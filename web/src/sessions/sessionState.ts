// A session's live state as its rows and header show it, read from its first pane. A pane
// whose agent is only observed (a CLI run inside a terminal's own shell) is not driven.

import type { Tab } from '../core/types/machineState';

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
  const background = agent?.background;
  if ((background?.scripts ?? 0) > 0 || (background?.subagents ?? 0) > 0) return 'background';
  return 'idle';
}
