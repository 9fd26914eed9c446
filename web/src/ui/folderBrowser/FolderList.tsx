// The rows of one folder: only the highlighted row is a tab stop, arrows move, Enter opens a
// folder or picks a file, Backspace climbs, and a printable letter starts the filter. A click
// whose count is above one is dropped: the folder it would land on is already the next one.

import { useRef, type KeyboardEvent, type MouseEvent, type RefObject } from 'react';
import type { FolderEntry } from '../../core/controlRequester';
import { BranchGlyph, FileGlyph, FolderGlyph } from '../kit/glyphs';
import { addedWorkspaceName, inUseLabel, NOT_MOUNTED, USE_FILE_TITLE } from './folderTexts';
import type { ExistingWorkspace } from './folderTexts';

export interface FolderListProps {
  rows: readonly FolderEntry[];
  highlight: number;
  onHighlight: (index: number) => void;
  /** Opens a folder or picks a file; `byKey` moves the focus into the next folder's list. */
  onOpen: (entry: FolderEntry, byKey: boolean) => void;
  onUp: () => void;
  /** A printable letter typed on the list, for the filter. */
  onType: (letter: string) => void;
  value?: string;
  fileMode: boolean;
  existing?: readonly ExistingWorkspace[];
  listRef: RefObject<HTMLDivElement | null>;
}

export function FolderList(props: FolderListProps) {
  const { rows, highlight, fileMode, listRef } = props;
  const rowRefs = useRef<(HTMLButtonElement | null)[]>([]);
  const at = Math.min(Math.max(highlight, 0), Math.max(rows.length - 1, 0));

  const move = (index: number) => {
    const next = Math.min(Math.max(index, 0), rows.length - 1);
    props.onHighlight(next);
    rowRefs.current[next]?.focus();
  };

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.ctrlKey || event.metaKey || event.altKey) return;
    const row = rows[at];
    switch (event.key) {
      case 'ArrowDown':
        if (rows.length > 0) move(at + 1);
        break;
      case 'ArrowUp':
        if (rows.length > 0) move(at - 1);
        break;
      case 'Home':
        if (rows.length > 0) move(0);
        break;
      case 'End':
        if (rows.length > 0) move(rows.length - 1);
        break;
      case 'Enter':
        if (row === undefined) return;
        props.onOpen(row, true);
        break;
      case 'Backspace':
        props.onUp();
        break;
      default:
        if (event.key.length !== 1 || event.key === ' ') return;
        props.onType(event.key);
        break;
    }
    event.preventDefault();
  };

  const onClick = (event: MouseEvent, entry: FolderEntry) => {
    if (event.detail > 1) return;
    props.onOpen(entry, false);
  };

  return (
    <div
      ref={listRef}
      className="folder-browser-list"
      role="group"
      aria-label="Folders"
      onKeyDown={onKeyDown}
    >
      {rows.map((entry, index) => {
        const holder =
          entry.file === true
            ? null
            : (addedWorkspaceName(props.existing, entry.path) ??
              (entry.already_added === true ? '' : null));
        const inUse = !fileMode && holder !== null;
        return (
          <button
            key={entry.path}
            ref={(node) => {
              rowRefs.current[index] = node;
            }}
            type="button"
            className="folder-browser-row"
            tabIndex={index === at ? 0 : -1}
            data-highlighted={index === at || undefined}
            data-in-use={inUse || undefined}
            aria-pressed={props.value === entry.path}
            title={entry.file === true ? USE_FILE_TITLE : undefined}
            onFocus={() => props.onHighlight(index)}
            onClick={(event) => onClick(event, entry)}
          >
            {entry.file === true ? <FileGlyph size={14} /> : <FolderGlyph size={14} />}
            <span className="folder-browser-row-name">{entry.name}</span>
            {entry.unmounted === true && (
              <span className="folder-browser-quiet">{NOT_MOUNTED}</span>
            )}
            {entry.git_branch !== undefined && (
              <span className="folder-browser-badge">
                <BranchGlyph size={11} />
                {entry.git_branch}
              </span>
            )}
            {inUse && (
              <span className="folder-browser-badge" data-kind="in-use">
                {inUseLabel(holder === '' ? null : holder)}
              </span>
            )}
          </button>
        );
      })}
    </div>
  );
}
