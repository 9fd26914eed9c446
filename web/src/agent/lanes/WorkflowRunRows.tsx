// A workflow run in the Sub-agents drawer: its head with Open and Stop workflow, the run's total
// line, a picker of its phases and the picked phase's agents.

import { useState } from 'react';
import { Clock } from '../../ui/kit/glyphs';
import { Segmented } from '../../ui/kit/controls';
import { ConfirmDialog } from '../../ui/kit/DialogShell';
import type { WorkflowRunInfo } from '../feedTypes';
import { spanLabel } from '../timeLabels';
import type { AgentRow } from '../work';
import {
  agentElapsed,
  agentsOfPhase,
  defaultPhase,
  phaseTabs,
  totalLine,
  workflowAgentOutcome,
  type AgentOutcome,
} from '../workflow';
import { compactTokens } from '../../sessions/hud';
import { Activity, DismissSlot, Facts, OutcomeGlyph, StatusPill } from './workRow';

export const RUN_CUT = 'The run has more phases or agents than Tarvo lists.';

const AGENT_WORDS: Record<AgentOutcome, string> = {
  queued: 'Queued',
  running: 'Running',
  finished: 'Finished',
  stopped: 'Stopped',
  failed: 'Failed',
};

/** The phase picked by the person while the run still has it, else the run's default. */
export function shownPhase(run: WorkflowRunInfo, picked: string | null): string {
  if (picked !== null && phaseTabs(run).some((tab) => tab.key === picked)) return picked;
  return defaultPhase(run);
}

export interface RunActions {
  onOpen: () => void;
  /** Absent while stopping is not offered. */
  onStop?: () => void;
  onDismiss: () => void;
}

export function WorkflowRunRows({
  row,
  run,
  elapsed,
  now,
  actions,
}: {
  row: AgentRow;
  run: WorkflowRunInfo;
  /** The lane's elapsed time, for the total line. */
  elapsed: number;
  now: number;
  actions: RunActions;
}) {
  const [picked, setPicked] = useState<string | null>(null);
  const [confirming, setConfirming] = useState(false);
  const name = run.name !== undefined && run.name !== '' ? run.name : row.description;
  const tabs = phaseTabs(run);
  const phase = shownPhase(run, picked);
  const { onStop } = actions;
  return (
    <>
      <div className="work-row-head">
        <StatusPill outcome={row.outcome} />
        <span className="work-row-name">{name}</span>
        <button
          type="button"
          className="button button-quiet"
          aria-label={`Open ${row.description}`}
          onClick={actions.onOpen}
        >
          Open
        </button>
        {row.running && run.status === 'running' && onStop !== undefined && (
          <button type="button" className="button button-quiet" onClick={() => setConfirming(true)}>
            Stop workflow
          </button>
        )}
        <DismissSlot outcome={row.outcome} name={row.description} onDismiss={actions.onDismiss} />
      </div>
      {name !== row.description && <span className="work-activity">{row.description}</span>}
      {row.outcome === 'failed' && <Activity text={row.activity} />}
      <Facts parts={[totalLine(run, elapsed)]} />
      {tabs.length > 0 && (
        <Segmented
          label={`Phases of ${name}`}
          className="work-phases"
          value={phase}
          options={tabs.map((tab) => ({
            value: tab.key,
            label: `${tab.title} ${tab.done}/${tab.total}`,
          }))}
          onChange={setPicked}
        />
      )}
      <ul className="work-agents" aria-label={`Agents of ${name}`}>
        {agentsOfPhase(run, phase).map((agent) => {
          const outcome = workflowAgentOutcome(agent, run.status);
          const ms = agentElapsed(agent, outcome, now);
          return (
            <li key={agent.index} className="work-agent" data-state={outcome}>
              <span className="work-pill" data-outcome={outcome}>
                {outcome === 'queued' ? <Clock size={12} /> : <OutcomeGlyph outcome={outcome} />}
                {AGENT_WORDS[outcome]}
              </span>
              <span>{agent.label ?? `Agent ${agent.index}`}</span>
              <Facts
                parts={[
                  agent.model,
                  agent.tokens !== undefined ? `${compactTokens(agent.tokens)} tokens` : undefined,
                  ms !== null ? spanLabel(ms) : undefined,
                ]}
              />
            </li>
          );
        })}
      </ul>
      {run.truncated && <p className="work-hint">{RUN_CUT}</p>}
      {confirming && onStop !== undefined && (
        <ConfirmDialog
          title="Stop workflow?"
          body={`Stops ${name} and every agent in it that has not finished. Agents that finished keep their results.`}
          confirmLabel="Stop workflow"
          onCancel={() => setConfirming(false)}
          onConfirm={() => {
            setConfirming(false);
            onStop();
          }}
        />
      )}
    </>
  );
}
