// The git sheet: one dialog with a Changes | History switch over the same checkout.

import { useState } from 'react';
import type { ControlRequester } from '../../core/controlRequester';
import type { GitTarget } from '../../git/gitActions';
import { Segmented } from '../kit/controls';
import { DialogShell } from '../kit/DialogShell';
import { GitChangesView } from './GitChangesView';
import { GitHistoryView } from './GitHistoryView';
import './gitSheet.css';

export type GitSheetMode = 'changes' | 'history';

const MODES = [
  { value: 'changes', label: 'Changes' },
  { value: 'history', label: 'History' },
] as const;

export function GitSheet(props: {
  request: ControlRequester;
  target: GitTarget;
  refreshKey: string;
  initialMode?: GitSheetMode;
  onClose: () => void;
}) {
  const [mode, setMode] = useState<GitSheetMode>(props.initialMode ?? 'changes');
  return (
    <DialogShell
      title={mode === 'changes' ? 'Changes' : 'Commit history'}
      width="wide"
      scrim="base"
      closable
      panelClass="git-sheet"
      onScrimPress={props.onClose}
      onCancel={props.onClose}
      hint={<Segmented label="Git view" value={mode} options={MODES} onChange={setMode} />}
    >
      <div className="git-sheet-body">
        {mode === 'changes' ? (
          <GitChangesView
            request={props.request}
            target={props.target}
            refreshKey={props.refreshKey}
          />
        ) : (
          <GitHistoryView
            request={props.request}
            target={props.target}
            refreshKey={props.refreshKey}
          />
        )}
      </div>
    </DialogShell>
  );
}
