// The one header row of the main area: who the session is on the left, what can act on it on
// the right. A control that cannot change anything is left out rather than drawn dead.

import { useState } from 'react';
import { STATE_TITLE, type SessionState } from '../../sessions/sessionState';
import { InlineInput } from '../controls';
import { LAYOUT_IDS, LAYOUT_LABELS, type LayoutId } from './paneLayout';
import type { ShownKind } from './sessionViewRules';

export const SHELL_RUNNING = 'The shell is still running';
export const HAND_TO_AGENT_DEPTHS: readonly number[] = [20, 40, 100];

/** The program's base name and its pid, joined by " · "; either alone, or "". */
export function processLine(command: readonly string[] | undefined, pid: number | undefined) {
  const first = command?.[0];
  const base = first === undefined ? '' : (first.split(/[/\\]/).filter(Boolean).pop() ?? first);
  return [base, pid === undefined ? '' : `pid ${pid}`].filter((part) => part !== '').join(' · ');
}

/** The process line and the geometry as "cols×rows", joined by " · ". */
export function terminalLine(pane: {
  command?: readonly string[];
  pid?: number;
  cols?: number;
  rows?: number;
}): string {
  const geometry =
    pane.cols !== undefined && pane.rows !== undefined ? `${pane.cols}×${pane.rows}` : '';
  return [processLine(pane.command, pane.pid), geometry].filter((p) => p !== '').join(' · ');
}

export interface PaneHeaderProps {
  kind: ShownKind;
  sessionName: string;
  sessionState?: SessionState;
  offline: boolean;
  /** The shown terminal's process and geometry, when it is one. */
  terminal?: { command?: readonly string[]; pid?: number; cols?: number; rows?: number };
  running: boolean;
  layout?: LayoutId;
  onChooseLayout?: (layout: LayoutId) => void;
  onSearch?: () => void;
  onHandToAgent?: (lines: number) => void;
  onRename?: (name: string) => void | Promise<unknown>;
  onRemoveWorktree?: () => void;
  onRestart?: () => void;
  onClose?: () => void;
}

function StateDot({ state, offline }: { state: SessionState; offline: boolean }) {
  if (offline)
    return (
      <span className="state-dot" data-state="offline" role="img" aria-label="Machine offline" />
    );
  if (state === 'idle') return <span className="state-dot" data-state="idle" aria-hidden="true" />;
  return (
    <span className="state-dot" data-state={state} role="img" aria-label={STATE_TITLE[state]} />
  );
}

function HandToAgentMenu({ onPick }: { onPick: (lines: number) => void }) {
  const [open, setOpen] = useState(false);
  return (
    <span
      className="hand-to-agent"
      onKeyDown={(event) => {
        if (event.key === 'Escape') setOpen(false);
      }}
    >
      <button
        type="button"
        title="Start an agent session with the last lines of this terminal"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        Hand to agent
      </button>
      {open && (
        <span role="menu" aria-label="Hand to agent">
          {HAND_TO_AGENT_DEPTHS.map((lines) => (
            <button
              key={lines}
              type="button"
              role="menuitem"
              onClick={() => {
                setOpen(false);
                onPick(lines);
              }}
            >
              Last {lines} lines
            </button>
          ))}
        </span>
      )}
    </span>
  );
}

export function PaneHeader(props: PaneHeaderProps) {
  const { kind, offline } = props;
  const [renaming, setRenaming] = useState(false);
  const restartBlocked = kind === 'terminal' && props.running ? SHELL_RUNNING : null;
  return (
    <header
      aria-label="Session header"
      role="group"
      className="pane-header"
      data-kind={kind}
      style={{ display: 'flex', flexWrap: 'wrap', justifyContent: 'space-between', gap: 8 }}
    >
      <div
        className="pane-header-identity"
        style={{ display: 'flex', alignItems: 'center', gap: 8, minWidth: 0 }}
      >
        {kind === 'agent' && <StateDot state={props.sessionState ?? 'idle'} offline={offline} />}
        {renaming && props.onRename ? (
          <InlineInput
            initial={props.sessionName}
            placeholder="Session name"
            onSubmit={props.onRename}
            onCancel={() => setRenaming(false)}
            onDone={() => setRenaming(false)}
          />
        ) : (
          <span className="pane-header-name">{props.sessionName}</span>
        )}
        {kind === 'terminal' && props.terminal && terminalLine(props.terminal) !== '' && (
          <span className="pane-header-process">{terminalLine(props.terminal)}</span>
        )}
      </div>
      {kind !== 'empty' && (
        <div className="pane-header-actions" style={{ display: 'flex', flexWrap: 'wrap', gap: 4 }}>
          {props.onChooseLayout && (
            <span role="group" aria-label="Layout">
              {LAYOUT_IDS.map((id) => (
                <button
                  key={id}
                  type="button"
                  aria-label={LAYOUT_LABELS[id]}
                  aria-pressed={props.layout === id}
                  onClick={() => props.onChooseLayout?.(id)}
                >
                  {LAYOUT_LABELS[id]}
                </button>
              ))}
            </span>
          )}
          {kind === 'terminal' && props.onHandToAgent && (
            <HandToAgentMenu onPick={props.onHandToAgent} />
          )}
          {kind === 'terminal' && (
            <button
              type="button"
              aria-label="Search scrollback"
              title="Search the scrollback"
              aria-disabled={props.onSearch === undefined || undefined}
              onClick={props.onSearch}
            >
              Search
            </button>
          )}
          {props.onRename && (
            <button
              type="button"
              aria-label="Rename session"
              title="Rename: name this session yourself"
              onClick={() => setRenaming(true)}
            >
              Rename
            </button>
          )}
          {props.onRemoveWorktree && (
            <button
              type="button"
              aria-label="Remove worktree"
              title="Remove worktree: deletes this pane's git worktree and closes the pane"
              onClick={props.onRemoveWorktree}
            >
              Remove worktree
            </button>
          )}
          {props.onRestart && kind !== 'plugin' && kind !== 'artifact' && (
            <button
              type="button"
              aria-label="Restart pane"
              title={restartBlocked ?? 'Restart: respawns the CLI and resumes the session'}
              aria-disabled={restartBlocked !== null || undefined}
              onClick={restartBlocked === null ? props.onRestart : undefined}
            >
              Restart
            </button>
          )}
          {props.onClose && (
            <button
              type="button"
              aria-label={kind === 'agent' ? 'Archive session' : 'Close pane'}
              onClick={props.onClose}
            >
              Close
            </button>
          )}
        </div>
      )}
    </header>
  );
}
