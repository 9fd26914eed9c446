// Snoozing one session or several until a wake time: the presets, each with the moment it
// resolves to as of the dialog's opening, and a date-and-time field for any other moment.

import { useId, useRef, useState } from 'react';
import type { Tab } from '../../core/types/machineState';
import { useWatchNow } from '../../babysit/watchClock';
import { cacheLeftLabel, canWriteHandoff } from '../../handoff/handoff';
import { validSnoozeTime } from '../../sessions/settle';
import { DialogShell } from '../kit/DialogShell';
import {
  parsePicker,
  pickerValue,
  PICKER_PREFILL_MS,
  PICKER_RANGE_MS,
  snoozeChoices,
  wakeLabel,
} from './snooze';
import '../kit/controls.css';
import './snoozeDialog.css';

export const PICK_A_VALID_TIME = 'Pick a time after now and within a year.';

export interface SnoozeDialogProps {
  /** The session's name, or a count such as "3 sessions". */
  name: string;
  morningHour: number;
  onSnooze: (until: number) => void;
  onCancel: () => void;
  /** The session, as the tree has it now, when this device could ask it for a handoff. */
  handoffTab?: Tab;
  onWriteHandoff?: () => void;
}

/** The handoff line's note: the cache time left, or why a handoff cannot be written now. */
export function handoffNote(tab: Tab, now: number): string {
  const left = cacheLeftLabel(tab, now);
  if (left === undefined) return 'cache expired';
  return canWriteHandoff(tab, now) ? `cache ${left} left` : 'session busy';
}

export function SnoozeDialog({
  name,
  morningHour,
  onSnooze,
  onCancel,
  handoffTab,
  onWriteHandoff,
}: SnoozeDialogProps) {
  // The moment the person read the presets: they do not move while the dialog is open.
  const [opened] = useState(() => Date.now());
  const [choices] = useState(() => snoozeChoices(opened, morningHour));
  const [picked, setPicked] = useState(() => pickerValue(opened + PICKER_PREFILL_MS));
  const first = useRef<HTMLButtonElement>(null);
  const ids = useId();
  // Judged against the open moment while drawn, and against the clock again when pressed: a
  // time that has passed since is refused then and marked.
  const [passed, setPassed] = useState<string | null>(null);
  const valid = validSnoozeTime(parsePicker(picked), opened) && passed !== picked;
  const invalid = picked !== '' && !valid;

  // The handoff line shows from the first second the session can write one, and then stays so
  // the presets below never shift under the pointer; while it cannot, it is off and greyed.
  const offered = handoffTab !== undefined && onWriteHandoff !== undefined;
  const now = useWatchNow(true, offered);
  const canWrite = offered && canWriteHandoff(handoffTab, now);
  const [shown, setShown] = useState(false);
  const [checked, setChecked] = useState(true);
  if (canWrite && !shown) setShown(true);
  const writeFirst = shown && checked && canWrite;

  const snooze = (until: number) => {
    onSnooze(until);
    if (writeFirst) onWriteHandoff?.();
  };
  const snoozeAt = () => {
    const until = parsePicker(picked);
    if (validSnoozeTime(until, Date.now())) snooze(until);
    else setPassed(picked);
  };

  return (
    <DialogShell
      title={`Snooze ${name}`}
      width="narrow"
      scrim="base"
      closable
      focusRef={first}
      onCancel={onCancel}
      onScrimPress={onCancel}
    >
      {shown && handoffTab !== undefined && (
        <label className="snooze-handoff" data-disabled={!canWrite || undefined}>
          <input
            type="checkbox"
            checked={writeFirst}
            disabled={!canWrite}
            onChange={(event) => setChecked(event.target.checked)}
          />
          <span>{`Write a handoff first (${handoffNote(handoffTab, now)})`}</span>
        </label>
      )}
      <div className="snooze-presets" role="group" aria-label="Snooze until">
        {choices.map((choice, index) => (
          <button
            key={choice.quick}
            ref={index === 0 ? first : undefined}
            type="button"
            className="plain-row snooze-preset"
            onClick={() => snooze(choice.at)}
          >
            <span>{choice.label}</span>
            <span className="snooze-preset-when">{wakeLabel(choice.at, opened)}</span>
          </button>
        ))}
      </div>
      <form
        className="snooze-pick"
        noValidate
        onSubmit={(event) => {
          event.preventDefault();
          snoozeAt();
        }}
      >
        <label className="snooze-pick-label" htmlFor={`${ids}-at`}>
          Pick a date and time
        </label>
        <input
          id={`${ids}-at`}
          type="datetime-local"
          className="field snooze-pick-field"
          min={pickerValue(opened)}
          max={pickerValue(opened + PICKER_RANGE_MS)}
          value={picked}
          aria-invalid={invalid || undefined}
          aria-describedby={invalid ? `${ids}-hint` : undefined}
          onChange={(event) => setPicked(event.target.value)}
        />
        {invalid && (
          <p id={`${ids}-hint`} className="snooze-pick-hint" role="alert">
            {PICK_A_VALID_TIME}
          </p>
        )}
        <div className="dialog-actions">
          <button type="button" className="button" onClick={onCancel}>
            Cancel
          </button>
          <button type="submit" className="button button-primary" disabled={!valid}>
            Snooze
          </button>
        </div>
      </form>
    </DialogShell>
  );
}
