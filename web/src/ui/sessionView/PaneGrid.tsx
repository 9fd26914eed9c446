// A split of several panes: one card per visible pane, in order, each with its title, a small
// menu and the pane's own body. A press or focus anywhere in a card focuses its pane.

import { useState, type ReactNode } from 'react';
import type { Pane } from '../../core/types/machineState';
import { LAYOUT_COLUMNS, type LayoutId } from './paneLayout';
import { SHELL_RUNNING } from './PaneHeader';
import { canRemoveWorktree } from './worktree';

export interface PaneGridProps {
  panes: readonly Pane[];
  layout: LayoutId;
  focusedId: string | null;
  onFocus: (paneId: string) => void;
  onClosePane: (paneId: string) => void;
  onRestartPane: (paneId: string) => void;
  onRemoveWorktree?: (paneId: string) => void;
  renderPane: (pane: Pane) => ReactNode;
}

function CardMenu({ pane, title, props }: { pane: Pane; title: string; props: PaneGridProps }) {
  const [open, setOpen] = useState(false);
  const pick = (act: (paneId: string) => void) => () => {
    setOpen(false);
    act(pane.id);
  };
  const restartable = pane.kind !== 'plugin' && pane.kind !== 'artifact';
  const blocked = pane.kind === 'terminal' && pane.status === 'running' ? SHELL_RUNNING : null;
  const removable =
    props.onRemoveWorktree !== undefined && canRemoveWorktree(pane.status, pane.cwd, pane.pr);
  return (
    <span
      className="pane-card-menu"
      onKeyDown={(event) => {
        if (event.key === 'Escape') setOpen(false);
      }}
    >
      <button
        type="button"
        aria-label={`Pane menu ${title}`}
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        …
      </button>
      {open && (
        <span role="menu" aria-label={`Actions for ${title}`}>
          {restartable && (
            <button
              type="button"
              role="menuitem"
              title={blocked ?? undefined}
              aria-disabled={blocked !== null || undefined}
              onClick={blocked === null ? pick(props.onRestartPane) : undefined}
            >
              Restart pane
            </button>
          )}
          <button type="button" role="menuitem" onClick={pick(props.onClosePane)}>
            Close pane
          </button>
          {removable && props.onRemoveWorktree && (
            <button type="button" role="menuitem" onClick={pick(props.onRemoveWorktree)}>
              Remove worktree
            </button>
          )}
        </span>
      )}
    </span>
  );
}

export function PaneGrid(props: PaneGridProps) {
  const columns = LAYOUT_COLUMNS[props.layout];
  return (
    <div
      className="pane-grid"
      data-layout={props.layout}
      style={{
        display: 'grid',
        gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))`,
        gridAutoRows: 'minmax(0, 1fr)',
        gap: 4,
        height: '100%',
        minHeight: 0,
      }}
    >
      {props.panes.map((pane) => {
        const title = pane.title !== '' ? pane.title : pane.id;
        const focused = pane.id === props.focusedId;
        return (
          <div
            key={pane.id}
            role="group"
            aria-label={`Pane ${title}`}
            aria-current={focused || undefined}
            className="pane-card"
            data-pane={pane.id}
            onMouseDown={() => props.onFocus(pane.id)}
            onFocus={() => props.onFocus(pane.id)}
            style={{ display: 'flex', flexDirection: 'column', minHeight: 0, minWidth: 0 }}
          >
            <div className="pane-card-title">
              <span>{title}</span>
              <CardMenu pane={pane} title={title} props={props} />
            </div>
            <div className="pane-card-body" style={{ flex: 1, minHeight: 0 }}>
              {props.renderPane(pane)}
            </div>
          </div>
        );
      })}
    </div>
  );
}
