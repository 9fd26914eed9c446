// The New session sheet's workspace field: an editable combobox whose typed words only narrow
// the list; the workspace moves only when a row is picked, so a query that matches nothing never
// becomes a workspace and closing the list never changes it.

import { useId, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { Check } from 'lucide-react';
import type { RequestType } from '../../core/protocol';
import { AnchoredPopover } from '../../ui/kit/AnchoredPopover';
import { ProjectIcon } from '../../ui/workspaces/projectIcon';
import {
  nameMatches,
  NO_WORKSPACE_MATCHES,
  SEARCH_WORKSPACES,
} from '../../ui/workspaces/workspaceRows';
import { isImeEnter } from './startHelpers';
import { sortWorkspaces, type StartWorkspace } from './startProjects';

export interface WorkspaceComboboxProps {
  entries: readonly StartWorkspace[];
  /** The entry the sheet is on. */
  value: string | null;
  onChange: (entryId: string) => void;
  labelledBy: string;
  /** The sheet's machine and its requester: its workspaces' rows carry their project icons. */
  iconMachineId?: string;
  iconRequest?: ((type: RequestType, params?: Record<string, unknown>) => Promise<unknown>) | null;
}

function description(entry: StartWorkspace): string {
  const names = entry.machineNames;
  return names !== undefined && entry.machineIds.length > 1
    ? `${entry.cwd} · ${names.join(', ')}`
    : entry.cwd;
}

export function WorkspaceCombobox({
  entries,
  value,
  onChange,
  labelledBy,
  iconMachineId,
  iconRequest = null,
}: WorkspaceComboboxProps) {
  const id = useId();
  const input = useRef<HTMLInputElement>(null);
  const sorted = useMemo(() => sortWorkspaces(entries), [entries]);
  const selected = sorted.find((e) => e.id === value) ?? null;
  const [open, setOpen] = useState(false);
  // The typed words; null while nothing was typed since the list opened.
  const [query, setQuery] = useState<string | null>(null);
  // The typed words narrow by name only.
  const rows = sorted.filter((e) => nameMatches(e.name, query ?? ''));
  // The highlight follows its workspace across list changes.
  const [highlight, setHighlight] = useState<string | null>(null);
  let caret = rows.findIndex((r) => r.id === highlight);
  if (caret < 0)
    caret =
      query === null
        ? Math.max(
            0,
            rows.findIndex((r) => r.id === value),
          )
        : 0;
  const active = rows[caret];

  const close = () => {
    setOpen(false);
    setQuery(null);
    setHighlight(null);
  };
  const openList = () => {
    setHighlight(null);
    setOpen(true);
  };
  const pick = (entry: StartWorkspace) => {
    close();
    if (entry.id !== value) onChange(entry.id);
  };
  const onKey = (event: KeyboardEvent<HTMLInputElement>) => {
    if (!open) {
      if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
        event.preventDefault();
        openList();
      }
      return;
    }
    if (event.key === 'Escape') {
      // Only the list closes; the sheet stays.
      event.preventDefault();
      event.stopPropagation();
      event.nativeEvent.stopImmediatePropagation();
      close();
    } else if (event.key === 'Enter') {
      const plain = !event.ctrlKey && !event.metaKey && !event.altKey && !event.shiftKey;
      if (!plain || isImeEnter(event.nativeEvent)) return;
      event.preventDefault();
      event.stopPropagation();
      if (active !== undefined) pick(active);
    } else if (event.key === 'Tab') {
      close();
    } else if ((event.key === 'ArrowDown' || event.key === 'ArrowUp') && rows.length > 0) {
      event.preventDefault();
      const step = event.key === 'ArrowDown' ? 1 : -1;
      setHighlight(rows[(caret + step + rows.length) % rows.length]!.id);
    }
  };

  return (
    <>
      <input
        ref={input}
        id={`${id}-input`}
        className="dialog-input"
        role="combobox"
        aria-labelledby={labelledBy}
        aria-expanded={open}
        aria-autocomplete="list"
        aria-controls={open ? `${id}-listbox` : undefined}
        aria-activedescendant={open && active !== undefined ? `${id}-row-${caret}` : undefined}
        data-testid="start-workspace"
        placeholder={SEARCH_WORKSPACES}
        autoComplete="off"
        spellCheck={false}
        value={query ?? selected?.name ?? ''}
        onFocus={(event) => event.currentTarget.select()}
        onBlur={close}
        onChange={(event) => {
          setQuery(event.target.value);
          setHighlight(null);
          setOpen(true);
        }}
        onKeyDown={onKey}
      />
      <AnchoredPopover
        anchor={input}
        open={open}
        onClose={close}
        role="listbox"
        label="Workspaces"
        id={`${id}-listbox`}
        className="select-list start-workspace-list"
      >
        {rows.length === 0 ? (
          <p className="start-workspace-none">{NO_WORKSPACE_MATCHES}</p>
        ) : (
          rows.map((entry, i) => (
            <div
              key={entry.id}
              id={`${id}-row-${i}`}
              role="option"
              aria-selected={entry.id === value}
              className="select-option"
              data-active={i === caret || undefined}
              onMouseDown={(event) => event.preventDefault()}
              onPointerEnter={() => setHighlight(entry.id)}
              onClick={() => pick(entry)}
            >
              {iconMachineId !== undefined && entry.machineId === iconMachineId && (
                <ProjectIcon
                  machineId={entry.machineId}
                  workspaceId={entry.workspaceId}
                  {...(entry.iconPath !== undefined ? { choice: entry.iconPath } : {})}
                  request={iconRequest}
                />
              )}
              <span className="select-option-text">
                <span className="select-option-label">{entry.name}</span>
                <span className="select-description">{description(entry)}</span>
              </span>
              {entry.id === value && <Check size={14} aria-hidden="true" />}
            </div>
          ))
        )}
      </AnchoredPopover>
    </>
  );
}
