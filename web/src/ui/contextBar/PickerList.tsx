// The rows every session picker is made of: a label, a description and a check on the value the
// session runs. The current row is inert (picking it would change nothing) but stays in the arrow
// walk, which runs over one counted index across every group, so it works from the first key.

import { type KeyboardEvent, type ReactNode, useEffect, useId, useRef, useState } from 'react';
import { Check } from '../kit/glyphs';
import { listStep, stepIndex } from '../kit/listFocus';
import '../kit/controls.css';

export interface PickerRow {
  value: string;
  label: string;
  description?: string;
  current: boolean;
  /** Drawn and walked, but never picked. */
  inert: boolean;
  /** Why the row cannot be picked. */
  title?: string;
}

export interface PickerGroup {
  key: string;
  /** The group's accessible name. */
  label: string;
  heading: ReactNode;
  rows: PickerRow[];
}

export interface PickerListProps {
  groups: readonly PickerGroup[];
  onPick: (value: string) => void;
  /** Whether the list takes the caret when it mounts. */
  takesFocus?: boolean;
  note?: ReactNode;
}

export function PickerList({ groups, onPick, takesFocus = true, note }: PickerListProps) {
  const id = useId();
  const rows = groups.flatMap((g) => g.rows);
  const [caret, setCaret] = useState(() =>
    Math.max(
      0,
      rows.findIndex((r) => r.current),
    ),
  );
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (takesFocus) box.current?.focus({ preventScroll: true });
  }, [takesFocus]);
  const at = Math.min(caret, Math.max(0, rows.length - 1));

  const pick = (row: PickerRow | undefined) => {
    if (row && !row.inert) onPick(row.value);
  };
  const onKey = (event: KeyboardEvent<HTMLDivElement>) => {
    const step = listStep(event.key);
    if (step !== null) {
      event.preventDefault();
      // Handled here: a list inside another picker must not move that picker's caret too.
      event.stopPropagation();
      setCaret(stepIndex(step, at, rows.length));
      return;
    }
    if ((event.key === 'Enter' || event.key === ' ') && !event.nativeEvent.isComposing) {
      event.preventDefault();
      event.stopPropagation();
      pick(rows[at]);
    }
  };

  let index = 0;
  return (
    <div className="picker-list">
      <div
        ref={box}
        role="listbox"
        tabIndex={0}
        className="picker-rows"
        aria-activedescendant={rows.length > 0 ? `${id}-${at}` : undefined}
        onKeyDown={onKey}
      >
        {groups.map((group) => (
          <div key={group.key} role="group" aria-label={group.label} className="picker-group">
            <div className="picker-heading" aria-hidden="true">
              {group.heading}
            </div>
            {group.rows.map((row) => {
              const i = index++;
              return (
                <div
                  key={row.value}
                  id={`${id}-${i}`}
                  role="option"
                  aria-selected={row.current}
                  aria-disabled={row.inert || undefined}
                  title={row.title}
                  className="select-option"
                  data-active={i === at || undefined}
                  onMouseDown={(event) => event.preventDefault()}
                  onPointerEnter={() => setCaret(i)}
                  onClick={() => pick(row)}
                >
                  <span className="select-option-text">
                    <span className="select-option-label">{row.label}</span>
                    {row.description && (
                      <span className="select-description">{row.description}</span>
                    )}
                  </span>
                  {row.current && <Check size={14} />}
                </div>
              );
            })}
          </div>
        ))}
      </div>
      {note && <div className="picker-note">{note}</div>}
    </div>
  );
}
