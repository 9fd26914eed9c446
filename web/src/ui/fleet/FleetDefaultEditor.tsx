// One fleet default's control: a switch, a whole-number field, a select (only while the stored
// value is one of its options) or the value's words, saved through the one default save path.

import { useId } from 'react';
import { useNumberDraft, type DefaultSave } from '../../fleet/fleetDefaultHooks';
import { settingValueWords } from '../../fleet/fleetDefaults';
import { Select, Switch } from '../kit/controls';
import './fleet.css';
import './fleetDefaults.css';

export function FleetDefaultEditor(props: { save: DefaultSave; disabled: boolean }) {
  const { save, disabled } = props;
  const { spec, value } = save.row;
  const name = `Fleet default: ${spec.label}`;
  const editor = spec.editor;
  const id = useId();
  const draft = useNumberDraft(
    typeof value === 'number' ? value : null,
    editor.kind === 'number' ? editor.min : 0,
    editor.kind === 'number' ? editor.max : 0,
    disabled,
    save.pending,
    (n) => save.save(n),
  );
  if (editor.kind === 'switch' && typeof value === 'boolean')
    return (
      <Switch
        label={name}
        className="settings-switch"
        checked={value}
        disabled={disabled || save.pending}
        onChange={(on) => void save.save(on)}
      />
    );
  if (editor.kind === 'number' && typeof value === 'number')
    return (
      <span className="fleet-default-number">
        <input
          className="settings-field machine-field fleet-default-input"
          aria-label={name}
          inputMode="numeric"
          value={draft.draft}
          disabled={disabled}
          aria-invalid={draft.error !== null ? true : undefined}
          onChange={(e) => draft.edit(e.target.value)}
          onBlur={draft.commit}
          onKeyDown={(e) => {
            if (e.key === 'Enter') draft.commit();
          }}
        />
        {draft.error !== null && (
          <span className="fleet-source-error" role="alert">
            {draft.error}
          </span>
        )}
      </span>
    );
  if (
    editor.kind === 'select' &&
    typeof value === 'string' &&
    editor.options.some((o) => o.value === value)
  )
    return (
      <Select
        id={id}
        label={name}
        value={value}
        options={editor.options}
        disabled={disabled || save.pending}
        onChange={(next) => {
          if (next !== value) void save.save(next);
        }}
      />
    );
  return (
    <span className="fleet-default-words" aria-label={name}>
      {settingValueWords(spec.key, value) ?? 'Set'}
    </span>
  );
}
