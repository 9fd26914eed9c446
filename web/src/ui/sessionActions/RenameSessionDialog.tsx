// Naming a session or its first pane from the actions menu, which has no line to edit in place.

import { useId, useRef, useState, type FormEvent } from 'react';
import '../kit/controls.css';
import { DialogShell } from '../kit/DialogShell';
import { MAX_SESSION_NAME } from '../../sessions/sessionRules';
import './sessionDialogs.css';

export const NAME_NOT_SAVED = 'The name could not be saved.';

export interface RenameSessionDialogProps {
  title: 'Rename session' | 'Rename pane';
  current: string;
  onSave: (name: string) => void | Promise<unknown>;
  onClose: () => void;
}

/** Whether a name can be saved, and whether it is too long to be (counted in code points). */
export function renameCheck(text: string, current: string): { canSave: boolean; tooLong: boolean } {
  const name = text.trim();
  const tooLong = [...name].length > MAX_SESSION_NAME;
  return { canSave: name !== '' && !tooLong && name !== current.trim(), tooLong };
}

export function RenameSessionDialog(props: RenameSessionDialogProps) {
  const [text, setText] = useState(props.current);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const inFlight = useRef(false);
  const field = useRef<HTMLInputElement>(null);
  const ids = useId();
  const { canSave, tooLong } = renameCheck(text, props.current);

  const save = (event?: FormEvent) => {
    event?.preventDefault();
    if (inFlight.current || !canSave) return;
    inFlight.current = true;
    setSaving(true);
    setError(null);
    Promise.resolve()
      .then(() => props.onSave(text.trim()))
      .then(
        () => {
          inFlight.current = false;
          props.onClose();
        },
        (reason: unknown) => {
          inFlight.current = false;
          setSaving(false);
          const message = reason instanceof Error ? reason.message : '';
          setError(message !== '' ? message : NAME_NOT_SAVED);
          field.current?.focus();
        },
      );
  };

  return (
    <DialogShell
      title={props.title}
      width="narrow"
      scrim="base"
      closable
      closeDisabled={saving}
      focusRef={field}
      onCancel={props.onClose}
      onScrimPress={props.onClose}
    >
      <form className="dialog-form" onSubmit={save} noValidate>
        <label className="dialog-field" htmlFor={`${ids}-name`}>
          <span className="dialog-field-label">Name</span>
          <input
            ref={field}
            id={`${ids}-name`}
            className="field dialog-input"
            value={text}
            autoComplete="off"
            spellCheck={false}
            aria-invalid={tooLong || undefined}
            aria-describedby={error !== null ? `${ids}-error` : undefined}
            onChange={(event) => setText(event.target.value)}
          />
        </label>
        {error !== null && (
          <p id={`${ids}-error`} className="dialog-field-error" role="alert">
            {error}
          </p>
        )}
        <div className="dialog-actions">
          <button type="button" className="button" disabled={saving} onClick={props.onClose}>
            Cancel
          </button>
          <button
            type="submit"
            className="button button-primary"
            aria-disabled={!canSave || saving || undefined}
            aria-busy={saving || undefined}
          >
            Save
          </button>
        </div>
      </form>
    </DialogShell>
  );
}
