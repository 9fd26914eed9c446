// The database picker in the head: a button naming the shown database and where it is read from,
// opening a listbox of every database found, with the notes about machines that could not say.
import { type KeyboardEvent, useEffect, useRef, useState } from 'react';
import type { DatabaseState } from '../../keepass/records';
import {
  ASKING_LINE,
  PICKER_FOOTER,
  PICKER_NAME,
  databaseLabel,
  optionDetail,
  sourceButtonLabel,
  unaskedLine,
  viaText,
  withoutLine,
  type DatabaseGroup,
  type UnaskedMachine,
  type WithoutDatabase,
} from '../../keepass/sources';
import { AnchoredPopover } from '../kit/AnchoredPopover';
import { Check, ChevronDown, DataGlyph } from '../kit/glyphs';

export interface DatabasePickerProps {
  groups: readonly DatabaseGroup[];
  shown: DatabaseGroup;
  ownId: string | null;
  locked: DatabaseState | null;
  unasked: readonly UnaskedMachine[];
  without: readonly WithoutDatabase[];
  pending: boolean;
  now: number;
  onPick: (group: DatabaseGroup) => void;
}

export function DatabasePicker(props: DatabasePickerProps) {
  const [open, setOpen] = useState(false);
  const [focus, setFocus] = useState(0);
  const button = useRef<HTMLButtonElement>(null);
  const options = useRef<(HTMLLIElement | null)[]>([]);
  const shownAt = Math.max(
    0,
    props.groups.findIndex((g) => g.key === props.shown.key),
  );
  const via = viaText(props.shown, props.ownId);
  // The shown database's state is the last list's, once one answered.
  const chip = (shown: boolean, state: DatabaseState) =>
    shown && (props.locked === 'locked' || props.locked === 'unlocked') ? props.locked : state;

  useEffect(() => {
    if (open) options.current[focus]?.focus();
  }, [open, focus]);

  const close = (refocus: boolean) => {
    setOpen(false);
    if (refocus) button.current?.focus();
  };
  const pick = (group: DatabaseGroup) => {
    close(true);
    if (group.key !== props.shown.key) props.onPick(group);
  };
  const onListKey = (event: KeyboardEvent<HTMLUListElement>) => {
    const last = props.groups.length - 1;
    if (event.key === 'ArrowDown') setFocus((f) => Math.min(last, f + 1));
    else if (event.key === 'ArrowUp') setFocus((f) => Math.max(0, f - 1));
    else if (event.key === 'Enter' || event.key === ' ') {
      const group = props.groups[focus];
      if (group !== undefined) pick(group);
    } else return;
    event.preventDefault();
  };

  return (
    <>
      <button
        ref={button}
        type="button"
        className="button kp-source"
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-label={sourceButtonLabel(props.shown, props.locked)}
        onClick={() => {
          setFocus(shownAt);
          setOpen((o) => !o);
        }}
        onKeyDown={(e) => {
          if (e.key === 'ArrowDown' && !open) {
            e.preventDefault();
            setFocus(shownAt);
            setOpen(true);
          }
        }}
      >
        <DataGlyph size={14} />
        <span>{databaseLabel(props.shown)}</span>
        {via !== null && <span className="kp-muted">{via}</span>}
        <ChevronDown size={12} />
      </button>
      <AnchoredPopover
        anchor={button}
        open={open}
        // Escape and a pick give the focus back; a press outside or the focus moving away keep it
        // where it went.
        onClose={() => {
          const at = document.activeElement;
          close(at === null || at === document.body || options.current.some((o) => o === at));
        }}
        role="dialog"
        label={PICKER_NAME}
        className="kp-picker"
        onKeyDown={(e) => {
          if (e.key !== 'Escape') return;
          e.preventDefault();
          e.stopPropagation();
          e.nativeEvent.stopImmediatePropagation();
          close(true);
        }}
      >
        <ul
          className="kp-picker-list"
          role="listbox"
          aria-label={PICKER_NAME}
          onKeyDown={onListKey}
        >
          {props.groups.map((group, i) => {
            const detail = optionDetail(group, props.groups, props.ownId, props.now);
            const shown = group.key === props.shown.key;
            const serving = shown ? props.shown.serving : group.serving;
            return (
              <li
                key={group.key}
                ref={(el) => {
                  options.current[i] = el;
                }}
                role="option"
                tabIndex={i === focus ? 0 : -1}
                aria-selected={shown}
                className="kp-picker-option"
                onClick={() => pick(group)}
              >
                <span className="kp-picker-check" aria-hidden="true">
                  {shown && <Check size={12} />}
                </span>
                <span className="kp-picker-text">
                  <span>{databaseLabel(group)}</span>
                  {detail !== null && (
                    <span className="kp-muted">
                      On <b>{detail.on}</b>
                      {detail.rest}
                    </span>
                  )}
                </span>
                {serving !== null && (
                  <span className="kp-chip" data-state={chip(shown, serving.state)}>
                    {chip(shown, serving.state)}
                  </span>
                )}
              </li>
            );
          })}
        </ul>
        <div className="kp-picker-notes">
          {props.unasked.map((m) => (
            <p key={m.machineId} className="kp-muted">
              {unaskedLine(m)}
            </p>
          ))}
          {props.without.map((m) => (
            <p key={m.machineId} className="kp-muted">
              {withoutLine(m)}
            </p>
          ))}
          {props.pending && <p className="kp-muted">{ASKING_LINE}</p>}
          <p className="kp-muted">{PICKER_FOOTER}</p>
        </div>
      </AnchoredPopover>
    </>
  );
}
