// The bar over the session lists while rows are picked: how many, a clear button, and settle,
// snooze, unsettle and archive over all of them at once. Each button is off while an action
// runs or when no picked session would change; after any action the selection clears.

import { useState } from 'react';
import { sessionsLabel } from '../../sessions/sessionRules';
import {
  archiveBody,
  archiveSplit,
  bulkTargets,
  type BulkAction,
  type BulkSession,
} from './bulkSessions';
import { ConfirmDialog } from '../kit/DialogShell';
import { Cross } from '../kit/glyphs';
import './sessionSelectBar.css';

export interface SessionSelectBarProps {
  /** The picked sessions still in the tree. */
  sessions: readonly BulkSession[];
  /** How many rows are picked. */
  count: number;
  running: boolean;
  onClear(): void;
  /** Runs the action over the sessions. */
  onRun(action: Exclude<BulkAction, 'snooze'>): void;
  /** Opens the Snooze dialog for the picked sessions. */
  onSnooze(): void;
}

export function SessionSelectBar({
  sessions,
  count,
  running,
  onClear,
  onRun,
  onSnooze,
}: SessionSelectBarProps) {
  const [asking, setAsking] = useState(false);
  const { archivable, terminals } = archiveSplit(sessions);
  const none = (action: BulkAction) => running || bulkTargets(action, sessions).length === 0;
  const archive = () => {
    if (archivable.length > 1) setAsking(true);
    else onRun('archive');
  };
  return (
    <div className="select-bar" role="toolbar" aria-label="Selected sessions">
      <div className="select-bar-head">
        <span className="select-bar-count">{count} selected</span>
        <button
          type="button"
          className="session-row-button"
          aria-label="Clear selection"
          title="Clear selection"
          onClick={onClear}
        >
          <Cross size={14} />
        </button>
      </div>
      <div className="select-bar-actions">
        <button
          type="button"
          className="button select-bar-button"
          disabled={none('settle')}
          onClick={() => onRun('settle')}
        >
          Settle
        </button>
        <button
          type="button"
          className="button select-bar-button"
          disabled={none('snooze')}
          onClick={onSnooze}
        >
          Snooze…
        </button>
        <button
          type="button"
          className="button select-bar-button"
          disabled={none('unsettle')}
          onClick={() => onRun('unsettle')}
        >
          Unsettle
        </button>
        <button
          type="button"
          className="button button-danger select-bar-button"
          disabled={running || archivable.length === 0}
          onClick={archive}
        >
          Archive
        </button>
      </div>
      {asking && (
        <ConfirmDialog
          title={`Archive ${sessionsLabel(archivable.length)}?`}
          body={archiveBody(terminals.length)}
          confirmLabel={`Archive ${archivable.length}`}
          onConfirm={() => {
            setAsking(false);
            onRun('archive');
          }}
          onCancel={() => setAsking(false)}
        />
      )}
    </div>
  );
}
