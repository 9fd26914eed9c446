// One plugin's settings form, drawn from the manifest the daemon sent: one stacked row per field,
// a draft only while a change is on its way, and the daemon's refusal under the row it refused.

import { useEffect, useId, useRef, useState, type ReactNode } from 'react';
import type { ControlRequester } from '../../../core/controlRequester';
import type { SettingField } from '../../../core/plugins';
import type { JsonObject } from '../../../core/shape';
import { checkNumber, SECRET_HELP } from '../../../settings/tools/formWords';
import { refusalText } from '../../../settings/tools/toolsWords';
import { Select, Switch } from '../../kit/controls';
import { DurationField } from './DurationField';
import { PickField } from './PickField';
import { PathBrowseDialog } from './PathBrowseDialog';
import type { FieldControlProps } from './fieldControl';

export interface PluginSettingsFormProps {
  label: string;
  fields: readonly SettingField[];
  values: JsonObject;
  /** Stores one value; rejects with the daemon's message. */
  onSave: (key: string, value: unknown) => Promise<void>;
  requester: ControlRequester | null;
  machineId: string;
  pluginId: string;
  workspaceId?: string;
  disabled?: boolean;
  idPrefix: string;
}

export function PluginSettingsForm(props: PluginSettingsFormProps) {
  return (
    <div className="tools-form" role="group" aria-label={props.label}>
      {props.fields.map((field) => (
        <FieldRow
          key={field.key}
          field={field}
          stored={Object.hasOwn(props.values, field.key) ? props.values[field.key] : undefined}
          form={props}
        />
      ))}
    </div>
  );
}

function FieldRow({
  field,
  stored,
  form,
}: {
  field: SettingField;
  stored: unknown;
  form: PluginSettingsFormProps;
}) {
  const inputId = `${form.idPrefix}-${field.key}`;
  const labelId = `${inputId}-label`;
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const save = async (value: unknown): Promise<boolean> => {
    setSaving(true);
    try {
      await form.onSave(field.key, value);
      setError(null);
      return true;
    } catch (e) {
      setError(refusalText(e));
      return false;
    } finally {
      setSaving(false);
    }
  };
  const control: FieldControlProps = {
    field,
    stored,
    inputId,
    labelId,
    disabled: form.disabled === true,
    saving,
    save,
    refuse: setError,
  };
  const textLike =
    ['text', 'number', 'secret', 'path'].includes(field.kind) && field.unit === undefined;
  let body: ReactNode;
  if (field.kind === 'bool') body = <BoolControl {...control} />;
  else if (field.kind === 'choice') body = <ChoiceControl {...control} />;
  else if (field.kind === 'pick')
    body = (
      <PickField
        {...control}
        requester={form.requester}
        pluginId={form.pluginId}
        workspaceId={form.workspaceId}
      />
    );
  else if ((field.kind === 'number' && field.unit === 'seconds') || field.kind === 'duration')
    body = <DurationField {...control} />;
  else
    body = (
      <BoxControl
        {...control}
        browse={
          field.kind === 'path' && form.requester !== null
            ? { requester: form.requester, machineId: form.machineId }
            : undefined
        }
      />
    );
  return (
    <div className="settings-row settings-row-stacked tools-field" data-row={field.title}>
      <div className="settings-row-words">
        {textLike ? (
          <label className="settings-row-label" htmlFor={inputId} id={labelId}>
            {field.title}
          </label>
        ) : (
          <span className="settings-row-label" id={labelId}>
            {field.title}
          </span>
        )}
        {field.help !== undefined && <span className="settings-row-description">{field.help}</span>}
        {field.kind === 'secret' && <span className="settings-row-description">{SECRET_HELP}</span>}
      </div>
      <div className="settings-row-control">
        {body}
        {error !== null && (
          <p className="tools-field-error" role="alert">
            {error}
          </p>
        )}
      </div>
    </div>
  );
}

/** The stored value drawn as text in a box. */
function shownText(field: SettingField, stored: unknown): string {
  if (field.kind === 'secret') return '';
  if (typeof stored === 'string') return stored;
  if (typeof stored === 'number') return String(stored);
  return '';
}

function BoxControl(
  props: FieldControlProps & { browse?: { requester: ControlRequester; machineId: string } },
) {
  const { field } = props;
  const [draft, setDraft] = useState<string | null>(null);
  const [browsing, setBrowsing] = useState(false);
  const sent = useRef(false);
  // A new stored value replaces a draft that has landed.
  useEffect(() => {
    if (sent.current) {
      sent.current = false;
      setDraft(null);
    }
  }, [props.stored]);
  const submit = async () => {
    if (draft === null) return;
    let value: unknown = draft;
    if (field.kind === 'number') {
      const checked = checkNumber(field.key, draft, field);
      if ('error' in checked) {
        props.refuse(checked.error);
        return;
      }
      value = checked.value;
    }
    sent.current = true;
    const ok = await props.save(value);
    if (!ok) sent.current = false;
    else if (field.kind === 'secret') setDraft(null);
  };
  const placeholder =
    field.kind === 'secret' ? (props.stored === true ? 'set' : 'not set') : undefined;
  return (
    <div className="tools-box-line">
      <input
        id={props.inputId}
        className="settings-field"
        type={field.kind === 'secret' ? 'password' : 'text'}
        inputMode={field.kind === 'number' ? 'decimal' : undefined}
        value={draft ?? shownText(field, props.stored)}
        placeholder={placeholder}
        disabled={props.disabled}
        onChange={(e) => setDraft(e.currentTarget.value)}
        onBlur={() => void submit()}
        onKeyDown={(e) => {
          if (e.key === 'Enter') {
            e.preventDefault();
            void submit();
          }
        }}
      />
      {props.browse !== undefined && (
        <button
          type="button"
          className="button"
          disabled={props.disabled}
          onClick={() => setBrowsing(true)}
        >
          Browse
        </button>
      )}
      {browsing && props.browse !== undefined && (
        <PathBrowseDialog
          title={field.title}
          requester={props.browse.requester}
          machineId={props.browse.machineId}
          value={typeof props.stored === 'string' ? props.stored : undefined}
          accept={field.accept}
          onCancel={() => setBrowsing(false)}
          onTake={(path) => {
            setBrowsing(false);
            setDraft(path);
            sent.current = true;
            void props.save(path);
          }}
        />
      )}
    </div>
  );
}

function BoolControl(props: FieldControlProps) {
  const [draft, setDraft] = useState<boolean | null>(null);
  return (
    <Switch
      className="settings-switch"
      label={props.field.title}
      checked={draft ?? props.stored === true}
      disabled={props.disabled}
      hardDisabled={props.saving}
      onChange={(on) => {
        setDraft(on);
        void props.save(on).finally(() => setDraft(null));
      }}
    />
  );
}

function ChoiceControl(props: FieldControlProps) {
  const [draft, setDraft] = useState<string | null>(null);
  const id = useId();
  const value = draft ?? (typeof props.stored === 'string' ? props.stored : '');
  return (
    <Select
      id={id}
      label={props.field.title}
      labelledBy={props.labelId}
      value={value}
      options={(props.field.choices ?? []).map((c) => ({ value: c.value, label: c.label }))}
      disabled={props.disabled || props.saving}
      onChange={(next) => {
        setDraft(next);
        void props.save(next).finally(() => setDraft(null));
      }}
    />
  );
}
