// The rail's Workspaces list: every machine's workspaces under a search field; picking a row
// only says which one it was (the rail then opens its settings). The field keeps the focus and
// the caret; the highlight is remembered by the row's key, so a live change to the list does not
// move it to another row, not even to another machine's workspace of the same id.

import { useId, useRef, useState, type KeyboardEvent, type RefObject } from 'react';
import { AnchoredPopover } from '../kit/AnchoredPopover';
import {
  NO_WORKSPACE_MATCHES,
  NO_WORKSPACES,
  SEARCH_WORKSPACES,
  workspaceOptionId,
  workspaceRowAcrossLabel,
  WORKSPACES_LABEL,
  type WorkspaceRowAcross,
} from './workspaceRows';
import './workspacesPopover.css';

export function WorkspacesPopover({
  anchor,
  rowsFor,
  empty,
  onPick,
  onClose,
}: {
  anchor: RefObject<HTMLElement | null>;
  /** The rows for a query, read live. */
  rowsFor: (query: string) => WorkspaceRowAcross[];
  /** No machine has any workspace at all. */
  empty: boolean;
  onPick: (row: WorkspaceRowAcross) => void;
  /** `byKeyboard`: Escape from inside, so the focus goes back to the rail button. */
  onClose: (byKeyboard: boolean) => void;
}) {
  const listId = useId();
  const field = useRef<HTMLInputElement>(null);
  const [query, setQuery] = useState('');
  const [held, setHeld] = useState<string | null>(null);
  const rows = rowsFor(query);
  const at = Math.max(
    0,
    rows.findIndex((r) => r.key === held),
  );
  const current = rows.length === 0 ? null : (rows[at] ?? null);

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      event.preventDefault();
      if (rows.length === 0) return;
      const step = event.key === 'ArrowDown' ? 1 : -1;
      setHeld(rows[(at + step + rows.length) % rows.length]!.key);
    } else if (event.key === 'Enter') {
      event.preventDefault();
      if (current !== null) onPick(current);
    } else if (event.key === 'Escape') {
      // Handled before the popover's own Escape: a query is cleared first.
      event.preventDefault();
      event.stopPropagation();
      if (query !== '') {
        setQuery('');
        setHeld(null);
      } else {
        onClose(true);
      }
    }
  };

  return (
    <AnchoredPopover
      anchor={anchor}
      open
      modal
      role="dialog"
      label={WORKSPACES_LABEL}
      className="workspaces-popover"
      onClose={() => onClose(false)}
    >
      <input
        ref={field}
        autoFocus
        className="field workspaces-popover-search"
        role="combobox"
        aria-label={SEARCH_WORKSPACES}
        aria-expanded
        aria-controls={listId}
        aria-autocomplete="none"
        aria-activedescendant={
          current === null ? undefined : workspaceOptionId(listId, current.key)
        }
        placeholder={SEARCH_WORKSPACES}
        autoComplete="off"
        autoCorrect="off"
        spellCheck={false}
        value={query}
        onChange={(event) => {
          setQuery(event.target.value);
          setHeld(null);
        }}
        onKeyDown={onKeyDown}
      />
      <ul
        id={listId}
        role="listbox"
        aria-label={WORKSPACES_LABEL}
        className="workspaces-popover-list"
      >
        {rows.length === 0 && (
          <li className="workspaces-popover-empty">
            {empty ? NO_WORKSPACES : NO_WORKSPACE_MATCHES}
          </li>
        )}
        {rows.map((row) => {
          const label = workspaceRowAcrossLabel(row);
          const highlighted = current?.key === row.key;
          return (
            <li
              key={row.key}
              id={workspaceOptionId(listId, row.key)}
              role="option"
              aria-selected={highlighted}
              aria-label={label}
              className="workspaces-popover-row"
              onPointerMove={() => {
                if (!highlighted) setHeld(row.key);
              }}
              onMouseDown={(event) => event.preventDefault()}
              onClick={() => onPick(row)}
            >
              <span className="workspaces-popover-name">{row.name}</span>
              <span className="workspaces-popover-folder" title={label}>
                {row.chip === undefined ? row.folder : `${row.folder} · ${row.chip}`}
              </span>
              {highlighted && (
                <kbd className="workspaces-popover-enter" aria-hidden="true">
                  ⏎
                </kbd>
              )}
            </li>
          );
        })}
      </ul>
    </AnchoredPopover>
  );
}
