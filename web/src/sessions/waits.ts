// When a session waits for the person, and the words its marks use for it. Everything here is
// read from the current tree alone, so a wait clears when the daemon resolves it and survives a
// reconnect.

import { asObject } from '../core/shape';
import type { AgentBlock, Pane, Tab } from '../core/types/machineState';

export const WAITING_FOR_YOU = 'Waiting for you';
export const WAITING_FOR_ANSWER = 'Waiting for your answer';
export const WAITING_FOR_PARENT = 'Waiting for parent';

function pendingPluginCall(agent: AgentBlock): Record<string, unknown> | null {
  return asObject(agent.pending_plugin_call);
}

/** A driven agent blocked on the person: a permission prompt or a pending plugin call. */
export function waitsForPerson(agent: AgentBlock | undefined): boolean {
  if (!agent) return false;
  return agent.turn === 'awaiting_permission' || pendingPluginCall(agent) !== null;
}

function pluginName(name: string): string {
  return name === 'ssh' ? 'SSH' : name;
}

/** The waiting mark's label; names only the plugin and the tool, never arguments. */
export function waitLabel(agent: AgentBlock | undefined): string {
  if (!agent || agent.turn === 'awaiting_permission') return WAITING_FOR_YOU;
  const call = pendingPluginCall(agent);
  if (call === null) return WAITING_FOR_YOU;
  if (call.kind === 'unlock') {
    return typeof call.plugin === 'string'
      ? `${WAITING_FOR_YOU}: ${pluginName(call.plugin)} unlock`
      : WAITING_FOR_YOU;
  }
  return typeof call.tool === 'string'
    ? `${WAITING_FOR_YOU}: approve ${call.tool}`
    : WAITING_FOR_YOU;
}

function pendingQuestion(pane: Pane): boolean {
  const agent = pane.agent;
  return (
    pane.kind === 'agent' &&
    pane.status === 'running' &&
    pane.tag === 'question' &&
    agent !== undefined &&
    agent.observed !== true &&
    agent.turn !== 'running'
  );
}

/** A pending question for the person (not one addressed to the session's parent). */
export function asksQuestion(pane: Pane): boolean {
  return pendingQuestion(pane) && pane.question_for !== 'parent';
}

/** The same pending question, addressed to the parent session. */
export function asksParent(pane: Pane): boolean {
  return pendingQuestion(pane) && pane.question_for === 'parent';
}

function drivenWait(pane: Pane): boolean {
  return pane.agent !== undefined && pane.agent.observed !== true && waitsForPerson(pane.agent);
}

export function paneWaitLabel(pane: Pane): string {
  if (waitsForPerson(pane.agent)) return waitLabel(pane.agent);
  if (asksQuestion(pane)) return WAITING_FOR_ANSWER;
  if (asksParent(pane)) return WAITING_FOR_PARENT;
  return waitLabel(pane.agent);
}

export type ProgramState = 'waiting' | 'working';

/** What a running pane's program says of itself: blocked on the person, or working. */
export function programState(pane: Pane): ProgramState | null {
  if (pane.status !== 'running') return null;
  const status = asObject(pane.program_status);
  if (status === null) return null;
  if (status.state === 'blocked') return 'waiting';
  if (status.state === 'working') return 'working';
  return null;
}

/** Exited, not parked, and not a clean 0 (an unknown code counts as failed). */
export function exitedFailed(pane: Pane): boolean {
  return pane.status === 'exited' && pane.parked !== true && pane.exit_code !== 0;
}

export function unseenFailedExit(pane: Pane): boolean {
  return exitedFailed(pane) && pane.exit_seen !== true;
}

function paneNeedsPerson(pane: Pane): boolean {
  return (
    unseenFailedExit(pane) ||
    drivenWait(pane) ||
    asksQuestion(pane) ||
    programState(pane) === 'waiting'
  );
}

/** Any pane of the tab needs the person. */
export function sessionNeedsAttention(tab: Tab): boolean {
  return tab.panes.some(paneNeedsPerson);
}

/** Why the session needs attention, from the first pane that does; null when none does. */
export function attentionReason(tab: Tab): string | null {
  for (const pane of tab.panes) {
    if (drivenWait(pane)) return waitLabel(pane.agent);
    if (asksQuestion(pane)) return WAITING_FOR_ANSWER;
    if (programState(pane) === 'waiting') return WAITING_FOR_YOU;
    if (unseenFailedExit(pane)) {
      if (typeof pane.exit_code !== 'number') return 'Helper exited';
      return `Helper failed (code ${pane.exit_code})`;
    }
  }
  return null;
}
