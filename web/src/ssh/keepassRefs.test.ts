import { describe, expect, it } from 'vitest';
import {
  effectiveRefs,
  fieldLabel,
  parseKeePassRefs,
  pickedRef,
  refKindFits,
  refsOnWire,
  sameRefs,
  type KeePassRef,
  type RefField,
} from './keepassRefs';

const wire = (keepass: Record<string, unknown>) => ({ keepass });

describe('parseKeePassRefs', () => {
  it('reads each known key, fills a missing title and label, ignores unknown keys', () => {
    expect(
      parseKeePassRefs({
        user: wire({ db: '', entry: 'u1', field: 'username' }),
        secret: wire({
          db: 'a.kdbx',
          entry: 'u2',
          field: 'custom:pin',
          title: 'T',
          field_label: 'PIN',
        }),
        dir: 'not a host field',
      }),
    ).toEqual({
      user: { db: '', entry: 'u1', field: 'username', title: '', field_label: 'User name' },
      secret: { db: 'a.kdbx', entry: 'u2', field: 'custom:pin', title: 'T', field_label: 'PIN' },
    });
  });

  it.each([
    ['not an object', []],
    ['a ref without the keepass wrapper', { host: { db: '', entry: 'e', field: 'url_host' } }],
    ['an empty field', { host: wire({ db: '', entry: 'e', field: '' }) }],
    ['db of the wrong type', { host: wire({ db: null, entry: 'e', field: 'url_host' }) }],
    [
      'a title of the wrong type',
      { port: wire({ db: '', entry: 'e', field: 'url_port', title: 1 }) },
    ],
    [
      'a label of the wrong type',
      { port: wire({ db: '', entry: 'e', field: 'url_port', field_label: false }) },
    ],
  ])('refuses %s', (_label, raw) => {
    expect(parseKeePassRefs(raw)).toBeNull();
  });
});

describe('fieldLabel and refKindFits', () => {
  it.each([
    ['username', 'User name'],
    ['password', 'Password'],
    ['url_host', 'URL host'],
    ['url_port', 'URL port'],
    ['custom:Jump box', 'Jump box'],
    ['toString', 'toString'],
    ['other', 'other'],
  ])('%j reads %j', (field, label) => {
    expect(fieldLabel(field)).toBe(label);
  });

  it.each<[RefField, string, boolean]>([
    ['host', 'url_host', true],
    ['host', 'password', false],
    ['port', 'url_port', true],
    ['user', 'password', false],
    ['user', 'username', true],
    ['secret', 'password', true],
    ['secret', 'username', false],
    ['port', 'custom:p', true],
    ['host', 'custom:', false],
  ])('%s takes %j: %s', (target, field, fits) => {
    expect(refKindFits(target, field)).toBe(fits);
  });
});

const ref = (over: Partial<KeePassRef> = {}): KeePassRef => ({
  db: '',
  entry: 'e1',
  field: 'password',
  title: '',
  field_label: 'Password',
  ...over,
});

describe('effectiveRefs and sameRefs', () => {
  it.each([
    ['agent', false],
    ['', false],
    ['certificate', false],
    ['key', true],
    ['password', true],
  ])('auth %j keeps the secret reference: %s', (auth, kept) => {
    const refs = effectiveRefs({ secret: ref(), user: ref({ field: 'username' }) }, auth);
    expect('secret' in refs).toBe(kept);
    expect(refs.user?.field).toBe('username');
  });

  it.each<[string, Partial<KeePassRef> | null, boolean]>([
    ['equal', {}, true],
    ['another title', { title: 'x', field_label: 'y' }, true],
    ['another db', { db: 'b' }, false],
    ['another entry', { entry: 'e2' }, false],
    ['a path', { path: 'p' }, false],
    ['another field', { field: 'custom:x' }, false],
    ['absent on one side', null, false],
  ])('%s', (_label, change, same) => {
    const b = change ? { secret: ref(change) } : {};
    expect(sameRefs({ secret: ref() }, b)).toBe(same);
  });
});

describe('refsOnWire and pickedRef', () => {
  it('sends the path of a picked entry, the entry of a stored one, db and title only when set', () => {
    const picked = pickedRef({ id: 'Root/Web', title: 'Web', db: 'team.kdbx' }, 'custom:addr');
    expect(picked).toEqual({
      db: 'team.kdbx',
      entry: '',
      path: 'Root/Web',
      field: 'custom:addr',
      title: 'Web',
      field_label: 'addr',
    });
    expect(refsOnWire({ host: picked, user: ref({ field: 'username' }) })).toEqual({
      host: { keepass: { field: 'custom:addr', path: 'Root/Web', db: 'team.kdbx', title: 'Web' } },
      user: { keepass: { field: 'username', entry: 'e1' } },
    });
    expect(refsOnWire({})).toEqual({});
  });
});
