// The Scripts drawer: the agent's background shells, each with its status, what it runs, and
// its output read on demand under the row, one row at a time.

import { useState } from 'react';
import type { ControlRequester } from '../../core/types/connection';
import { Activity, DismissSlot, Facts, rowClass, StatusPill, WorkList } from '../lanes/workRow';
import { spanLabel } from '../timeLabels';
import type { ScriptRow } from '../work';
import { useScriptOutput } from './scriptOutput';

function activityOf(row: ScriptRow): string | undefined {
  if (row.waiting === true) return 'Waiting for output';
  if (row.outcome === 'running') return 'Running in background';
  if (row.outcome === 'stopped') return undefined;
  return row.exitCode !== undefined ? `Exited with code ${row.exitCode}` : undefined;
}

function OutputPane({
  row,
  paneId,
  request,
  offline,
}: {
  row: ScriptRow;
  paneId: string | undefined;
  request: ControlRequester | undefined;
  offline: boolean;
}) {
  const { output, failed } = useScriptOutput(
    request,
    paneId,
    row.taskId,
    row.outcome === 'running',
    offline,
  );
  if (offline) return <p className="script-output-note">Connect to the machine to read output</p>;
  if (output === null)
    return (
      <p className="script-output-note" data-testid="script-output-note">
        {failed ? 'Output unavailable' : 'Reading output…'}
      </p>
    );
  return (
    <div className="script-output">
      {failed && <p className="script-output-note">Output unavailable</p>}
      {output.truncated && <p className="script-output-note">Showing the latest 64 KiB</p>}
      {output.text === '' ? (
        <p className="script-output-note">No output yet</p>
      ) : (
        <pre className="script-output-text" data-testid="script-output" aria-live="off">
          {output.text}
        </pre>
      )}
    </div>
  );
}

export function ScriptsDrawer({
  rows,
  now,
  paneId,
  request,
  offline,
  onDismiss,
}: {
  rows: readonly ScriptRow[];
  now: number;
  paneId: string | undefined;
  request: ControlRequester | undefined;
  offline: boolean;
  onDismiss: (taskId: string) => void;
}) {
  const [selected, setSelected] = useState<string | null>(null);
  return (
    <WorkList
      label="Scripts"
      hint="Finished scripts fade when the turn ends. A failed one stays until you dismiss it."
    >
      {rows.map((row) => {
        const name = row.description || row.taskId;
        const open = selected === row.taskId;
        return (
          <li key={row.taskId} className={rowClass(row.outcome)} data-task={row.taskId}>
            <div className="work-row-head">
              <StatusPill outcome={row.outcome} />
              <span className="work-row-name">{name}</span>
              <button
                type="button"
                className="button button-quiet"
                aria-label={`Output of ${name}`}
                aria-expanded={open}
                onClick={() => setSelected(open ? null : row.taskId)}
              >
                Output
              </button>
              <DismissSlot
                outcome={row.outcome}
                name={name}
                onDismiss={() => onDismiss(row.taskId)}
              />
            </div>
            <Activity text={activityOf(row)} />
            <Facts
              parts={[
                spanLabel(row.outcome === 'running' ? now - row.startedAt : (row.durationMs ?? 0)),
              ]}
            />
            {open && <OutputPane row={row} paneId={paneId} request={request} offline={offline} />}
          </li>
        );
      })}
    </WorkList>
  );
}
