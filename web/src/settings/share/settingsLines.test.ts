// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { FleetCapabilityEntry } from '../../fleet/fleetCaps';
import type { FieldStamp } from '../../records/stamps';
import {
  machineSettingsRows,
  memberLinePhrase,
  memberLineTone,
  settingsStateWords,
} from './settingsLines';
import type { SettingsMemberLine } from './sharedSettings';

const A = `m_${'a'.repeat(32)}`;
const DIGEST = 'd'.repeat(64);
const OTHER = 'e'.repeat(64);
const stamp = (value: unknown): FieldStamp => ({ value, updated_at: 5, machine_id: A });

const report = (list: string, state: string, over: Partial<FleetCapabilityEntry> = {}) =>
  ({
    key: `cap.settings.${list}`,
    name: list,
    kind: 'settings',
    state,
    ...over,
  }) as FleetCapabilityEntry;

const fields = {
  'cap.settings.deny': stamp({ rules: ['Read(.env)', 'Bash(rm -rf *)'], machines: 'all' }),
  'cap.settings.allow': stamp({ rules: ['Bash(git status)'], machines: 'all' }),
  'cap.settings.env': stamp({ names: ['EDITOR', 'HTTP_PROXY', 'LANG'], machines: 'all' }),
};

const rowOf = (
  entry: FleetCapabilityEntry,
  digest: string | null = DIGEST,
  f: Record<string, FieldStamp> = fields,
) => {
  const rows = machineSettingsRows([entry], f, { deny: digest, ask: digest, allow: digest }, 'B');
  return rows[0];
};

describe('the lines of a machine page', () => {
  it.each([
    [
      'a deny list that applies',
      report('deny', 'loaded', { digest: DIGEST }),
      'Deny rules · 2 · applies',
      'ok',
      null,
    ],
    [
      'a deny list about other rules',
      report('deny', 'loaded', { digest: OTHER }),
      'Deny rules · 2 · waiting for B to report',
      'muted',
      null,
    ],
    [
      "an allow list waiting for the record's rules",
      report('allow', 'needs_approval', { digest: DIGEST }),
      'Allow rules · 1 · waits for approval',
      'warn',
      'offer',
    ],
    [
      'an allow list report of other rules: stale, no Approve',
      report('allow', 'needs_approval', { digest: OTHER }),
      'Allow rules · 1 · waits for approval',
      'warn',
      'stale',
    ],
    [
      'a declined allow list',
      report('allow', 'declined', { digest: DIGEST }),
      'Allow rules · 1 · declined',
      'muted',
      null,
    ],
    [
      'a state without words',
      report('allow', 'surprise', { digest: DIGEST }),
      'Allow rules · 1 · cannot be used on this machine',
      'warn',
      null,
    ],
  ])('%s', (_what, entry, line, tone, approve) => {
    const row = rowOf(entry);
    expect([row?.line, row?.tone, row?.approve]).toEqual([line, tone, approve]);
  });

  it('keeps Approve shown but not current while the digest is not computed', () => {
    const row = rowOf(report('allow', 'needs_approval', { digest: DIGEST }), null);
    expect([row?.approve, row?.current]).toEqual(['offer', false]);
  });

  it('calls a waiting allow list stale when the record holds no list, counting the report', () => {
    const row = rowOf(report('allow', 'needs_approval', { digest: DIGEST, rules: 4 }), DIGEST, {});
    expect([row?.line, row?.approve, row?.rules]).toEqual([
      'Allow rules · 4 · waits for approval',
      'stale',
      [],
    ]);
  });

  it('offers Undo only for a current declined allow list', () => {
    expect(rowOf(report('allow', 'declined', { digest: DIGEST }))?.undo).toBe(true);
    expect(rowOf(report('allow', 'declined', { digest: OTHER }))?.undo).toBe(false);
    expect(rowOf(report('deny', 'declined', { digest: DIGEST }))?.undo).toBe(false);
  });

  it('draws rows in the order deny, ask, allow, env and none for a list not for it', () => {
    const rows = machineSettingsRows(
      [
        report('env', 'loaded', { missing: [], stored: [] }),
        report('allow', 'needs_approval', { digest: DIGEST }),
        report('ask', 'not_targeted'),
        report('deny', 'loaded', { digest: DIGEST }),
      ],
      fields,
      { deny: DIGEST, allow: DIGEST },
      'B',
    );
    expect(rows.map((r) => r.list)).toEqual(['deny', 'allow', 'env']);
    expect(machineSettingsRows([report('ask', 'not_targeted')], fields, {}, 'B')).toEqual([]);
  });

  it('names env values only from a loaded report; a name in neither list is set elsewhere', () => {
    const loaded = rowOf(report('env', 'loaded', { missing: ['EDITOR'], stored: ['HTTP_PROXY'] }));
    expect(loaded?.line).toBe('Environment names · 3');
    expect(loaded?.names).toEqual([
      { name: 'EDITOR', state: 'missing' },
      { name: 'HTTP_PROXY', state: 'stored' },
      { name: 'LANG', state: 'elsewhere' },
    ]);
    const invalid = rowOf(report('env', 'invalid', { missing: ['EDITOR'] }));
    expect([invalid?.line, invalid?.names]).toEqual([
      'Environment names · 3 · cannot be used on this machine',
      [],
    ]);
    // Without the record's list, the names the machine reported, sorted.
    const reported = rowOf(report('env', 'loaded', { missing: ['b'], stored: ['a'] }), DIGEST, {});
    expect(reported?.names.map((n) => n.name)).toEqual(['a', 'b']);
  });
});

describe('the lines of Settings > Machines', () => {
  const line = (state: SettingsMemberLine['state'], missing?: number): SettingsMemberLine => ({
    machineId: A,
    name: 'desk',
    state,
    missing,
  });
  it.each([
    [line('loaded'), 'applies', 'ok'],
    [line('needs_approval'), 'waits for approval', 'warn'],
    [line('declined'), 'declined', 'muted'],
    [line('invalid'), 'cannot be used on this machine', 'warn'],
    [line('env_set'), 'set', 'ok'],
    [line('env_missing', 2), '2 not set', 'warn'],
    [line('behind'), 'not caught up', 'muted'],
  ])('%o reads %s', (l, phrase, tone) => {
    expect([memberLinePhrase(l), memberLineTone(l)]).toEqual([phrase, tone]);
  });

  it('has no words of its own for an unknown state', () => {
    expect(settingsStateWords('constructor')).toBe('cannot be used on this machine');
  });
});
