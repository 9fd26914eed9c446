// The fields both modes of the workspace sheet draw: a labelled text field with an optional hint,
// and a switch with the sentence under it.

import type { Ref } from 'react';
import { Switch } from '../kit/controls';

export function TextField({
  ref,
  ...props
}: {
  id: string;
  label: string;
  value: string;
  placeholder: string;
  readOnly: boolean;
  hint?: string;
  ref?: Ref<HTMLInputElement>;
  onChange: (value: string) => void;
}) {
  const hintId = `${props.id}-hint`;
  return (
    <div className="dialog-field">
      <label className="dialog-field-label" htmlFor={props.id}>
        {props.label}
      </label>
      <input
        ref={ref}
        id={props.id}
        className="field dialog-input"
        value={props.value}
        placeholder={props.placeholder}
        autoComplete="off"
        spellCheck={false}
        readOnly={props.readOnly}
        aria-describedby={props.hint !== undefined ? hintId : undefined}
        onChange={(event) => props.onChange(event.target.value)}
      />
      {props.hint !== undefined && (
        <span id={hintId} className="workspace-dialog-hint">
          {props.hint}
        </span>
      )}
    </div>
  );
}

export function SwitchField(props: {
  id: string;
  label: string;
  hint: string;
  checked: boolean;
  disabled: boolean;
  onChange: (on: boolean) => void;
}) {
  return (
    <div className="dialog-field">
      <Switch
        label={props.label}
        checked={props.checked}
        disabled={props.disabled}
        describedBy={props.id}
        onChange={props.onChange}
      />
      <span id={props.id} className="workspace-dialog-hint">
        {props.hint}
      </span>
    </div>
  );
}
