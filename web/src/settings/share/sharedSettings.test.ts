// @vitest-environment node
import { describe, expect, it } from 'vitest';
import vectors from '../../fleet/capDigestVectors.json';
import type { FleetCapabilityEntry } from '../../fleet/fleetCaps';
import type { FieldStamp } from '../../records/stamps';
import {
  envNotSetMembers,
  envStatus,
  fitsList,
  fleetSettingsRows,
  membersNeedingApproval,
  readSettingsValues,
  settingsDigestSource,
  settingsMemberAsk,
  settingsRulesDigest,
  type SettingsMember,
} from './sharedSettings';
import type { SettingsValue } from './settingsShare';

const A = `m_${'a'.repeat(32)}`;
const B = `m_${'b'.repeat(32)}`;
const DIGEST = 'd'.repeat(64);
const OTHER = 'e'.repeat(64);
const stamp = (value: unknown): FieldStamp => ({ value, updated_at: 5, machine_id: A });

const allow: SettingsValue = { list: 'allow', items: ['Bash(git status)'], machines: 'all' };
const deny: SettingsValue = { list: 'deny', items: ['Read(.env)'], machines: [A] };
const env: SettingsValue = {
  list: 'env',
  items: ['HTTP_PROXY', 'EDITOR', 'LANG'],
  machines: 'all',
};

const report = (list: string, state: string, over: Partial<FleetCapabilityEntry> = {}) =>
  ({
    key: `cap.settings.${list}`,
    name: list,
    kind: 'settings',
    state,
    ...over,
  }) as FleetCapabilityEntry;
const member = (
  entries: FleetCapabilityEntry[] | undefined,
  over: Partial<SettingsMember> = {},
): SettingsMember => ({
  machineId: B,
  name: 'laptop',
  settings: true,
  entries,
  unreported: false,
  ...over,
});

describe('the rules digest', () => {
  it.each(vectors.rules.map((v) => [v.what, v] as const))('%s', async (_what, v) => {
    expect(settingsDigestSource(v.rules)).toBe(v.source);
    expect(await settingsRulesDigest(v.rules)).toBe(v.digest);
  });

  it('takes 1 to 200 rules a daemon takes', () => {
    expect(fitsList([])).toBe(false);
    expect(fitsList(['x'.repeat(512)])).toBe(true);
    expect(fitsList(['x'.repeat(513)])).toBe(false);
    expect(fitsList(Array.from({ length: 201 }, (_, i) => `r${i}`))).toBe(false);
  });
});

describe('what a member owes for a shared list', () => {
  it.each([
    [
      'a list not for it',
      deny,
      member([report('deny', 'loaded', { digest: DIGEST })]),
      DIGEST,
      null,
    ],
    ['a daemon below 0.700.0', allow, member([], { settings: false }), DIGEST, null],
    ['a report never seen', allow, member(undefined), DIGEST, undefined],
    [
      'a connected member without a report yet',
      allow,
      member([], { unreported: true }),
      DIGEST,
      undefined,
    ],
    ['no entry for the list', allow, member([]), DIGEST, 'pending'],
    ['a report not for it', allow, member([report('allow', 'not_targeted')]), DIGEST, 'pending'],
    [
      'an allow report of other rules (stale: no Approve)',
      allow,
      member([report('allow', 'needs_approval', { digest: OTHER })]),
      DIGEST,
      'pending',
    ],
    [
      'an allow list while the digest is not computed',
      allow,
      member([report('allow', 'needs_approval', { digest: DIGEST })]),
      null,
      'pending',
    ],
    [
      'a current allow list waiting',
      allow,
      member([report('allow', 'needs_approval', { digest: DIGEST })]),
      DIGEST,
      { approve: true },
    ],
    [
      'a current allow list declined',
      allow,
      member([report('allow', 'declined', { digest: DIGEST })]),
      DIGEST,
      null,
    ],
    ['an invalid report', allow, member([report('allow', 'invalid')]), DIGEST, null],
    [
      'a deny list that applies',
      { ...deny, machines: 'all' as const },
      member([report('deny', 'loaded', { digest: DIGEST })]),
      DIGEST,
      null,
    ],
    [
      'an env list with names not set',
      env,
      member([report('env', 'loaded', { missing: ['EDITOR'] })]),
      null,
      null,
    ],
  ])('%s', (_what, value, m, digest, ask) => {
    expect(settingsMemberAsk(value, m, digest)).toEqual(ask);
  });

  it('lists the members an approval waits on', () => {
    const waiting = member([report('allow', 'needs_approval', { digest: DIGEST })]);
    const stale = member([report('allow', 'needs_approval', { digest: OTHER })], { machineId: A });
    expect(membersNeedingApproval(allow, [stale, waiting], DIGEST)).toEqual([waiting]);
  });
});

describe('environment names', () => {
  const loaded = member([report('env', 'loaded', { missing: ['EDITOR'], stored: ['HTTP_PROXY'] })]);
  const unknown = member([report('env', 'invalid')], { machineId: A, name: 'desk' });
  it('says where a value is only from a loaded report', () => {
    expect(envStatus(env, 'EDITOR', [loaded, unknown])).toEqual({
      total: 2,
      notSet: 1,
      unknown: 1,
    });
    // A name a loaded report lists neither as stored nor as missing takes its value elsewhere.
    expect(envStatus(env, 'LANG', [loaded])).toEqual({ total: 1, notSet: 0, unknown: 0 });
    expect(envNotSetMembers(env, 'EDITOR', [loaded, unknown])).toEqual([loaded]);
  });
});

describe('the Machines page lines', () => {
  const fields = {
    'cap.settings.deny': stamp({ rules: ['Read(.env)'], machines: 'all' }),
    'cap.settings.allow': stamp({ rules: ['Bash(git status)'], machines: 'all' }),
    'cap.settings.env': stamp({ names: ['EDITOR'], machines: [B] }),
    'cap.settings.ask': stamp('none'),
  };
  it('draws one line per member that takes settings, has reported and is targeted', () => {
    const desk = member(
      [
        report('deny', 'loaded', { digest: DIGEST }),
        report('allow', 'needs_approval', { digest: OTHER }),
      ],
      { machineId: A, name: 'desk' },
    );
    const laptop = member([
      report('deny', 'loaded', { digest: DIGEST }),
      report('allow', 'surprise', { digest: DIGEST }),
      report('env', 'loaded', { missing: ['EDITOR'] }),
    ]);
    const old = member([], { machineId: `m_${'c'.repeat(32)}`, name: 'old', settings: false });
    expect(readSettingsValues(fields).map((v) => v.list)).toEqual(['deny', 'allow', 'env']);
    const rows = fleetSettingsRows(fields, [desk, laptop, old], { deny: DIGEST, allow: DIGEST });
    expect(rows.map((r) => [r.list, r.lines.map((l) => [l.name, l.state, l.missing])])).toEqual([
      [
        'deny',
        [
          ['desk', 'loaded', undefined],
          ['laptop', 'loaded', undefined],
        ],
      ],
      [
        'allow',
        [
          ['desk', 'behind', undefined],
          ['laptop', 'invalid', undefined],
        ],
      ],
      ['env', [['laptop', 'env_missing', 1]]],
    ]);
  });
});
