// "Update everything": the rows of one run over the agent CLIs, the daemon and this client, with
// the plan before the press and each step's status during and after it; the section sits in the
// "What's new" sheet and in its own sheet opened from About.

import { useId, useRef, useState } from 'react';
import { usePauseOptional } from '../../pause';
import {
  hasWork,
  overallProgress,
  rowPlanText,
  rowStatusText,
  summaryLine,
} from '../../releases/updateAll';
import type { UpdateAllApi } from '../../releases/useUpdateAll';
import { DialogShell } from '../kit/DialogShell';
import { Switch } from '../kit/controls';
import './releases.css';

const PAUSE_HINT =
  'Tarvo asks every agent to finish its step and waits until all are paused, then runs the updates. You resume them yourself afterwards.';

function namesPhrase(names: readonly string[]): string {
  if (names.length <= 1) return names[0] ?? 'this machine';
  return `${names.slice(0, -1).join(', ')} and ${names[names.length - 1]}`;
}

export function UpdateEverything(props: { api: UpdateAllApi }) {
  const { api } = props;
  const pause = usePauseOptional();
  const [pauseFirst, setPauseFirst] = useState(false);
  const hintId = useId();
  const running = api.run.phase === 'running';
  const rows = api.run.phase === 'idle' ? api.plan : api.run.rows;
  const before = api.run.phase === 'idle';
  const twoStops =
    rows.some((r) => r.kind === 'provider' && r.runs && r.restartSessions === true) &&
    rows.some((r) => r.kind === 'daemon' && r.runs);
  const restarts = rows.some((r) => (r.kind === 'daemon' || r.kind === 'restart') && r.runs);
  const pausable =
    api.machineId !== null &&
    (pause?.rows.some(
      (r) => r.machineId === api.machineId && (r.kind === 'none' || r.kind === 'batch'),
    ) ??
      false);
  const progress = overallProgress(rows);
  const summary = summaryLine(api.run);
  const press = () => {
    if (pauseFirst && pause !== null && api.machineId !== null)
      pause.pauseThenUpdate([api.machineId], api.start);
    else api.start();
  };
  return (
    <section className="update-all" aria-label="Update everything">
      <h3 className="update-sheet-group">Update everything</h3>
      <p className="update-sheet-empty">
        On {namesPhrase(api.machineNames)}: the agent CLIs, the daemon, then this client.{' '}
        {twoStops
          ? 'Idle sessions of a CLI with open sessions are stopped for its install, then again by the daemon restart.'
          : 'Sessions are restarted as few times as possible.'}
      </p>
      <ul className="update-all-rows">
        {rows.map((row) => (
          <li key={row.id} className="update-all-row" data-status={row.status}>
            <span className="update-all-label">{row.label}</span>
            <span className="update-all-text">
              {before ? rowPlanText(row) : rowStatusText(row)}
            </span>
          </li>
        ))}
      </ul>
      {!before && (
        <div className="update-all-progress">
          <progress
            aria-label="Overall progress"
            max={100}
            value={Math.round(progress.fraction * 100)}
          />
          <span>
            {progress.done} of {progress.total} steps
          </span>
        </div>
      )}
      <span className="update-sheet-line" role="status">
        {summary ?? ''}
      </span>
      {restarts && pausable && (
        <div className="update-all-pause">
          <Switch
            label="Pause sessions gracefully first"
            checked={pauseFirst}
            onChange={setPauseFirst}
            hardDisabled={running}
            describedBy={hintId}
          />
          <span id={hintId} className="update-sheet-empty">
            {PAUSE_HINT}
          </span>
        </div>
      )}
      <div>
        <button
          type="button"
          className="button button-primary"
          disabled={running || !hasWork(api.plan)}
          onClick={press}
        >
          Update everything
        </button>
      </div>
    </section>
  );
}

export function UpdateEverythingSheet(props: { api: UpdateAllApi; onClose: () => void }) {
  const close = useRef<HTMLButtonElement>(null);
  return (
    <DialogShell
      title="Update everything"
      width="wide"
      scrim="base"
      closable
      focusRef={close}
      onCancel={props.onClose}
    >
      <div className="update-sheet">
        <UpdateEverything api={props.api} />
      </div>
      <div className="dialog-actions">
        <button ref={close} type="button" className="button" onClick={props.onClose}>
          Close
        </button>
      </div>
    </DialogShell>
  );
}
