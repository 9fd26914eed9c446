// The note editor of a session: the person's own text on its agent pane, saved through the
// machine's "pane.note.set" (an empty text removes it). Nothing typed is lost: a refused save
// keeps the text, and closing with changes asks first.

import { useId, useRef, useState } from 'react';
import { isUnsupportedRefusal } from '../../core/controlError';
import { NOTE_MAX_CHARS, noteLength, noteTooLong } from '../../sessions/retention';
import { ConfirmDialog, DialogShell } from '../kit/DialogShell';
import '../kit/controls.css';
import './sessionDialogs.css';

export const NOTE_TOO_OLD = "This machine's daemon is too old for notes; update it.";
export const NOTE_NOT_SAVED = 'The note could not be saved.';

export function NoteDialog({
  sessionName,
  note,
  save,
  onSaved,
  onClose,
}: {
  sessionName: string;
  /** The saved note, or none. */
  note: string | null;
  /** Sends "pane.note.set" for the pane with this text; the tree carries the result. */
  save: (text: string) => Promise<unknown>;
  /** A non-blank note was saved: it is shown on this device again. */
  onSaved?: () => void;
  onClose: () => void;
}) {
  const saved = note ?? '';
  const [text, setText] = useState(saved);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [asking, setAsking] = useState<'discard' | 'remove' | null>(null);
  const field = useRef<HTMLTextAreaElement>(null);
  const ids = useId();
  const over = noteTooLong(text);
  const changed = text !== saved;

  const send = (value: string) => {
    if (saving) return;
    setSaving(true);
    setError(null);
    const blank = value.trim() === '';
    save(blank ? '' : value).then(
      () => {
        setSaving(false);
        if (!blank) onSaved?.();
        onClose();
      },
      (reason: unknown) => {
        setSaving(false);
        const message = reason instanceof Error ? reason.message : '';
        setError(
          isUnsupportedRefusal(reason) ? NOTE_TOO_OLD : message !== '' ? message : NOTE_NOT_SAVED,
        );
        field.current?.focus();
      },
    );
  };
  const cancel = () => {
    if (saving) return;
    if (changed) setAsking('discard');
    else onClose();
  };

  return (
    <DialogShell
      title={`Note for ${sessionName}`}
      width="regular"
      scrim="above"
      closable
      closeDisabled={saving}
      focusRef={field}
      onCancel={cancel}
    >
      <div className="dialog-form">
        <label className="dialog-field" htmlFor={`${ids}-note`}>
          <span className="dialog-field-label">Note</span>
          <textarea
            ref={field}
            id={`${ids}-note`}
            className="field dialog-input note-field"
            rows={8}
            value={text}
            aria-invalid={over || undefined}
            aria-describedby={`${ids}-count`}
            onChange={(event) => setText(event.target.value)}
          />
        </label>
        <p id={`${ids}-count`} className="note-count" data-over={over || undefined}>
          {`${noteLength(text)} / ${NOTE_MAX_CHARS}`}
        </p>
        {error !== null && (
          <p className="dialog-field-error" role="alert">
            {error}
          </p>
        )}
        <div className="dialog-actions">
          {note !== null && note.trim() !== '' && (
            <button
              type="button"
              className="button button-danger note-remove"
              disabled={saving}
              onClick={() => setAsking('remove')}
            >
              Remove
            </button>
          )}
          <button type="button" className="button" disabled={saving} onClick={cancel}>
            Cancel
          </button>
          <button
            type="button"
            className="button button-primary"
            disabled={saving || over || !changed}
            onClick={() => send(text)}
          >
            Save
          </button>
        </div>
      </div>
      {asking === 'discard' && (
        <ConfirmDialog
          title="Discard changes to the note?"
          body="What you typed is not saved."
          confirmLabel="Discard"
          cancelLabel="Keep editing"
          onCancel={() => setAsking(null)}
          onConfirm={() => {
            setAsking(null);
            onClose();
          }}
        />
      )}
      {asking === 'remove' && (
        <ConfirmDialog
          title="Remove this note?"
          body="The note is deleted from this session."
          confirmLabel="Remove"
          onCancel={() => setAsking(null)}
          onConfirm={() => {
            setAsking(null);
            send('');
          }}
        />
      )}
    </DialogShell>
  );
}
