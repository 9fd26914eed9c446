// Moving a session's whole tab to another workspace of its own machine with one "tab.move": a
// searchable list of the machine's workspaces, then a confirmation that lists what moves.

import { useId, useRef, useState, type KeyboardEvent } from 'react';
import type { Tab, Workspace } from '../../core/types/machineState';
import { errorText } from '../../core/text';
import { isImeEnter } from '../../agent/start/startHelpers';
import { sortWorkspaces } from '../../agent/start/startProjects';
import { DialogShell } from '../kit/DialogShell';
import { stepEnabled } from '../kit/listFocus';
import { workspaceRowLabel, workspaceRows, type WorkspaceRow } from '../workspaces/workspaceRows';
import '../kit/controls.css';
import './sessionDialogs.css';

export const SEARCH_PROJECTS_PLACEHOLDER = 'Search projects';
export const NOT_MOVED = 'The session could not be moved.';
export const MOVE_NOTE =
  'Moving changes workspace membership only. A running session keeps running, and its working directory, repository or worktree and loaded instructions stay as they are.';

const KIND_WORDS: Record<string, string> = {
  agent: 'Agent',
  terminal: 'Terminal',
  plugin: 'Plugin',
  artifact: 'Artifact',
};

/** "KIND · TITLE", the title being the kind again when empty. */
export function movePaneLabel(pane: { kind: string; title?: string }): string {
  const kind = KIND_WORDS[pane.kind] ?? pane.kind;
  const title = pane.title?.trim() ?? '';
  return `${kind} · ${title === '' ? kind : title}`;
}

export interface MoveSessionDialogProps {
  tab: Tab;
  workspaceId: string;
  /** Every workspace of the tab's machine: a move never leaves it. */
  workspaces: readonly Workspace[];
  home?: string | null;
  request: (type: 'tab.move', params: Record<string, unknown>) => Promise<unknown>;
  onMoved: (workspaceId: string) => void;
  onClose: () => void;
}

export function MoveSessionDialog(props: MoveSessionDialogProps) {
  const { tab, workspaceId } = props;
  const id = useId();
  const name = tab.name !== '' ? tab.name : 'Session';
  const [query, setQuery] = useState('');
  const [arrowed, setArrowed] = useState<string | null>(null);
  const [target, setTarget] = useState<WorkspaceRow | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const sending = useRef(false);
  const search = useRef<HTMLInputElement>(null);
  const moveButton = useRef<HTMLButtonElement>(null);

  const all = workspaceRows(sortWorkspaces(props.workspaces), '', props.home);
  const rows = workspaceRows(sortWorkspaces(props.workspaces), query, props.home);
  const choosable = (row: WorkspaceRow | undefined) => row !== undefined && row.id !== workspaceId;
  let caret = rows.findIndex((r) => r.id === arrowed && choosable(r));
  if (caret < 0) caret = rows.findIndex(choosable);
  const active = caret >= 0 ? rows[caret] : undefined;

  const choose = (row: WorkspaceRow | undefined) => {
    if (row === undefined || !choosable(row)) return;
    setTarget(row);
    setError(null);
  };

  const onKey = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      if (isImeEnter(event)) return;
      choose(active);
    } else if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      event.preventDefault();
      if (active === undefined) return;
      const next = stepEnabled(
        { move: event.key === 'ArrowDown' ? 1 : -1 },
        caret,
        rows.length,
        (i) => !choosable(rows[i]),
      );
      const row = rows[next];
      if (row === undefined) return;
      setArrowed(row.id);
      document.getElementById(`${id}-row-${next}`)?.scrollIntoView?.({ block: 'nearest' });
    }
  };

  const move = () => {
    if (target === null || sending.current) return;
    sending.current = true;
    setBusy(true);
    setError(null);
    props.request('tab.move', { tab_id: tab.id, workspace_id: target.id }).then(
      () => {
        sending.current = false;
        props.onMoved(target.id);
        props.onClose();
      },
      (reason: unknown) => {
        sending.current = false;
        setBusy(false);
        const words = errorText(reason);
        setError(words !== '' ? words : NOT_MOVED);
      },
    );
  };

  const back = () => {
    setTarget(null);
    setError(null);
    requestAnimationFrame(() => search.current?.focus());
  };

  const source = all.find((r) => r.id === workspaceId);
  return (
    <DialogShell
      title={`Move ${name} to another project`}
      width="regular"
      scrim="above"
      closable
      closeDisabled={busy}
      focusRef={target === null ? search : moveButton}
      onCancel={() => {
        if (!busy) props.onClose();
      }}
    >
      {target === null ? (
        <div className="dialog-form">
          <p className="dialog-body">
            Pick the project this session moves to. It stays on this machine.
          </p>
          <input
            ref={search}
            className="field dialog-input"
            role="combobox"
            aria-label={SEARCH_PROJECTS_PLACEHOLDER}
            aria-expanded="true"
            aria-controls={`${id}-list`}
            aria-autocomplete="list"
            aria-activedescendant={active !== undefined ? `${id}-row-${caret}` : undefined}
            placeholder={SEARCH_PROJECTS_PLACEHOLDER}
            autoComplete="off"
            spellCheck={false}
            value={query}
            onChange={(event) => {
              setQuery(event.target.value);
              setArrowed(null);
            }}
            onKeyDown={onKey}
          />
          <div
            id={`${id}-list`}
            role="listbox"
            aria-label="Projects"
            className="select-list move-list"
          >
            {rows.length === 0 ? (
              <p className="move-none">No workspace matches.</p>
            ) : (
              rows.map((row, i) => {
                const current = row.id === workspaceId;
                return (
                  <div
                    key={row.id}
                    id={`${id}-row-${i}`}
                    role="option"
                    aria-selected={i === caret}
                    aria-disabled={current || undefined}
                    aria-label={
                      current ? `${workspaceRowLabel(row)}, current` : workspaceRowLabel(row)
                    }
                    className="select-option"
                    data-active={i === caret || undefined}
                    onMouseDown={(event) => event.preventDefault()}
                    onClick={() => choose(row)}
                  >
                    <span className="select-option-text">
                      <span className="select-option-label">{row.name}</span>
                      <span className="select-description">{row.folder}</span>
                    </span>
                    {current && <span className="move-current">Current</span>}
                  </div>
                );
              })
            )}
          </div>
          <div className="dialog-actions">
            <button type="button" className="button" onClick={props.onClose}>
              Cancel
            </button>
          </div>
        </div>
      ) : (
        <div className="dialog-form">
          <dl className="move-facts">
            <dt>From</dt>
            <dd>{source !== undefined ? workspaceRowLabel(source) : workspaceId}</dd>
            <dt>To</dt>
            <dd>{workspaceRowLabel(target)}</dd>
            <dt>Panes</dt>
            <dd>
              <ul className="move-panes">
                {tab.panes.map((pane) => (
                  <li key={pane.id}>{movePaneLabel(pane)}</li>
                ))}
              </ul>
            </dd>
          </dl>
          <p className="dialog-body">{MOVE_NOTE}</p>
          {error !== null && (
            <p className="dialog-field-error" role="alert">
              {error}
            </p>
          )}
          <div className="dialog-actions">
            <button type="button" className="button" disabled={busy} onClick={back}>
              Back
            </button>
            <button
              ref={moveButton}
              type="button"
              className="button button-primary"
              disabled={busy}
              onClick={move}
            >
              Move
            </button>
          </div>
        </div>
      )}
    </DialogShell>
  );
}
