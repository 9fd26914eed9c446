import { describe, expect, it } from 'vitest';
import { readPreferences } from '../settings/preferences';
import {
  defaultAnswers,
  differLine,
  fieldLabel,
  holdsPermissions,
  joinNames,
  mergedPrefs,
  offerBlock,
  permissionBlock,
  shareQuestions,
  sharePlan,
  valueWords,
  type MergeMember,
  type ShareGrant,
  type SharePermissions,
  type ShareQuestion,
} from './shareMerge';

const perms = (over: Partial<SharePermissions> = {}): SharePermissions => ({
  fields: {},
  plugins: ['ssh'],
  grants: [],
  ...over,
});

const member = (name: string, over: Partial<MergeMember> = {}): MergeMember => ({
  machineId: `m-${name}`,
  machineName: name,
  workspace: { id: `w-${name}`, name: 'demo' },
  permissions: perms(),
  prefs: {},
  ...over,
});

const summary = (questions: readonly ShareQuestion[]) =>
  questions.map((q) =>
    q.type === 'pick'
      ? {
          label: q.label,
          options: q.options.map((o) => `${o.words}: ${o.machines.join('+')}`),
          default: q.options.find((o) => o.key === q.defaultKey)?.words,
        }
      : { label: q.label, standing: q.machines },
  );

const grant = (host: string, sudo: boolean, field = `grant.login.${host}`): ShareGrant => ({
  kind: 'login',
  binding: { host, source: 'vault', target: 'root' },
  field,
  value: { host, source: 'vault', target: 'root', sudo },
});

describe('shareQuestions', () => {
  it('asks one question for a lone differing flag, starting on the lead', () => {
    const questions = shareQuestions([
      member('office', { workspace: { id: 'a', name: 'demo', needs_gpu: true } }),
      member('home'),
    ]);
    expect(summary(questions)).toEqual([
      { label: 'Needs a GPU', options: ['on: office', 'off: home'], default: 'on' },
    ]);
    expect(differLine(questions)).toBe('1 setting differs: Needs a GPU.');
  });

  it('asks a tool switched on everywhere, a machine without the plugin as the machine default', () => {
    const questions = shareQuestions([
      member('office', { permissions: perms({ plugins: [] }) }),
      member('home', { permissions: perms({ fields: { 'tool_access.ssh': 'on' } }) }),
      member('laptop'),
    ]);
    expect(summary(questions)).toEqual([
      {
        label: 'ssh tools',
        options: ['machine default: office+laptop', 'on: home'],
        default: 'machine default',
      },
    ]);
  });

  it.each([
    ['"off" outranks "inherit" and "on"', ['on', 'inherit', 'off'], 'off'],
    ['a word outside the three ranks as "inherit"', ['on', 'sometimes'], 'sometimes'],
  ])('the narrowest tool access is the default: %s', (_, values, wanted) => {
    const members = values.map((value, i) =>
      member(`m${i}`, { permissions: perms({ fields: { 'tool_access.ssh.exec': value } }) }),
    );
    expect(summary(shareQuestions(members))[0]).toMatchObject({
      label: 'exec (ssh)',
      default: wanted,
    });
  });

  it('a tool narrower than the default asks nothing of a machine without the plugin', () => {
    const questions = shareQuestions([
      member('office', { permissions: perms({ fields: { 'tool_access.ssh': 'off' } }) }),
      member('home', { permissions: perms({ plugins: [] }) }),
    ]);
    expect(questions).toEqual([]);
  });

  it('asks Keep or Drop for an approval one of three holds, and nothing for one all hold', () => {
    const some = { 'approval.ssh.exec': 'always' };
    const members = [
      member('office', { permissions: perms({ fields: some }) }),
      member('home'),
      member('laptop'),
    ];
    const questions = shareQuestions(members);
    expect(summary(questions)).toEqual([
      { label: 'Always allow exec (ssh)', standing: ['office'] },
    ]);
    expect(defaultAnswers(questions)).toEqual({ 'approval.ssh.exec': 'drop' });
    expect(sharePlan(members, defaultAnswers(questions)).fields['approval.ssh.exec']).toBe('none');
    expect(sharePlan(members, { 'approval.ssh.exec': 'keep' }).fields['approval.ssh.exec']).toBe(
      'always',
    );

    const all = members.map((m) => ({ ...m, permissions: perms({ fields: some }) }));
    expect(shareQuestions(all)).toEqual([]);
    expect(sharePlan(all, {}).fields['approval.ssh.exec']).toBe('always');
  });

  it('asks the sudo of a grant both hold, and only Keep or Drop of one that one of three holds', () => {
    const both = shareQuestions([
      member('office', { permissions: perms({ grants: [grant('db', true)] }) }),
      member('home', { permissions: perms({ grants: [grant('db', false)] }) }),
    ]);
    expect(summary(both)).toEqual([
      {
        label: 'Remembered SSH login on db',
        options: ['with sudo: office', 'without sudo: home'],
        default: 'without sudo',
      },
    ]);
    const one = [
      member('office', { permissions: perms({ grants: [grant('db', true)] }) }),
      member('home'),
      member('laptop'),
    ];
    const questions = shareQuestions(one);
    expect(summary(questions)).toEqual([
      { label: 'Remembered SSH login on db', standing: ['office'] },
    ]);
    expect(sharePlan(one, defaultAnswers(questions))).toMatchObject({
      fields: { 'grant.login.db': 'none' },
      grants: [{ kind: 'login', field: 'grant.login.db', keep: false }],
    });
    expect(sharePlan(one, { 'grant.login.db': 'keep' }).fields['grant.login.db']).toEqual(
      grant('db', true).value,
    );
  });

  it('asks a sudo pick that applies on Keep when two of three holders differ, labelled with the route', () => {
    const routed = (sudo: boolean): ShareGrant => ({
      ...grant('db', sudo),
      value: { ...grant('db', sudo).value, via: 'bastion' },
    });
    const members = [
      member('office', { permissions: perms({ grants: [routed(true)] }) }),
      member('home', { permissions: perms({ grants: [routed(false)] }) }),
      member('laptop'),
    ];
    const questions = shareQuestions(members);
    expect(summary(questions)).toEqual([
      { label: 'Remembered SSH login on db via bastion', standing: ['office', 'home'] },
      {
        label: 'Remembered SSH login on db via bastion, sudo',
        options: ['with sudo: office', 'without sudo: home'],
        default: 'without sudo',
      },
    ]);
    const sudo = questions[1]!;
    expect(sudo.type === 'pick' && sudo.writes).toEqual({
      kind: 'grant',
      field: 'grant.login.db',
      keptWith: 'grant.login.db',
    });
    const kept = sharePlan(members, {
      'grant.login.db': 'keep',
      [sudo.id]: sudo.type === 'pick' ? sudo.options[0]!.key : '',
    });
    expect(kept.fields['grant.login.db']).toEqual(routed(true).value);
  });

  it('"Do not upload from here" on for one starts on; off everywhere asks and stamps nothing', () => {
    const on = [
      member('office'),
      member('home', { workspace: { id: 'b', name: 'demo', artifacts_no_upload: true } }),
    ];
    expect(summary(shareQuestions(on))).toEqual([
      { label: 'Do not upload from here', options: ['off: office', 'on: home'], default: 'on' },
    ]);
    expect(sharePlan(on, {}).fields.artifacts_no_upload).toBe(true);
    const off = [member('office'), member('home')];
    expect(shareQuestions(off)).toEqual([]);
    const plan = sharePlan(off, {});
    expect(plan.fields).toEqual({ name: 'demo', quillet: '', needs_gpu: false });
  });

  it.each([
    ['starts on the lead’s words', [['a'], ['b']], 'a'],
    ['starts on the words when the lead has none', [undefined, ['b']], 'b'],
  ])('highlighted words %s', (_, words, wanted) => {
    const members = words.map((w, i) =>
      member(`m${i}`, { prefs: w === undefined ? {} : { workspaceKeywords: w } }),
    );
    const questions = shareQuestions(members);
    expect(summary(questions)).toMatchObject([{ label: 'Highlighted words', default: wanted }]);
    expect(sharePlan(members, {}).prefs.workspaceKeywords).toEqual([wanted]);
  });

  it('reads the preview’s values before the tree’s', () => {
    const questions = shareQuestions([
      member('office', { permissions: perms({ values: { name: 'renamed' } }) }),
      member('home', { workspace: { id: 'b', name: 'demo', quillet: { project: 'board' } } }),
    ]);
    expect(summary(questions)).toEqual([
      { label: 'Name', options: ['renamed: office', 'demo: home'], default: 'renamed' },
      { label: 'Quillet link', options: ['none: office', 'board: home'], default: 'none' },
    ]);
  });
});

describe('the words', () => {
  it.each([
    ['tool_access.ssh', 'ssh tools'],
    ['tool_access.ssh.exec', 'exec (ssh)'],
    ['approval.ssh.exec', 'Always allow exec (ssh)'],
    ['claude.server.github', 'Claude server github'],
    ['claude.plugin.lint', 'Claude plugin lint'],
    ['needs_windows_chrome', 'Needs Windows work Chrome'],
    ['quillet', 'Quillet link'],
    ['something.else', 'something.else'],
  ])('fieldLabel(%s) is %s', (field, label) => {
    expect(fieldLabel(field)).toBe(label);
  });

  it.each([
    [undefined, 'not set'],
    [null, 'not set'],
    [{ host: 'h', source: 's', target: 't', sudo: true }, 'with sudo'],
    [{ host: 'h', source: 's', target: 't' }, 'without sudo'],
    ['inherit', 'machine default'],
    [true, 'on'],
    [false, 'off'],
    ['', 'none'],
    [['a', 'b'], 'a, b'],
    [[], 'none'],
    ['compact', 'compact'],
    [3, '3'],
    [{ other: 1 }, '{"other":1}'],
  ])('valueWords(%j) is %s', (value, words) => {
    expect(valueWords(value)).toBe(words);
  });

  it('differLine says nothing without questions and lists several', () => {
    expect(differLine([])).toBeNull();
    const questions = shareQuestions([
      member('office', { workspace: { id: 'a', name: 'one', needs_gpu: true } }),
      member('home'),
    ]);
    expect(differLine(questions)).toBe('2 settings differ: Name, Needs a GPU.');
  });

  it('joins names with "and" before the last', () => {
    expect(
      [[], ['office'], ['office', 'home'], ['office', 'home', 'laptop']].map(joinNames),
    ).toEqual(['', 'office', 'office and home', 'office, home and laptop']);
  });
});

describe('mergedPrefs', () => {
  const P = `p_${'a'.repeat(32)}`;
  const current = {
    ...readPreferences(),
    workspaceKeywords: { 'w-1': ['one'], 'w-2': ['two'], [P]: ['old'], other: ['kept'] },
    workspaceChatView: { 'w-1': 'quiet' as const },
  };

  it('moves the chosen value under the project id and drops the members’ own entries', () => {
    const next = mergedPrefs(current, ['w-1', 'w-2'], P, {
      workspaceKeywords: ['two'],
      workspaceChatView: null,
    });
    expect(next.workspaceKeywords).toEqual({ other: ['kept'], [P]: ['two'] });
    expect(next.workspaceChatView).toEqual({});
    // A map without a pick is left as it was.
    expect(next.workspaceDonePresets).toBe(current.workspaceDonePresets);
  });

  it.each(['', 'p_123', `P_${'a'.repeat(32)}`, 'w-1'])(
    'changes nothing for the project id %j',
    (id) => {
      expect(mergedPrefs(current, ['w-1'], id, { workspaceKeywords: ['x'] })).toBe(current);
    },
  );
});

describe('the blocks', () => {
  const full = { workspace: true, machine: true };
  it.each([
    ['every scope held', [full, full], false, null],
    [
      'the workspace scope missing',
      [
        { workspace: false, machine: true },
        { workspace: false, machine: false },
      ],
      true,
      'Sharing this workspace needs the workspace scope on office and home.',
    ],
    [
      'the machine scope only asked with needsMachine',
      [full, { workspace: true, machine: false }],
      false,
      null,
    ],
    [
      'the machine scope missing with needsMachine',
      [full, { workspace: true, machine: false }],
      true,
      'Sharing this workspace needs the machine scope on home, since its tool settings are shared too.',
    ],
  ])('offerBlock: %s', (_, access, needsMachine, line) => {
    const members = ['office', 'home'].map((machineName, i) => ({
      machineName,
      access: access[i]!,
    }));
    expect(offerBlock(members, needsMachine)).toBe(line);
  });

  it('a field this client cannot place blocks with an update', () => {
    expect(
      permissionBlock([
        member('office', { permissions: perms({ unknown: ['future.x'] }) }),
        member('home'),
      ]),
    ).toBe('Update this app to share this workspace.');
  });

  it('names the members whose permissions cannot be carried, only when some are held', () => {
    const hidden = member('office', { permissions: perms({ hidden: true }) });
    const unnamed = member('home', {
      permissions: perms({ grants: [{ ...grant('db', false), field: undefined } as never] }),
    });
    const plain = member('laptop');
    expect(holdsPermissions([plain])).toBe(false);
    expect(
      permissionBlock([plain], new Map([['m-laptop', { workspace: true, machine: false }]])),
    ).toBeNull();
    expect(permissionBlock([hidden, unnamed, plain])).toBe(
      'Sharing this workspace needs the machine scope on office and home, since its tool settings are shared too.',
    );
    const held = member('laptop', { permissions: perms({ fields: { 'claude.server.x': 'on' } }) });
    expect(
      permissionBlock(
        [held, member('home')],
        new Map([['m-home', { workspace: true, machine: false }]]),
      ),
    ).toBe(
      'Sharing this workspace needs the machine scope on home, since its tool settings are shared too.',
    );
  });
});
