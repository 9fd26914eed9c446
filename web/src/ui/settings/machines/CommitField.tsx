// A text or number field that commits on Enter or when it loses focus, and follows the stored
// value whenever that changes.

import { useState, type InputHTMLAttributes } from 'react';

export interface CommitFieldProps extends Omit<
  InputHTMLAttributes<HTMLInputElement>,
  'value' | 'onChange' | 'onBlur' | 'onKeyDown'
> {
  value: string;
  /** Called with the draft when it differs from the value; false puts the value back. */
  onCommit: (draft: string) => void;
  onEdit?: () => void;
}

export function CommitField({ value, onCommit, onEdit, className, ...rest }: CommitFieldProps) {
  const [draft, setDraft] = useState<{ base: string; text: string } | null>(null);
  // A new stored value drops the draft.
  const shown = draft !== null && draft.base === value ? draft.text : value;
  const commit = () => {
    if (draft === null || draft.base !== value) return;
    setDraft(null);
    if (draft.text !== value) onCommit(draft.text);
  };
  return (
    <input
      {...rest}
      className={className ?? 'settings-field machine-field'}
      value={shown}
      onChange={(event) => {
        onEdit?.();
        setDraft({ base: value, text: event.currentTarget.value });
      }}
      onBlur={commit}
      onKeyDown={(event) => {
        if (event.key === 'Enter') {
          event.preventDefault();
          commit();
        } else if (event.key === 'Escape' && draft !== null) {
          event.preventDefault();
          event.stopPropagation();
          setDraft(null);
        }
      }}
    />
  );
}

/** A refusal under a row, announced; nothing without one. */
export function rowError(text: string | null | undefined) {
  return text === null || text === undefined ? undefined : (
    <span className="settings-field-error" role="alert">
      {text}
    </span>
  );
}
