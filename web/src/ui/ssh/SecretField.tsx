// One write-only stored secret in an editor. It holds no state of its own: the parent's
// `SecretChange` is the whole truth, and when it goes back to "keep" the box is not drawn at
// all, so what was typed stops existing.
import { type ReactNode, useId } from 'react';
import type { SecretChange } from '../../ssh/hostRecords';
import '../kit/button.css';
import '../kit/controls.css';

export const CLEAR_NOTE = 'Leave empty to clear it.';
export const WILL_CLEAR = 'will be cleared on save';

export interface SecretFieldProps {
  label: string;
  /** The vault holds one today; false while adding. */
  isSet: boolean;
  change: SecretChange;
  onChange: (change: SecretChange) => void;
  /** The daemon's refusal for this secret. */
  error?: string | null;
  disabled?: boolean;
  adornment?: ReactNode;
}

export function SecretField(props: SecretFieldProps) {
  const id = useId();
  const { change, onChange, disabled = false, isSet } = props;
  const errorId = `${id}-error`;
  const noteId = `${id}-note`;
  const error = props.error ?? null;
  let body: ReactNode;
  if (change.kind === 'replace') {
    const note = isSet && change.value === '';
    body = (
      <>
        <input
          id={id}
          className="field secret-box"
          type="password"
          autoComplete="new-password"
          spellCheck={false}
          aria-label={props.label}
          aria-invalid={error !== null || undefined}
          aria-describedby={
            [error !== null ? errorId : '', note ? noteId : ''].filter(Boolean).join(' ') ||
            undefined
          }
          value={change.value}
          disabled={disabled}
          onChange={(e) => onChange({ kind: 'replace', value: e.target.value })}
        />
        <button
          type="button"
          className="button"
          disabled={disabled}
          onClick={() => onChange({ kind: 'keep' })}
        >
          Cancel
        </button>
        {props.adornment}
        {note && (
          <span id={noteId} className="secret-note">
            {CLEAR_NOTE}
          </span>
        )}
      </>
    );
  } else if (change.kind === 'clear') {
    body = (
      <>
        <span className="secret-state">{WILL_CLEAR}</span>
        <button
          type="button"
          className="button"
          disabled={disabled}
          onClick={() => onChange({ kind: 'keep' })}
        >
          Undo
        </button>
        {props.adornment}
      </>
    );
  } else {
    body = (
      <>
        <span className="secret-state" data-set={isSet || undefined}>
          {isSet ? 'set' : 'not set'}
        </span>
        <button
          type="button"
          className="button"
          aria-label={`${isSet ? 'Replace' : 'Set'} ${props.label.toLowerCase()}`}
          disabled={disabled}
          onClick={() => onChange({ kind: 'replace', value: '' })}
        >
          {isSet ? 'Replace' : 'Set'}
        </button>
        {isSet && (
          <button
            type="button"
            className="button"
            aria-label={`Clear ${props.label.toLowerCase()}`}
            disabled={disabled}
            onClick={() => onChange({ kind: 'clear' })}
          >
            Clear
          </button>
        )}
        {props.adornment}
      </>
    );
  }
  return (
    <div className="secret-field">
      <div className="secret-row">{body}</div>
      {error !== null && (
        <p id={errorId} className="host-field-error">
          {error}
        </p>
      )}
    </div>
  );
}
