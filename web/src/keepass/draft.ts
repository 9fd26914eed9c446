// The entry editor's draft and the one save request it becomes. A protected value nobody revealed
// or retyped is kept (null) and never travels; a revealed value the person did not change is not
// sent back either.

import type { SecretChange } from '../ssh/hostRecords';
import type { EntrySaveParams, KeePassEntry, SaveField } from './records';

export const STANDARD_FIELDS: readonly { key: string; label: string }[] = [
  { key: 'UserName', label: 'User name' },
  { key: 'Password', label: 'Password' },
  { key: 'URL', label: 'URL' },
  { key: 'Notes', label: 'Notes' },
];
export const RESERVED_KEYS: readonly string[] = ['Title', 'otp', 'totp'];
export const MAX_TITLE = 256;
export const MAX_FIELD_NAME = 256;
export const MAX_VALUE_BYTES = 64 * 1024;
export const OTP_PREFIX = 'otpauth://totp/';

export interface DraftField {
  uid: string;
  key: string;
  standard: boolean;
  protected: boolean;
  /** null keeps the stored value. */
  value: string | null;
  /** The key a kept value is stored under; null for a field this draft added. */
  stored: string | null;
  /** What a reveal answered, while that value is in the draft. */
  revealed?: string;
}

export interface EntryDraft {
  entry: string | null;
  revision: string;
  title: string;
  group: string[];
  fields: DraftField[];
  hasOtp: boolean;
  otp: SecretChange;
}

let uidCount = 0;
const nextUid = () => `f${(uidCount += 1)}`;

export function isStandard(key: string): boolean {
  return STANDARD_FIELDS.some((f) => f.key === key);
}

export function standardLabel(key: string): string {
  return STANDARD_FIELDS.find((f) => f.key === key)?.label ?? key;
}

/** A standard field the entry does not have yet: empty, protected only for the password. */
const emptyStandard = (key: string): DraftField => ({
  uid: nextUid(),
  key,
  standard: true,
  protected: key === 'Password',
  value: '',
  stored: null,
});

export function draftFromEntry(entry: KeePassEntry, revision: string): EntryDraft {
  const standard = STANDARD_FIELDS.map(({ key }): DraftField => {
    const field = entry.fields.find((f) => f.key === key);
    if (field === undefined) return emptyStandard(key);
    return {
      uid: nextUid(),
      key,
      standard: true,
      protected: field.protected,
      value: field.protected ? null : (field.value ?? ''),
      stored: key,
    };
  });
  const custom = entry.fields
    .filter((f) => !isStandard(f.key))
    .map((f): DraftField => ({
      uid: nextUid(),
      key: f.key,
      standard: false,
      protected: f.protected,
      value: f.protected ? null : (f.value ?? ''),
      stored: f.key,
    }));
  return {
    entry: entry.id,
    revision,
    title: entry.title,
    group: [...entry.group],
    fields: [...standard, ...custom],
    hasOtp: entry.totp !== undefined,
    otp: { kind: 'keep' },
  };
}

export function newDraft(group: readonly string[], revision: string): EntryDraft {
  return {
    entry: null,
    revision,
    title: '',
    group: [...group],
    fields: STANDARD_FIELDS.map(({ key }) => emptyStandard(key)),
    hasOtp: false,
    otp: { kind: 'keep' },
  };
}

const withFields = (draft: EntryDraft, fields: DraftField[]): EntryDraft => ({ ...draft, fields });

function mapField(draft: EntryDraft, uid: string, change: (f: DraftField) => DraftField) {
  return withFields(
    draft,
    draft.fields.map((f) => (f.uid === uid ? change(f) : f)),
  );
}

function unmarked(f: DraftField): DraftField {
  const copy = { ...f };
  delete copy.revealed;
  return copy;
}

export function addCustomField(draft: EntryDraft): EntryDraft {
  return withFields(draft, [
    ...draft.fields,
    { uid: nextUid(), key: '', standard: false, protected: false, value: '', stored: null },
  ]);
}

export function removeField(draft: EntryDraft, uid: string): EntryDraft {
  return withFields(
    draft,
    draft.fields.filter((f) => f.uid !== uid || f.standard),
  );
}

export function patchField(
  draft: EntryDraft,
  uid: string,
  patch: { key?: string; protected?: boolean },
): EntryDraft {
  return mapField(draft, uid, (f) => ({
    ...f,
    ...(patch.key !== undefined && !f.standard ? { key: patch.key } : {}),
    ...(patch.protected !== undefined ? { protected: patch.protected } : {}),
  }));
}

export function typeInto(draft: EntryDraft, uid: string, typed: string): EntryDraft {
  return mapField(draft, uid, (f) => {
    // An empty masked box cannot say "clear it" from "leave it": it goes back to keeping.
    if (typed === '' && f.protected && f.stored !== null && f.stored === f.key)
      return { ...unmarked(f), value: null };
    if (typed !== '' && f.revealed !== undefined) return { ...f, value: typed };
    return { ...unmarked(f), value: typed };
  });
}

export function revealInto(draft: EntryDraft, uid: string, value: string): EntryDraft {
  return mapField(draft, uid, (f) => (f.value === null ? { ...f, value, revealed: value } : f));
}

export function forgetReveals(draft: EntryDraft, only?: string): EntryDraft {
  return withFields(
    draft,
    draft.fields.map((f) => {
      if (f.revealed === undefined || (only !== undefined && f.uid !== only)) return f;
      return f.value === f.revealed ? { ...unmarked(f), value: null } : unmarked(f);
    }),
  );
}

function kept(f: DraftField): boolean {
  if (f.value === null) return true;
  return f.revealed !== undefined && f.value === f.revealed && f.stored === f.key;
}

export function toSaveParams(draft: EntryDraft): EntrySaveParams {
  const fields = draft.fields.map((f): SaveField => {
    const out: SaveField = { key: f.key, protected: f.key === 'Password' ? true : f.protected };
    if (!kept(f)) out.value = f.value ?? '';
    return out;
  });
  const params: EntrySaveParams = {
    revision: draft.revision,
    group: [...draft.group],
    title: draft.title,
    fields,
  };
  if (draft.entry !== null) params.entry = draft.entry;
  if (draft.otp.kind === 'clear') params.otp = '';
  else if (draft.otp.kind === 'replace') {
    const typed = draft.otp.value.trim();
    if (typed !== '') params.otp = typed;
    else if (draft.hasOtp) params.otp = '';
  }
  return params;
}

export function isDirty(draft: EntryDraft, base: EntryDraft): boolean {
  const strip = (d: EntryDraft) => {
    const params: Partial<EntrySaveParams> = toSaveParams(d);
    delete params.revision;
    return JSON.stringify(params);
  };
  return strip(draft) !== strip(base);
}

export type DraftErrors = Record<string, string>;
export const TITLE_KEY = 'title';
export const OTP_KEY = 'otp';
/** Where a field's value error is kept; its name error is kept under the uid itself. */
export const valueKey = (uid: string) => `${uid}:value`;

const codePoints = (text: string) => [...text].length;
const utf8Bytes = (text: string) => new TextEncoder().encode(text).length;

export function validateDraft(draft: EntryDraft): DraftErrors {
  const errors: DraftErrors = {};
  if (draft.title.trim() === '') errors[TITLE_KEY] = 'A title is required.';
  else if (/[\r\n]/.test(draft.title)) errors[TITLE_KEY] = 'The title is one line.';
  else if (codePoints(draft.title) > MAX_TITLE)
    errors[TITLE_KEY] = 'The title is at most 256 characters.';
  const seen: string[] = [];
  for (const f of draft.fields) {
    if (!f.standard) {
      let problem: string | null = null;
      if (f.key === '') problem = 'A field needs a name.';
      else if (RESERVED_KEYS.includes(f.key))
        problem = `${f.key} is not a field name an entry can use.`;
      else if (codePoints(f.key) > MAX_FIELD_NAME)
        problem = 'A field name is at most 256 characters.';
      else if (seen.includes(f.key)) problem = 'Another field has this name.';
      else if (f.value === null && f.stored !== f.key)
        problem = 'Reveal or retype the value to rename this field.';
      if (problem !== null) errors[f.uid] = problem;
    }
    seen.push(f.key);
    if (f.value !== null && utf8Bytes(f.value) > MAX_VALUE_BYTES)
      errors[valueKey(f.uid)] = 'A value is at most 64 KiB.';
  }
  if (draft.otp.kind === 'replace') {
    const typed = draft.otp.value.trim();
    if (typed !== '' && !typed.startsWith(OTP_PREFIX))
      errors[OTP_KEY] = 'A one-time code setup is a URI starting otpauth://totp/';
  }
  return errors;
}

export function hasErrors(errors: DraftErrors): boolean {
  return Object.keys(errors).length > 0;
}
