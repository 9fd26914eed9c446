// The entry editor in the right pane: title, group, the four standard fields, custom fields and
// the one-time code, with the password generator beside the password. The draft is the window's;
// what is drawn in the clear and the reveals in flight are this editor's own.
import { useEffect, useId, useRef, useState } from 'react';
import type { KeePassApi } from '../../keepass/api';
import {
  OTP_KEY,
  TITLE_KEY,
  addCustomField,
  forgetReveals,
  patchField,
  removeField,
  revealInto,
  standardLabel,
  typeInto,
  valueKey,
  type DraftField,
} from '../../keepass/draft';
import type { KeePassEditor } from '../../keepass/editing';
import { groupKey } from '../../keepass/tree';
import { Select, Switch } from '../kit/controls';
import { SecretField } from '../ssh/SecretField';
import { PasswordGenerator } from './PasswordGenerator';
import { REVEAL_MS } from './EntryPane';

export interface EntryEditorProps {
  editor: KeePassEditor;
  api: KeePassApi | null;
  groups: readonly string[][];
  writing: boolean;
  onSave: () => void;
  onCancel: () => void;
  onReload: () => void;
  onBack?: () => void;
}

export function EntryEditor(props: EntryEditorProps) {
  const { editor, writing } = props;
  const session = editor.session;
  const id = useId();
  const [visible, setVisible] = useState<ReadonlySet<string>>(new Set());
  const [revealing, setRevealing] = useState<ReadonlySet<string>>(new Set());
  const [revealError, setRevealError] = useState<string | null>(null);
  const timers = useRef(new Map<string, number>());
  const generation = session?.generation ?? -1;
  const live = useRef(generation);
  const draftRef = useRef(session?.draft ?? null);
  useEffect(() => {
    live.current = generation;
    draftRef.current = session?.draft ?? null;
  });
  useEffect(() => {
    const all = timers.current;
    return () => {
      for (const t of all.values()) window.clearTimeout(t);
      all.clear();
    };
  }, [generation]);
  if (session === null) return null;
  const draft = session.draft;
  const change = editor.change;
  const errorOf = (key: string) => (editor.showErrors ? editor.errors[key] : undefined);

  const toggle = (set: ReadonlySet<string>, uid: string, on: boolean) => {
    const next = new Set(set);
    if (on) next.add(uid);
    else next.delete(uid);
    return next;
  };

  const reveal = async (field: DraftField) => {
    if (props.api === null || draft.entry === null || field.stored !== field.key) return;
    const mine = generation;
    setRevealing((r) => toggle(r, field.uid, true));
    setRevealError(null);
    try {
      const reply = await props.api.reveal(draft.entry, field.key);
      const now = draftRef.current;
      if (live.current !== mine || now === null) return;
      change(revealInto(now, field.uid, reply.value));
      setVisible((v) => toggle(v, field.uid, true));
      timers.current.set(
        field.uid,
        window.setTimeout(() => {
          const at = draftRef.current;
          if (live.current !== mine || at === null) return;
          change(forgetReveals(at, field.uid));
          setVisible((v) => toggle(v, field.uid, false));
        }, REVEAL_MS),
      );
    } catch (error) {
      if (live.current === mine)
        setRevealError(error instanceof Error ? error.message : String(error));
    } finally {
      if (live.current === mine) setRevealing((r) => toggle(r, field.uid, false));
    }
  };

  const valueControl = (field: DraftField, label: string) => {
    const boxId = `${id}-${field.uid}`;
    if (!field.protected) {
      const common = {
        id: boxId,
        className: 'field kp-input',
        value: field.value ?? '',
        disabled: writing,
        'aria-label': field.standard ? undefined : label,
        onChange: (e: { target: { value: string } }) =>
          change(typeInto(draft, field.uid, e.target.value)),
      };
      return field.key === 'Notes' && field.standard ? (
        <textarea {...common} rows={4} />
      ) : (
        <input {...common} />
      );
    }
    const seen = field.value !== null;
    const canReveal = draft.entry !== null && field.stored === field.key;
    const shown = seen && visible.has(field.uid);
    return (
      <span className="kp-secret">
        <input
          id={boxId}
          className="field kp-input"
          type={shown ? 'text' : 'password'}
          autoComplete="new-password"
          spellCheck={false}
          placeholder={seen ? undefined : 'Unchanged'}
          aria-label={field.standard ? undefined : label}
          value={field.value ?? ''}
          disabled={writing}
          onChange={(e) => change(typeInto(draft, field.uid, e.target.value))}
        />
        {!seen && canReveal && (
          <button
            type="button"
            className="button"
            disabled={revealing.has(field.uid)}
            onClick={() => void reveal(field)}
          >
            {`Reveal ${label}`}
          </button>
        )}
        {seen && (
          <button
            type="button"
            className="button"
            onClick={() => setVisible((v) => toggle(v, field.uid, !shown))}
          >
            {shown ? `Hide ${label}` : `Show ${label}`}
          </button>
        )}
      </span>
    );
  };

  const groupOptions = [...props.groups];
  if (!groupOptions.some((g) => groupKey(g) === groupKey(draft.group)))
    groupOptions.push(draft.group);
  const standard = draft.fields.filter((f) => f.standard);
  const custom = draft.fields.filter((f) => !f.standard);
  const conflict = editor.refusal?.conflict === true ? editor.refusal : null;
  const other = editor.refusal !== null && !editor.refusal.conflict ? editor.refusal : null;
  const error = (key: string) => {
    const text = errorOf(key);
    return text === undefined ? null : <p className="kp-field-error">{text}</p>;
  };

  return (
    <section className="kp-editor" aria-label={draft.entry === null ? 'New entry' : 'Edit entry'}>
      <header className="kp-pane-head">
        {props.onBack !== undefined && (
          <button type="button" className="button" onClick={props.onBack}>
            Entries
          </button>
        )}
        <h3 className="kp-pane-title">
          {draft.entry === null
            ? 'New entry'
            : session.base.title === ''
              ? 'Edit untitled entry'
              : `Edit ${session.base.title}`}
        </h3>
      </header>
      {conflict !== null && (
        <div className="kp-banner" role="alert">
          <span>{conflict.message}</span>
          <button type="button" className="button" disabled={writing} onClick={props.onReload}>
            Reload
          </button>
        </div>
      )}
      <dl className="kp-form">
        <dt className="kp-term">
          <label htmlFor={`${id}-title`}>Title</label>
        </dt>
        <dd className="kp-value-col">
          <input
            id={`${id}-title`}
            className="field kp-input"
            value={draft.title}
            disabled={writing}
            aria-invalid={errorOf(TITLE_KEY) !== undefined || undefined}
            onChange={(e) => change({ ...draft, title: e.target.value })}
          />
          {error(TITLE_KEY)}
        </dd>
        <dt className="kp-term" id={`${id}-group-label`}>
          Group
        </dt>
        <dd className="kp-value-col">
          <Select
            id={`${id}-group`}
            label="Group"
            labelledBy={`${id}-group-label`}
            value={groupKey(draft.group)}
            options={groupOptions.map((g) => ({ value: groupKey(g), label: g.join(' / ') }))}
            disabled={writing}
            onChange={(key) => change({ ...draft, group: JSON.parse(key) as string[] })}
          />
        </dd>
        {standard.map((f) => (
          <FieldRow
            key={f.uid}
            term={<label htmlFor={`${id}-${f.uid}`}>{standardLabel(f.key)}</label>}
          >
            {valueControl(f, standardLabel(f.key))}
            {f.key === 'Password' && (
              <PasswordGenerator
                disabled={writing}
                onGenerated={(value) => {
                  change(typeInto(draft, f.uid, value));
                  setVisible((v) => toggle(v, f.uid, true));
                }}
              />
            )}
            {error(valueKey(f.uid))}
          </FieldRow>
        ))}
        {custom.map((f) => {
          const named = f.key === '' ? 'the new field' : f.key;
          return (
            <FieldRow
              key={f.uid}
              term={
                <input
                  className="field kp-input"
                  aria-label="Field name"
                  placeholder="Field name"
                  value={f.key}
                  disabled={writing}
                  aria-invalid={errorOf(f.uid) !== undefined || undefined}
                  onChange={(e) => change(patchField(draft, f.uid, { key: e.target.value }))}
                />
              }
            >
              {valueControl(f, f.key === '' ? 'Value of the new field' : `Value of ${named}`)}
              <Switch
                label="Protected"
                checked={f.protected}
                disabled={writing}
                onChange={(on) => change(patchField(draft, f.uid, { protected: on }))}
              />
              <button
                type="button"
                className="button"
                disabled={writing}
                onClick={() => change(removeField(draft, f.uid))}
              >
                {f.key === '' ? 'Remove field without a name' : `Remove field ${f.key}`}
              </button>
              {error(f.uid)}
              {error(valueKey(f.uid))}
            </FieldRow>
          );
        })}
        <FieldRow term={null}>
          <button
            type="button"
            className="button"
            disabled={writing}
            onClick={() => change(addCustomField(draft))}
          >
            Add custom field
          </button>
        </FieldRow>
        <FieldRow term="One-time code">
          <SecretField
            label="One-time code"
            isSet={draft.hasOtp}
            change={draft.otp}
            disabled={writing}
            error={errorOf(OTP_KEY) ?? null}
            onChange={(otp) => change({ ...draft, otp })}
          />
        </FieldRow>
      </dl>
      <div className="kp-actions">
        <button
          type="button"
          className="button button-primary"
          disabled={writing || (draft.entry !== null && !editor.dirty)}
          onClick={props.onSave}
        >
          Save
        </button>
        <button type="button" className="button" onClick={props.onCancel}>
          Cancel
        </button>
        {editor.showErrors && Object.keys(editor.errors).length > 0 && (
          <p className="kp-field-error" role="alert">
            Fix the marked fields first.
          </p>
        )}
        {(other !== null || revealError !== null) && (
          <p className="kp-field-error" role="alert">
            {other?.message ?? revealError}
          </p>
        )}
      </div>
    </section>
  );
}

function FieldRow(props: { term: React.ReactNode; children: React.ReactNode }) {
  return (
    <>
      <dt className="kp-term">{props.term}</dt>
      <dd className="kp-value-col">{props.children}</dd>
    </>
  );
}
