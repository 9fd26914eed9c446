// A workflow run as a lane shows it: the fold of its "workflow.updated" pictures, and the phase
// tabs, tallies and lines the lane view reads from it.

import type { WorkflowAgent, WorkflowUpdatedEvent } from '../core/events';
import { compactTokens } from '../sessions/hud';
import type { WorkflowAgentInfo, WorkflowRunInfo } from './feedTypes';
import { spanLabel } from './timeLabels';

/**
 * Each picture replaces the run whole; only when each agent was first seen running carries over
 * (kept from before, else the event's time for an agent that is not queued).
 */
export function foldWorkflow(
  previous: WorkflowRunInfo | undefined,
  event: WorkflowUpdatedEvent,
): WorkflowRunInfo {
  const agents = (event.agents ?? []).map((agent): WorkflowAgentInfo => {
    const since =
      previous?.agents.find((a) => a.index === agent.index)?.runningSince ??
      (agent.state !== 'queued' ? event.at : undefined);
    return since === undefined ? { ...agent } : { ...agent, runningSince: since };
  });
  const run: WorkflowRunInfo = {
    status: event.status,
    phases: [...(event.phases ?? [])],
    agents,
    truncated: event.truncated === true,
  };
  if (event.name !== undefined) run.name = event.name;
  return run;
}

export type AgentOutcome = 'finished' | 'failed' | 'stopped' | 'queued' | 'running';

export function workflowAgentOutcome(agent: WorkflowAgent, runStatus: string): AgentOutcome {
  if (agent.state === 'done') return 'finished';
  if (agent.state === 'failed') return 'failed';
  if (agent.state === 'stopped' || runStatus !== 'running') return 'stopped';
  if (agent.state === 'queued') return 'queued';
  return 'running';
}

export const NO_PHASE = 'none';

export interface PhaseTab {
  key: string;
  title: string;
  done: number;
  total: number;
  running: number;
}

function phaseKeyOf(run: WorkflowRunInfo, agent: WorkflowAgent): string {
  return agent.phase !== undefined && run.phases.some((p) => p.index === agent.phase)
    ? String(agent.phase)
    : NO_PHASE;
}

export function agentsOfPhase(run: WorkflowRunInfo, key: string): WorkflowAgentInfo[] {
  return run.agents.filter((agent) => phaseKeyOf(run, agent) === key);
}

function tabOf(run: WorkflowRunInfo, key: string, title: string): PhaseTab {
  const agents = agentsOfPhase(run, key);
  return {
    key,
    title,
    done: agents.filter((a) => a.state === 'done').length,
    total: agents.length,
    running: agents.filter((a) => workflowAgentOutcome(a, run.status) === 'running').length,
  };
}

/** Tabs in the vendor's order, and "No phase" when it holds agents. */
export function phaseTabs(run: WorkflowRunInfo): PhaseTab[] {
  const tabs = run.phases.map((phase) =>
    tabOf(
      run,
      String(phase.index),
      phase.title !== undefined && phase.title !== '' ? phase.title : `Phase ${phase.index}`,
    ),
  );
  const loose = tabOf(run, NO_PHASE, 'No phase');
  if (loose.total > 0) tabs.push(loose);
  return tabs;
}

/** The first phase with a running agent, else the last with agents, else the last. */
export function defaultPhase(run: WorkflowRunInfo): string {
  const tabs = phaseTabs(run);
  const running = tabs.find((t) => t.running > 0);
  if (running !== undefined) return running.key;
  const withAgents = tabs.filter((t) => t.total > 0);
  return (withAgents[withAgents.length - 1] ?? tabs[tabs.length - 1])?.key ?? NO_PHASE;
}

export interface WorkflowTally {
  total: number;
  finished: number;
  running: number;
  queued: number;
  stopped: number;
  failed: number;
  /** Absent when no agent reported any. */
  tokens?: number;
}

export function workflowTally(run: WorkflowRunInfo): WorkflowTally {
  const tally: WorkflowTally = {
    total: 0,
    finished: 0,
    running: 0,
    queued: 0,
    stopped: 0,
    failed: 0,
  };
  for (const agent of run.agents) {
    tally.total += 1;
    tally[workflowAgentOutcome(agent, run.status)] += 1;
    if (agent.tokens !== undefined) tally.tokens = (tally.tokens ?? 0) + agent.tokens;
  }
  return tally;
}

/** E.g. "11 of 18 agents finished, 7 running, 1.4M tokens, 34m 27s". */
export function totalLine(run: WorkflowRunInfo, elapsedMs: number | null | undefined): string {
  const tally = workflowTally(run);
  const parts = [`${tally.finished} of ${tally.total} agents finished`];
  for (const key of ['running', 'queued', 'stopped', 'failed'] as const) {
    if (tally[key] > 0) parts.push(`${tally[key]} ${key}`);
  }
  if (tally.tokens !== undefined) parts.push(`${compactTokens(tally.tokens)} tokens`);
  if (typeof elapsedMs === 'number' && Number.isFinite(elapsedMs)) parts.push(spanLabel(elapsedMs));
  return parts.join(', ');
}

/** The agent's reported duration, else how long it has run since first seen running. */
export function agentElapsed(
  agent: WorkflowAgentInfo,
  outcome: AgentOutcome,
  now: number,
): number | null {
  if (agent.duration_ms !== undefined) return agent.duration_ms;
  if (outcome === 'running' && agent.runningSince !== undefined)
    return Math.max(0, now - agent.runningSince);
  return null;
}
