// The entry tree: one list with the tree role, of flat rows (each with its level), one tab stop,
// and the keys of a tree. The focus follows only key moves, never stolen from the filter.
import { type KeyboardEvent, useEffect, useRef, useState } from 'react';
import type { TreeRow } from '../../keepass/tree';
import { ChevronDown, ChevronRight } from '../kit/glyphs';
import { readinessBadge } from '../../keepass/links';

export interface EntryTreeProps {
  rows: readonly TreeRow[];
  selected: string | null;
  onSelect: (id: string) => void;
  onToggle: (key: string) => void;
}

export function EntryTree({ rows, selected, onSelect, onToggle }: EntryTreeProps) {
  const [moved, setMoved] = useState<string | null>(null);
  const refs = useRef(new Map<string, HTMLLIElement>());
  const byKey = useRef(false);
  const keys = rows.map((r) => r.key);
  const stop =
    moved !== null && keys.includes(moved)
      ? moved
      : selected !== null && keys.includes(selected)
        ? selected
        : (keys[0] ?? null);
  useEffect(() => {
    if (!byKey.current || moved === null) return;
    byKey.current = false;
    refs.current.get(moved)?.focus();
  }, [moved]);

  const moveTo = (key: string | undefined) => {
    if (key === undefined) return;
    byKey.current = true;
    setMoved(key);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLUListElement>) => {
    const at = rows.findIndex((r) => r.key === stop);
    const row = rows[at];
    if (row === undefined) return;
    let handled = true;
    switch (event.key) {
      case 'ArrowDown':
        moveTo(rows[at + 1]?.key);
        break;
      case 'ArrowUp':
        moveTo(rows[at - 1]?.key);
        break;
      case 'Home':
        moveTo(rows[0]?.key);
        break;
      case 'End':
        moveTo(rows[rows.length - 1]?.key);
        break;
      case 'ArrowRight':
        if (row.kind === 'group' && !row.empty) {
          if (!row.expanded) onToggle(row.key);
          else if (rows[at + 1]?.parent === row.key) moveTo(rows[at + 1]?.key);
        }
        break;
      case 'ArrowLeft':
        if (row.kind === 'group' && row.expanded && !row.empty) onToggle(row.key);
        else if (row.parent !== null) moveTo(row.parent);
        break;
      case 'Enter':
      case ' ':
        if (row.kind === 'group') {
          if (!row.empty) onToggle(row.key);
        } else onSelect(row.entry.id);
        break;
      default:
        handled = false;
    }
    if (handled) event.preventDefault();
  };

  return (
    <ul className="kp-tree" role="tree" aria-label="Entries" onKeyDown={onKeyDown}>
      {rows.map((row) => {
        const common = {
          ref: (el: HTMLLIElement | null) => {
            if (el === null) refs.current.delete(row.key);
            else refs.current.set(row.key, el);
          },
          tabIndex: row.key === stop ? 0 : -1,
          'aria-level': row.depth + 1,
          style: { '--kp-depth': row.depth } as React.CSSProperties,
          onFocus: () => setMoved(row.key),
        };
        if (row.kind === 'group')
          return (
            <li
              key={`g:${row.key}`}
              {...common}
              role="treeitem"
              className="kp-row kp-group"
              aria-expanded={row.empty ? undefined : row.expanded}
              onClick={() => {
                if (!row.empty) onToggle(row.key);
              }}
            >
              <span className="kp-caret" aria-hidden="true" data-hidden={row.empty || undefined}>
                {row.expanded ? <ChevronDown size={12} /> : <ChevronRight size={12} />}
              </span>
              <span className="kp-row-name">{row.name}</span>
            </li>
          );
        const badge = readinessBadge(row.entry);
        return (
          <li
            key={`e:${row.key}`}
            {...common}
            role="treeitem"
            className="kp-row kp-entry"
            aria-selected={row.entry.id === selected}
            onClick={() => onSelect(row.entry.id)}
          >
            <span className="kp-row-name">{row.entry.title || 'Untitled entry'}</span>
            {row.entry.username !== undefined && (
              <span className="kp-row-user">{row.entry.username}</span>
            )}
            {badge !== null && <span className="kp-badge">{badge}</span>}
          </li>
        );
      })}
    </ul>
  );
}
