// The branch picker of the git menu: switch mode searches the local and remote branches the
// daemon listed, create mode takes a new name. It asks the daemon nothing itself.

import { type KeyboardEvent, type RefObject, useEffect, useId, useRef, useState } from 'react';
import type { BranchListing } from '../../git/gitAnswers';
import { AnchoredPopover } from '../kit/AnchoredPopover';
import { BranchGlyph, Check } from '../kit/glyphs';
import './contextBar.css';

export const SEARCH_BRANCHES = 'Search branches';
export const NEW_BRANCH_NAME = 'New branch name';
export const NO_BRANCH_MATCHES = 'No branch matches.';
export const READING_BRANCHES = 'Reading branches…';

export interface BranchRow {
  name: string;
  upstream?: string;
  current: boolean;
  remote: boolean;
}

/** The local branches matching the query in the daemon's order, then the remote ones. */
export function branchRows(listing: BranchListing | null, query: string): BranchRow[] {
  if (listing === null) return [];
  const q = query.trim().toLowerCase();
  const hit = (name: string) => name.toLowerCase().includes(q);
  const local: BranchRow[] = listing.branches
    .filter((b) => hit(b.name))
    .map((b) => ({
      name: b.name,
      ...(b.upstream === undefined ? {} : { upstream: b.upstream }),
      current: b.current || b.name === listing.current,
      remote: false,
    }));
  const remote: BranchRow[] = listing.remote_branches
    .filter((b) => hit(b.name))
    .map((b) => ({ name: b.name, current: false, remote: true }));
  return [...local, ...remote];
}

export interface BranchPickerPopoverProps {
  anchorRef: RefObject<HTMLElement | null>;
  mode: 'switch' | 'create';
  listing: BranchListing | null;
  error: string | null;
  onPick: (name: string) => void;
  onCreate: (name: string) => void;
  /** `keyboard` is true when Escape closed it, so the focus goes back to the opener. */
  onClose: (keyboard: boolean) => void;
}

export function BranchPickerPopover(props: BranchPickerPopoverProps) {
  const { mode, listing, error } = props;
  const id = useId();
  const [query, setQuery] = useState('');
  const [caret, setCaret] = useState(0);
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => field.current?.focus({ preventScroll: true }), []);
  const rows = mode === 'switch' ? branchRows(listing, query) : [];
  const at = Math.min(caret, Math.max(0, rows.length - 1));
  const pick = (row: BranchRow | undefined) => {
    if (row === undefined) return;
    if (row.current) props.onClose(false);
    else props.onPick(row.name);
  };
  const onKey = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.nativeEvent.isComposing) return;
    if (event.key === 'Escape') {
      event.preventDefault();
      event.stopPropagation();
      if (query !== '') setQuery('');
      else props.onClose(true);
    } else if (mode === 'switch' && (event.key === 'ArrowDown' || event.key === 'ArrowUp')) {
      event.preventDefault();
      if (rows.length > 0)
        setCaret((at + (event.key === 'ArrowDown' ? 1 : -1) + rows.length) % rows.length);
    } else if (event.key === 'Enter') {
      event.preventDefault();
      if (mode === 'switch') pick(rows[at]);
      else if (query.trim() !== '') props.onCreate(query.trim());
    }
  };
  const groups = [
    { key: 'local', label: 'Local', rows: rows.filter((r) => !r.remote) },
    { key: 'remote', label: 'Remote', rows: rows.filter((r) => r.remote) },
  ].filter((g) => g.rows.length > 0);
  const current = listing?.current ?? null;
  let index = 0;
  return (
    <AnchoredPopover
      anchor={props.anchorRef}
      open
      modal
      role="dialog"
      label={mode === 'switch' ? 'Switch branch' : 'New branch'}
      className="picker branch-picker"
      onClose={() => props.onClose(false)}
    >
      <div className="picker-list">
        <input
          ref={field}
          className="input branch-picker-field"
          type="text"
          aria-label={mode === 'switch' ? SEARCH_BRANCHES : NEW_BRANCH_NAME}
          placeholder={mode === 'switch' ? SEARCH_BRANCHES : NEW_BRANCH_NAME}
          value={query}
          role={mode === 'switch' ? 'combobox' : undefined}
          aria-expanded={mode === 'switch' ? true : undefined}
          aria-controls={mode === 'switch' ? `${id}-list` : undefined}
          aria-activedescendant={mode === 'switch' && rows.length > 0 ? `${id}-${at}` : undefined}
          onChange={(event) => {
            setQuery(event.target.value);
            setCaret(0);
          }}
          onKeyDown={onKey}
        />
        {mode === 'switch' ? (
          <>
            <div id={`${id}-list`} role="listbox" className="picker-rows">
              {groups.map((group) => (
                <div key={group.key} role="group" aria-label={group.label} className="picker-group">
                  <div className="picker-heading" aria-hidden="true">
                    {group.label}
                  </div>
                  {group.rows.map((row) => {
                    const i = index++;
                    return (
                      <div
                        key={`${group.key}:${row.name}`}
                        id={`${id}-${i}`}
                        role="option"
                        aria-selected={row.current}
                        aria-label={`${row.name}${row.current ? ' (current branch)' : row.remote ? ' (remote)' : ''}`}
                        className="select-option branch-row"
                        data-active={i === at || undefined}
                        onMouseDown={(event) => event.preventDefault()}
                        onPointerEnter={() => setCaret(i)}
                        onClick={() => pick(row)}
                      >
                        {row.current ? <Check size={14} /> : <BranchGlyph size={14} />}
                        <span className="select-option-text">
                          <span className="select-option-label">{row.name}</span>
                          {row.upstream !== undefined && (
                            <span className="select-description">{row.upstream}</span>
                          )}
                        </span>
                        {row.current && <span className="branch-row-badge">current</span>}
                        {i === at && (
                          <span className="branch-row-enter" aria-hidden="true">
                            ⏎
                          </span>
                        )}
                      </div>
                    );
                  })}
                </div>
              ))}
            </div>
            {(error !== null || listing === null || rows.length === 0) && (
              <div className="picker-note" role="status">
                {error ?? (listing === null ? READING_BRANCHES : NO_BRANCH_MATCHES)}
              </div>
            )}
          </>
        ) : (
          <div className="picker-note">
            {current === null
              ? 'Creates the branch from here and switches to it.'
              : `Creates the branch from ${current} and switches to it.`}
          </div>
        )}
      </div>
    </AnchoredPopover>
  );
}
