import { describe, expect, it } from 'vitest';
import {
  checkForwardSpec,
  draftFrom,
  emptyDraft,
  forwardHint,
  isDirty,
  knownAuth,
  knownSudoMode,
  linksNewTarget,
  toWire,
  withoutSecrets,
} from './hostDraft';
import type { HostDetail, HostDraft } from './hostRecords';
import type { KeePassRef } from './keepassRefs';

function detail(over: Partial<HostDetail> = {}): HostDetail {
  return {
    name: 'web',
    source: 'vault',
    user: 'ada',
    host: 'web.example',
    port: 2222,
    auth: 'password',
    tags: ['prod'],
    confirm: false,
    editable: true,
    credentials_from: '',
    group: 'g1',
    key_path: '',
    dir: '/srv',
    notes: '',
    sudo_mode: '',
    run_as: '',
    updated_at: 1,
    secret_set: true,
    sudo_secret_set: false,
    run_as_secret_set: false,
    jump_host: 'bastion',
    forwards: ['L:8080:localhost:80'],
    shell_integration: true,
    dependents: [],
    ...over,
  };
}

const ref = (over: Partial<KeePassRef> = {}): KeePassRef => ({
  db: '',
  entry: 'uuid-1',
  field: 'password',
  title: 'Web',
  field_label: 'Password',
  ...over,
});

describe('emptyDraft and draftFrom', () => {
  it('starts a new host at the default port with password auth and every secret kept', () => {
    const draft = emptyDraft();
    expect(draft).toMatchObject({ port: 0, auth: 'password', sudo_mode: '', confirm: false });
    expect([draft.secret, draft.sudo_secret, draft.run_as_secret]).toEqual([
      { kind: 'keep' },
      { kind: 'keep' },
      { kind: 'keep' },
    ]);
  });

  it.each([
    ['', 'agent', 'agent'],
    ['certificate', 'certificate', null],
    ['key', 'key', 'key'],
  ])('a stored auth %j opens as %j (known %j)', (stored, opened, known) => {
    const draft = draftFrom(detail({ auth: stored as HostDetail['auth'] }));
    expect(draft.auth).toBe(opened);
    expect(knownAuth(draft)).toBe(known);
  });

  it.each([
    ['', ''],
    ['nopasswd', 'nopasswd'],
    ['password', 'password'],
    ['doas', null],
  ])('sudo mode %j is known as %j', (mode, known) => {
    expect(knownSudoMode(draftFrom(detail({ sudo_mode: mode })))).toBe(known);
  });

  it('copies lists and references so editing the draft never edits the baseline', () => {
    const stored = detail({ keepass_refs: { secret: ref() } });
    const draft = draftFrom(stored);
    draft.tags.push('x');
    draft.forwards.push('D:1080');
    if (draft.keepass_refs.secret) draft.keepass_refs.secret.field = 'custom:pw';
    expect(stored.tags).toEqual(['prod']);
    expect(stored.forwards).toEqual(['L:8080:localhost:80']);
    expect(stored.keepass_refs?.secret?.field).toBe('password');
    expect(draft.local_to).toBe('');
    expect(draft.local_to_name).toBe('');
  });
});

describe('isDirty', () => {
  const base = draftFrom(detail());
  it.each<[string, Partial<HostDraft>, boolean]>([
    ['nothing', {}, false],
    ['a replaced secret', { secret: { kind: 'replace', value: '' } }, true],
    ['a cleared sudo secret', { sudo_secret: { kind: 'clear' } }, true],
    ['reordered forwards', { forwards: ['L:8080:localhost:80', 'D:1'] }, true],
    ['tags in another order', { tags: [] }, true],
    ['port', { port: 22 }, true],
    ['notes', { notes: 'x' }, true],
    ['group', { group: '' }, true],
    ['local_to_name', { local_to_name: 'Box' }, true],
    ['a new reference', { keepass_refs: { host: ref({ field: 'url_host' }) } }, true],
  ])('%s', (_label, change, dirty) => {
    expect(isDirty({ ...base, ...change }, base)).toBe(dirty);
  });

  it('ignores reference titles and labels but not the picked path', () => {
    const withRef = { ...base, keepass_refs: { secret: ref() } };
    expect(
      isDirty({ ...withRef, keepass_refs: { secret: ref({ title: 'Other' }) } }, withRef),
    ).toBe(false);
    expect(isDirty({ ...withRef, keepass_refs: { secret: ref({ path: '/a' }) } }, withRef)).toBe(
      true,
    );
  });
});

describe('toWire', () => {
  it('sends the always-sent keys in order, and nothing more for an unchanged host', () => {
    const stored = detail({
      local_to: 'm1',
      local_to_name: 'Box',
      keepass_refs: { secret: ref() },
    });
    const wire = toWire(draftFrom(stored), stored);
    expect(Object.keys(wire)).toEqual([
      'name',
      'host',
      'port',
      'user',
      'auth',
      'key_path',
      'dir',
      'tags',
      'notes',
      'confirm',
      'sudo_mode',
      'run_as',
      'jump_host',
      'forwards',
      'credentials_from',
      'shell_integration',
      'group',
    ]);
  });

  it('a rename carries the new name in the profile', () => {
    const stored = detail();
    expect(toWire({ ...draftFrom(stored), name: 'web-new' }, stored).name).toBe('web-new');
  });

  it.each<
    [string, Partial<HostDraft>, Partial<HostDetail> | null, boolean, Record<string, unknown>]
  >([
    [
      'a cleared Local to sends both keys empty',
      { local_to: '', local_to_name: '' },
      { local_to: 'm1', local_to_name: 'Box' },
      false,
      { local_to: '', local_to_name: '' },
    ],
    [
      'a new host sends the pair',
      { local_to: 'm1', local_to_name: 'Box' },
      null,
      false,
      { local_to: 'm1', local_to_name: 'Box' },
    ],
    [
      'a name without a machine is sent empty',
      { local_to: '', local_to_name: 'stale' },
      null,
      false,
      { local_to: '', local_to_name: '' },
    ],
  ])('%s', (_label, change, stored, shared, expected) => {
    const baseline = stored ? detail(stored) : undefined;
    const draft = { ...(baseline ? draftFrom(baseline) : emptyDraft()), ...change };
    expect(toWire(draft, baseline, { shared })).toMatchObject(expected);
  });

  it('never sends the machine pair into the team vault', () => {
    const draft = { ...emptyDraft(), local_to: 'm1', local_to_name: 'Box' };
    const wire = toWire(draft, undefined, { shared: true });
    expect(wire).not.toHaveProperty('local_to');
    expect(wire).not.toHaveProperty('local_to_name');
  });

  it.each<[string, HostDraft['secret'], unknown]>([
    ['keep leaves the key out', { kind: 'keep' }, undefined],
    ['clear sends null', { kind: 'clear' }, null],
    ['an empty replacement is a clear', { kind: 'replace', value: '' }, null],
    ['replace sends the typed value', { kind: 'replace', value: 'pw' }, 'pw'],
  ])('secret: %s', (_label, change, expected) => {
    const stored = detail();
    const wire = toWire({ ...draftFrom(stored), run_as_secret: change }, stored);
    expect(wire.run_as_secret).toBe(expected);
    expect('run_as_secret' in wire).toBe(expected !== undefined);
    expect(wire).not.toHaveProperty('secret');
  });

  it('sends references only when the effective set changed, in the wire form', () => {
    const stored = detail({ auth: 'password' });
    const picked = ref({ entry: '', path: 'Root/Web', db: 'team.kdbx', title: '' });
    const wire = toWire({ ...draftFrom(stored), keepass_refs: { secret: picked } }, stored);
    expect(wire.keepass_refs).toEqual({
      secret: { keepass: { field: 'password', path: 'Root/Web', db: 'team.kdbx' } },
    });
  });

  it('drops a secret reference on an agent host and sends it again on a switch back', () => {
    const stored = detail({ auth: 'password', keepass_refs: { secret: ref() } });
    const agent = { ...draftFrom(stored), auth: 'agent' };
    expect(toWire(agent, stored).keepass_refs).toEqual({});
    const back = toWire({ ...agent, auth: 'password' }, { ...stored, auth: 'agent' });
    expect(back.keepass_refs).toEqual({
      secret: { keepass: { field: 'password', entry: 'uuid-1', title: 'Web' } },
    });
  });

  it('a word this client has no control for goes back unchanged', () => {
    const stored = detail({ auth: 'password', sudo_mode: 'doas' });
    const wire = toWire({ ...draftFrom(stored), notes: 'typo fixed' }, stored);
    expect(wire).toMatchObject({ sudo_mode: 'doas', auth: 'password', notes: 'typo fixed' });
  });

  it('builds its profile key by key: an unknown draft field never reaches the daemon', () => {
    const draft = { ...emptyDraft(), extra: 'leak' } as HostDraft;
    expect(toWire(draft)).not.toHaveProperty('extra');
  });
});

describe('withoutSecrets', () => {
  it('puts every secret back to keep and copies the lists', () => {
    const draft: HostDraft = {
      ...emptyDraft(),
      tags: ['a'],
      secret: { kind: 'replace', value: 'pw' },
      sudo_secret: { kind: 'replace', value: 'sudo' },
      run_as_secret: { kind: 'clear' },
    };
    const clean = withoutSecrets(draft);
    expect(JSON.stringify(clean)).not.toMatch(/pw|sudo"/);
    expect([clean.secret, clean.sudo_secret, clean.run_as_secret]).toEqual([
      { kind: 'keep' },
      { kind: 'keep' },
      { kind: 'keep' },
    ]);
    expect(clean.tags).not.toBe(draft.tags);
    expect(clean.tags).toEqual(['a']);
  });
});

describe('linksNewTarget', () => {
  const base = draftFrom(detail({ credentials_from: 'a' }));
  it.each([
    ['', false],
    ['a', false],
    ['b', true],
  ])('credentials_from %j is a new link: %s', (from, expected) => {
    expect(linksNewTarget({ ...base, credentials_from: from }, base)).toBe(expected);
  });
});

const HYPHEN =
  'forward 2 cannot start with a hyphen or hold whitespace or a comma, which ssh would read as an option';

describe('checkForwardSpec', () => {
  it.each([
    ['L:8080:localhost:80', null],
    ['D:1080', null],
    ['R:[::1]:9000:db:5432', null],
    ['8080:localhost:80', 'forward 2 must be L:, R: or D: followed by an ssh spec'],
    ['X:1', 'forward 2 must be L:, R: or D: followed by an ssh spec'],
    ['l:1', 'forward 2 must be L:, R: or D: followed by an ssh spec'],
    ['L:', 'forward 2 has an empty spec'],
    [`L:${'a'.repeat(255)}`, null],
    [`L:${'a'.repeat(256)}`, 'forward 2 can be at most 255 bytes'],
    [`L:${'é'.repeat(128)}`, 'forward 2 can be at most 255 bytes'],
    ['L:80\u0000', 'forward 2 holds a character that is not allowed'],
    ['L:80\u200b', 'forward 2 holds a character that is not allowed'],
    ['L:80\u2028', 'forward 2 holds a character that is not allowed'],
    ['L:80\ufe0f', 'forward 2 holds a character that is not allowed'],
    ['L:80\u3164', 'forward 2 holds a character that is not allowed'],
    ['L:80\u{e0100}', 'forward 2 holds a character that is not allowed'],
    ['L:-oProxyCommand', HYPHEN],
    ['L:80 x', HYPHEN],
    ['L:80,x', HYPHEN],
    ['L:80\u00a0x', HYPHEN],
  ])('%j', (entry, expected) => {
    expect(checkForwardSpec(entry, 'forward 2')).toBe(expected);
  });

  it('says "a forward" by default', () => {
    expect(checkForwardSpec('L:')).toBe('a forward has an empty spec');
  });
});

describe('forwardHint', () => {
  it.each([
    ['L:8080:localhost:80', 'local 8080 to localhost:80'],
    ['R:0.0.0.0:9000:db:5432', 'remote 9000 to db:5432 on 0.0.0.0'],
    ['D:1080', 'SOCKS on 1080'],
    ['D:127.0.0.1:1080', 'SOCKS on 1080 on 127.0.0.1'],
    ['D:0', null],
    ['L:70000:localhost:80', null],
    ['L:8080::80', null],
    ['L:8080:localhost', null],
    ['L:/tmp/sock:/run/sock', null],
    ['R:[::1]:9000:db:5432', null],
    ['X:1:2:3', null],
    ['nothing', null],
  ])('%j reads %j', (entry, hint) => {
    expect(forwardHint(entry)).toBe(hint);
  });
});
