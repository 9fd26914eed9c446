import { describe, expect, it } from 'vitest';
import {
  addCustomField,
  draftFromEntry,
  forgetReveals,
  isDirty,
  newDraft,
  patchField,
  revealInto,
  toSaveParams,
  typeInto,
  validateDraft,
  valueKey,
  type EntryDraft,
} from './draft';
import type { KeePassEntry } from './records';

const entry: KeePassEntry = {
  id: 'Personal/Mail',
  title: 'Mail',
  group: ['Personal'],
  fields: [
    { key: 'UserName', label: 'User name', protected: false, value: 'ann' },
    { key: 'Password', label: 'Password', protected: true },
    { key: 'PIN', label: 'PIN', protected: true },
  ],
  totp: { period: 30 },
};

const uidOf = (d: EntryDraft, key: string) => d.fields.find((f) => f.key === key)?.uid ?? '';
const sent = (d: EntryDraft, key: string) => toSaveParams(d).fields.find((f) => f.key === key);

describe('draftFromEntry', () => {
  it('puts the four standard fields first, then the entry’s own, protected ones unknown', () => {
    const d = draftFromEntry(entry, 'r1');
    expect(d.fields.map((f) => [f.key, f.value, f.stored, f.protected])).toEqual([
      ['UserName', 'ann', 'UserName', false],
      ['Password', null, 'Password', true],
      ['URL', '', null, false],
      ['Notes', '', null, false],
      ['PIN', null, 'PIN', true],
    ]);
    expect(d.hasOtp).toBe(true);
  });
});

describe('toSaveParams', () => {
  it('sends no value for a revealed but unchanged password', () => {
    let d = draftFromEntry(entry, 'r1');
    d = revealInto(d, uidOf(d, 'Password'), 'hunter2');
    expect(sent(d, 'Password')).toEqual({ key: 'Password', protected: true });
    expect(JSON.stringify(toSaveParams(d))).not.toContain('hunter2');
  });

  it('an emptied box of a stored protected field goes back to keep', () => {
    let d = draftFromEntry(entry, 'r1');
    const uid = uidOf(d, 'Password');
    d = typeInto(d, uid, 'new secret');
    expect(sent(d, 'Password')).toEqual({ key: 'Password', protected: true, value: 'new secret' });
    d = typeInto(d, uid, '');
    expect(sent(d, 'Password')).toEqual({ key: 'Password', protected: true });
  });

  it('a changed reveal is the person’s edit and is sent; a forgotten unchanged one is unknown again', () => {
    let d = draftFromEntry(entry, 'r1');
    const pin = uidOf(d, 'PIN');
    const pw = uidOf(d, 'Password');
    d = revealInto(revealInto(d, pin, '1234'), pw, 'hunter2');
    d = typeInto(d, pin, '12345');
    d = forgetReveals(d);
    expect(d.fields.find((f) => f.uid === pin)).toMatchObject({ value: '12345' });
    expect(d.fields.find((f) => f.uid === pw)?.value).toBeNull();
    expect(sent(d, 'PIN')).toEqual({ key: 'PIN', protected: true, value: '12345' });
  });

  it.each([
    ['clear', { kind: 'clear' }, true, ''],
    [
      'replace with a URI',
      { kind: 'replace', value: ' otpauth://totp/x?secret=A ' },
      false,
      'otpauth://totp/x?secret=A',
    ],
    ['replace with nothing on an entry with a code', { kind: 'replace', value: ' ' }, true, ''],
    [
      'replace with nothing on an entry without one',
      { kind: 'replace', value: '' },
      false,
      undefined,
    ],
    ['keep', { kind: 'keep' }, true, undefined],
  ] as const)('otp %s', (_, otp, hasOtp, expected) => {
    const d: EntryDraft = { ...newDraft(['G'], 'r1'), otp, hasOtp };
    expect(toSaveParams(d).otp).toBe(expected);
  });

  it('a new entry names no entry and always sends the password protected', () => {
    const d = patchField(newDraft(['G'], 'r1'), uidOf(newDraft(['G'], 'r1'), 'Password'), {});
    const params = toSaveParams(d);
    expect(params.entry).toBeUndefined();
    expect(params.fields.find((f) => f.key === 'Password')?.protected).toBe(true);
  });
});

describe('isDirty', () => {
  it('ignores the revision and a reveal, sees a typed change', () => {
    const base = draftFromEntry(entry, 'r1');
    const uid = uidOf(base, 'Password');
    expect(isDirty({ ...base, revision: 'r2' }, base)).toBe(false);
    expect(isDirty(revealInto(base, uid, 'hunter2'), base)).toBe(false);
    expect(isDirty(typeInto(base, uidOf(base, 'URL'), 'ssh://h'), base)).toBe(true);
  });
});

describe('validateDraft', () => {
  const custom = (key: string, d = newDraft(['G'], 'r1')) => {
    const added = addCustomField({ ...d, title: 'T' });
    const uid = added.fields[added.fields.length - 1]?.uid ?? '';
    return { draft: patchField(added, uid, { key }), uid };
  };

  it.each([
    ['', 'A title is required.'],
    ['a\nb', 'The title is one line.'],
    ['x'.repeat(257), 'The title is at most 256 characters.'],
  ])('title %j', (title, message) => {
    expect(validateDraft({ ...newDraft([], 'r'), title }).title).toBe(message);
  });

  it('a title of 256 astral characters is within the limit', () => {
    expect(validateDraft({ ...newDraft([], 'r'), title: '😀'.repeat(256) }).title).toBeUndefined();
  });

  it.each([
    ['', 'A field needs a name.'],
    ['otp', 'otp is not a field name an entry can use.'],
    ['Title', 'Title is not a field name an entry can use.'],
    ['n'.repeat(257), 'A field name is at most 256 characters.'],
    ['URL', 'Another field has this name.'],
  ])('custom field %j', (key, message) => {
    const { draft, uid } = custom(key);
    expect(validateDraft(draft)[uid]).toBe(message);
  });

  it('a kept value cannot be renamed, and a value over 64 KiB is refused', () => {
    const d = draftFromEntry(entry, 'r1');
    const pin = uidOf(d, 'PIN');
    expect(validateDraft(patchField(d, pin, { key: 'PIN2' }))[pin]).toBe(
      'Reveal or retype the value to rename this field.',
    );
    const big = typeInto(d, uidOf(d, 'Notes'), 'é'.repeat(32 * 1024 + 1));
    expect(validateDraft(big)[valueKey(uidOf(d, 'Notes'))]).toBe('A value is at most 64 KiB.');
  });

  it('an otp replace must be an otpauth URI', () => {
    const d: EntryDraft = {
      ...draftFromEntry(entry, 'r'),
      otp: { kind: 'replace', value: 'JBSWY3DP' },
    };
    expect(validateDraft(d).otp).toBe('A one-time code setup is a URI starting otpauth://totp/');
  });
});
