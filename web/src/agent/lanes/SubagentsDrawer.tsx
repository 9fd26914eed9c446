// The Sub-agents drawer: a summary, then workflow runs first and the other lanes, each with its
// status, what it does, its figures, Open and (while running) Stop.

import { Spinner } from '../../ui/kit/glyphs';
import { spanLabel } from '../timeLabels';
import { toolCallLabel, workSummary, type AgentRow } from '../work';
import { Activity, DismissSlot, Facts, rowClass, StatusPill, WorkList } from './workRow';
import { WorkflowRunRows } from './WorkflowRunRows';

const compact = new Intl.NumberFormat('en', { notation: 'compact', maximumFractionDigits: 1 });

export function elapsedOf(row: AgentRow, now: number): string {
  return spanLabel(
    row.running || row.durationMs === undefined ? now - row.startedAt : row.durationMs,
  );
}

function LaneRow({
  row,
  now,
  onOpenLane,
  onStopLane,
  onDismiss,
}: {
  row: AgentRow;
  now: number;
  onOpenLane: (taskId: string) => void;
  onStopLane?: (taskId: string) => void;
  onDismiss: (taskId: string) => void;
}) {
  const run = row.workflow;
  if (run !== undefined) {
    const ms = row.running || row.durationMs === undefined ? now - row.startedAt : row.durationMs;
    return (
      <li className={rowClass(row.outcome)} data-task={row.taskId}>
        <WorkflowRunRows
          row={row}
          run={run}
          elapsed={ms}
          now={now}
          actions={{
            onOpen: () => onOpenLane(row.taskId),
            onDismiss: () => onDismiss(row.taskId),
            ...(onStopLane ? { onStop: () => onStopLane(row.taskId) } : {}),
          }}
        />
      </li>
    );
  }
  return (
    <li className={rowClass(row.outcome)} data-task={row.taskId}>
      <div className="work-row-head">
        <StatusPill outcome={row.outcome} />
        <span className="work-row-name">{row.description}</span>
        <button
          type="button"
          className="button button-quiet"
          aria-label={`Open ${row.description}`}
          onClick={() => onOpenLane(row.taskId)}
        >
          Open
        </button>
        {row.running && onStopLane && (
          <button
            type="button"
            className="button button-quiet"
            aria-label={`Stop ${row.description}`}
            onClick={() => onStopLane(row.taskId)}
          >
            Stop
          </button>
        )}
        <DismissSlot
          outcome={row.outcome}
          name={row.description}
          onDismiss={() => onDismiss(row.taskId)}
        />
      </div>
      <Activity text={row.activity} />
      <Facts
        parts={[
          row.agentType,
          row.model,
          row.tokens !== undefined ? `${compact.format(row.tokens)} tokens` : undefined,
          row.toolCalls !== undefined ? toolCallLabel(row.toolCalls) : undefined,
          elapsedOf(row, now),
        ]}
      />
    </li>
  );
}

export function SubagentsDrawer({
  rows,
  now,
  onOpenLane,
  onStopLane,
  onDismiss,
}: {
  rows: readonly AgentRow[];
  now: number;
  onOpenLane: (taskId: string) => void;
  onStopLane?: (taskId: string) => void;
  onDismiss: (taskId: string) => void;
}) {
  const runs = rows.filter((row) => row.workflow !== undefined);
  const lanes = rows.filter((row) => row.workflow === undefined);
  const running = rows.some((row) => row.running);
  const line = (row: AgentRow) => (
    <LaneRow
      key={row.taskId}
      row={row}
      now={now}
      onOpenLane={onOpenLane}
      onDismiss={onDismiss}
      {...(onStopLane ? { onStopLane } : {})}
    />
  );
  return (
    <WorkList
      label="Sub-agents"
      hint="Finished sub-agents fade when the turn ends. A failed one stays until you dismiss it."
      summary={
        <p className="work-summary">
          {running && <Spinner size={12} />}
          <span role="status">{workSummary(rows)}</span>
        </p>
      }
    >
      {runs.map(line)}
      {runs.length > 0 && lanes.length > 0 && (
        <li className="work-separator" role="separator">
          Not in a workflow
        </li>
      )}
      {lanes.map(line)}
    </WorkList>
  );
}
