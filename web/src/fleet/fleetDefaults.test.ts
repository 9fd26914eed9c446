import { describe, expect, it } from 'vitest';
import type { DaemonInfo } from '../core/hello';
import type { FieldStamp } from '../records/stamps';
import type { FleetWriteResult } from '../workspaces/fleetCarrier';
import {
  defaultWriteOutcome,
  defaultsMemberOf,
  filterMatrix,
  fleetDefaultsView,
  fleetMatrix,
  memberValue,
  ownLine,
  pageBlockedReason,
  settingValueWords,
  specFor,
  supportsUseFleetDefault,
  unknownCellLine,
  type DefaultsMember,
} from './fleetDefaults';

const NAMES: Record<string, string> = { a: 'A', b: 'B', c: 'C' };
const nameOf = (id: string) => NAMES[id] ?? id;
const stamp = (value: unknown): FieldStamp => ({
  value,
  updated_at: 1,
  machine_id: `m_${'1'.repeat(32)}`,
});
const HOUR = 3_600_000;
const NOW = 100 * HOUR;

function hello(scopes: string[], version = '0.700.0'): DaemonInfo {
  return {
    machineId: `m_${'2'.repeat(32)}`,
    scopes,
    build: { version },
    fleet: null,
  } as unknown as DaemonInfo;
}

function member(over: Partial<DefaultsMember> & { id: string }): DefaultsMember {
  return {
    name: nameOf(over.id),
    settings: {},
    source: {},
    thisComputer: false,
    ...over,
  };
}

describe('defaultWriteOutcome', () => {
  const cases: [string, FleetWriteResult[], ReturnType<typeof defaultWriteOutcome>][] = [
    [
      'saved on one and refused on another is saved with a notice',
      [
        { machineId: 'a', result: 'saved' },
        { machineId: 'b', result: 'refused', message: 'unknown setting "x"' },
      ],
      { ok: true, notice: 'B is behind: unknown setting "x"' },
    ],
    [
      'two refusals beside a save are joined',
      [
        { machineId: 'a', result: 'refused', message: 'one' },
        { machineId: 'b', result: 'saved' },
        { machineId: 'c', result: 'refused', message: 'two' },
      ],
      { ok: true, notice: 'A is behind: one. C is behind: two' },
    ],
    [
      'a save alone has no notice',
      [{ machineId: 'a', result: 'saved' }],
      { ok: true, notice: null },
    ],
    [
      'without a save the first refusal is the error',
      [
        { machineId: 'a', result: 'stale' },
        { machineId: 'b', result: 'refused', message: 'value too large' },
      ],
      { ok: false, error: 'value too large' },
    ],
    [
      'stale',
      [
        { machineId: 'a', result: 'stale' },
        { machineId: 'b', result: 'not_connected' },
      ],
      { ok: false, error: 'Another device changed this at the same moment. Try again.' },
    ],
    [
      'every answer lacks the scope',
      [
        { machineId: 'a', result: 'lacks_scope' },
        { machineId: 'b', result: 'lacks_scope' },
      ],
      {
        ok: false,
        error: 'Needs the machine scope on a machine of the fleet to change the defaults',
      },
    ],
    [
      'none reached',
      [
        { machineId: 'a', result: 'not_connected' },
        { machineId: 'b', result: 'too_old' },
      ],
      { ok: false, error: 'This device may not change the fleet on any connected machine.' },
    ],
  ];
  it.each(cases)('%s', (_name, results, expected) => {
    expect(defaultWriteOutcome(results, nameOf)).toEqual(expected);
  });
});

describe('memberValue and its words', () => {
  const cases: [string, string, Record<string, unknown> | undefined, unknown][] = [
    ['no max_panes reads the built-in 64', 'max_panes', {}, 64],
    ['the tree value wins', 'max_panes', { max_panes: 128 }, 128],
    ['no auto_settle reads off', 'auto_settle', {}, false],
    ['no cache_ttl reads auto', 'cache_ttl', {}, 'auto'],
    ['a cost switch reads true without a value', 'providers.claude.hide_cost_footer', {}, true],
    [
      'a cost switch reads false only for false',
      'providers.claude.hide_cost_footer',
      { providers: { claude: { hide_cost_footer: false } } },
      false,
    ],
    [
      'a plugin switch is unknown',
      'plugins.tasks.enabled',
      { 'plugins.tasks.enabled': true },
      undefined,
    ],
    ['a key with no built-in and no value is unknown', 'babysit', {}, undefined],
    ['before a tree nothing is known', 'max_panes', undefined, undefined],
  ];
  it.each(cases)('%s', (_name, key, settings, expected) => {
    expect(memberValue(key, settings)).toEqual(expected);
  });

  const words: [string, unknown, string | null][] = [
    ['auto_restart', true, 'On'],
    ['auto_restart', false, 'Off'],
    ['max_panes', 64, '64'],
    ['cache_ttl', '1h', '1 hour'],
    ['cache_ttl', '2h', null],
    ['provider_profiles', [{}], '1 profile'],
    ['worktree_disposable', ['a', 'b'], '2 folders'],
    ['settled_retention', { action: 'off' }, 'Off'],
    ['settled_retention', { action: 'archive', days: 1 }, 'Archive after 1 day'],
    ['settled_retention', { action: 'delete', days: 30 }, 'Permanently delete after 30 days'],
    ['babysit', { pr_interval_s: 60 }, null],
  ];
  it.each(words)('%s %j reads %j', (key, value, expected) => {
    expect(settingValueWords(key, value)).toBe(expected);
  });
});

describe('specFor', () => {
  const cases: [string, string, string, string][] = [
    ['max_panes', 'Pane limit', 'Panes', 'number'],
    ['cache_ttl', 'Prompt cache lifetime', 'Cache', 'select'],
    [
      'providers.codex.hide_cost_sidebar',
      'Hide cost in the sidebar (Codex)',
      'Providers',
      'switch',
    ],
    ['plugins.tasks.enabled', 'Plugin tasks is on', 'Plugins and tools', 'switch'],
    ['plugins.tasks.tools.run.policy', 'Plugin tasks: run policy', 'Plugins and tools', 'readonly'],
    ['claude_tools.servers.github', 'Claude server github', 'Plugins and tools', 'readonly'],
    ['something_new', 'something_new', 'Plugins and tools', 'readonly'],
  ];
  it.each(cases)('%s', (key, label, group, kind) => {
    const spec = specFor(key);
    expect([spec.label, spec.group, spec.editor.kind]).toEqual([label, group, kind]);
  });
});

describe('the view, the matrix and its filter', () => {
  const fields = {
    'default.max_panes': stamp(64),
    'default.auto_restart': stamp(true),
    'default.cache_ttl': stamp('none'),
    'member.x': stamp({ name: 'A' }),
  };
  const members = [
    member({
      id: 'b',
      settings: { max_panes: 128 },
      source: { max_panes: 'machine', auto_restart: 'fleet' },
    }),
    member({ id: 'a', thisComputer: true, source: { max_panes: 'fleet' } }),
    member({
      id: 'c',
      connected: false,
      lastConnectedAt: NOW - 2 * HOUR,
      settings: { auto_restart: false },
      source: { auto_restart: 'machine', max_panes: 'fleet' },
    }),
    member({ id: 'd', name: 'D', inFleet: false, settings: { max_panes: 32 } }),
    member({ id: 'e', name: 'E', settings: undefined, source: undefined }),
  ];

  it('lists live defaults grouped in page order with who keeps its own', () => {
    const view = fleetDefaultsView(fields, members);
    expect(view.groups.map((g) => [g.group, g.rows.map((r) => r.spec.key)])).toEqual([
      ['Sessions', ['auto_restart']],
      ['Panes', ['max_panes']],
    ]);
    expect([view.total, view.overridden]).toEqual([2, 2]);
    const [sessions, panes] = view.groups;
    expect(ownLine(panes!.rows[0]!)).toBe('B uses its own: 128');
    expect(ownLine(sessions!.rows[0]!)).toBe('C uses its own: Off');
  });

  it('orders columns and words every kind of cell', () => {
    const view = fleetDefaultsView(fields, members);
    const matrix = fleetMatrix(view, members, NOW);
    expect(matrix.columns.map((c) => c.name)).toEqual(['A', 'B', 'C', 'E', 'D']);
    const c = matrix.columns[2]!;
    expect(c.lines.map((l) => l.text)).toEqual(['not connected', 'last connected 2 hours ago']);
    expect(matrix.columns[4]!.lines.map((l) => l.text)).toEqual(['not in the fleet yet']);
    const cells = (key: string) =>
      matrix.groups
        .flatMap((g) => g.rows)
        .find((r) => r.row.spec.key === key)!
        .cells.map(
          (cell) =>
            `${cell.column.name}:${cell.kind}:${cell.words}${cell.stale ? ' (last known)' : ''}`,
        );
    expect(cells('max_panes')).toEqual([
      'A:follows:64',
      'B:own:128',
      'C:unknown:not known',
      'E:unknown:not known',
      'D:outside:32',
    ]);
    expect(cells('auto_restart')).toEqual([
      'A:follows:On',
      'B:follows:On',
      'C:own:Off (last known)',
      'E:unknown:not known',
      'D:outside:On',
    ]);
    expect(unknownCellLine(c)).toBe('C is not connected (last connected 2 hours ago)');
    expect(unknownCellLine(matrix.columns[3]!)).toBe('E does not report this');
  });

  it('the overridden filter with no overrides says so', () => {
    const following = [member({ id: 'a', thisComputer: true, source: { max_panes: 'fleet' } })];
    const matrix = fleetMatrix(fleetDefaultsView(fields, following), following, NOW);
    expect(filterMatrix(matrix.groups, 'overridden')).toEqual({
      groups: [],
      empty: 'No machine uses its own value.',
    });
    expect(filterMatrix(matrix.groups, 'all').groups).toHaveLength(2);
  });
});

describe('Use fleet default', () => {
  const row = { id: 'b', name: 'B' };
  const inSync = { state: 'in_sync' } as const;
  const send = () => Promise.resolve({});
  const live = { connected: true, settings: {}, sources: {}, useFleetDefault: send };
  const cases: [string, ReturnType<typeof defaultsMemberOf>['useBlocked']][] = [
    ['offered', null],
    ['not connected', 'B is not connected'],
    ['too old', 'update B to use this'],
    ['no scope', 'needs the machine scope on B to use the fleet default'],
  ];
  const input: Record<string, Parameters<typeof defaultsMemberOf>> = {
    offered: [row, inSync, hello(['view', 'machine']), live],
    'not connected': [row, inSync, hello(['view', 'machine']), { ...live, connected: false }],
    'too old': [row, inSync, hello(['view', 'machine'], '0.533.9'), live],
    'no scope': [row, inSync, hello(['view']), live],
  };
  it.each(cases)('%s', (name, blocked) => {
    const m = defaultsMemberOf(...input[name]!);
    expect(m.useBlocked).toBe(blocked);
    expect(m.useFleetDefault === undefined).toBe(blocked !== null);
  });

  it('a too-old state is outside and not offered', () => {
    const m = defaultsMemberOf(row, { state: 'too_old' }, hello(['machine']), live);
    expect([m.inFleet, m.tooOld, m.useBlocked]).toEqual([false, true, undefined]);
  });

  const versions: [string | undefined, boolean][] = [
    ['0.534.0', true],
    ['0.533.12', false],
    ['dev-build', true],
    [undefined, true],
  ];
  it.each(versions)('version %s takes it: %s', (version, ok) => {
    const h = { build: version === undefined ? undefined : { version } } as unknown as DaemonInfo;
    expect(supportsUseFleetDefault(h)).toBe(ok);
  });

  it('the page words its reasons', () => {
    expect(pageBlockedReason(hello(['machine']), false)).toBe(
      'Connect to this machine to use the fleet default.',
    );
    expect(pageBlockedReason(hello(['view']), true)).toBe(
      'Needs the machine scope on this machine.',
    );
    expect(pageBlockedReason(hello(['machine'], '0.500.0'), true)).toBe(
      "Update this machine's Tarvo to 0.534.0 or later to use the fleet default.",
    );
    expect(pageBlockedReason(hello(['machine']), true)).toBeNull();
  });
});
