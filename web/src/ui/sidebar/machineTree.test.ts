import { describe, expect, it } from 'vitest';
import type { Workspace } from '../../core/types/machineState';
import {
  admittedIds,
  droppedLine,
  groupProjects,
  keepUnchangedSlices,
  leadIndex,
  machineSlices,
  quietLine,
  quietMachines,
  reachOf,
  refOn,
  sameSession,
  spanningKeys,
  startupLabel,
  startupProgress,
  tabAt,
  type MachineMeta,
  type MachineSlice,
  type TreeInput,
} from './machineTree';

const ID = (c: string) => `m_${c.repeat(32)}`;
const P = `p_${'7'.repeat(32)}`;
const ws = (id: string, name: string, extra: Partial<Workspace> = {}): Workspace => ({
  id,
  name,
  cwd: `/${id}`,
  tabs: [],
  ...extra,
});
const live: MachineMeta = { conn: 'connected', lastConnectedAt: 1 };

function input(over: Partial<TreeInput> = {}): TreeInput {
  return {
    machines: [
      { id: 'local', name: 'Local' },
      { id: 'b', name: 'Box' },
      { id: 'c', name: 'Cube' },
    ],
    trees: { local: [ws('w1', 'one')], b: [ws('w2', 'two')], c: [ws('w3', 'three')] },
    meta: {
      local: live,
      b: { ...live, treeMachineId: ID('b') },
      c: { ...live, treeMachineId: ID('c') },
    },
    confirmedIds: { local: ID('a'), b: ID('b'), c: ID('c') },
    facadeId: 'local',
    ...over,
  };
}

const slice = (
  machineId: string,
  workspaces: Workspace[],
  reach: MachineSlice['reach'] = 'live',
) => ({
  machineId,
  machineName: machineId.toUpperCase(),
  reach,
  lastConnectedAt: 1,
  workspaces,
});

describe('admission and slices', () => {
  it.each([
    ['every confirmed machine under its own tree', {}, ['local', 'b', 'c']],
    [
      'two machines claiming one id: the first listed',
      { confirmedIds: { local: ID('a'), b: ID('b'), c: ID('b') } },
      ['local', 'b'],
    ],
    [
      'a machine claiming the facade id',
      { confirmedIds: { local: ID('a'), b: ID('a'), c: ID('c') } },
      ['local', 'c'],
    ],
    [
      'a tree from another daemon',
      {
        meta: {
          local: live,
          b: { ...live, treeMachineId: ID('d') },
          c: { ...live, treeMachineId: ID('c') },
        },
      },
      ['local', 'c'],
    ],
    ['no confirmed id', { confirmedIds: { local: ID('a'), c: ID('c') } }, ['local', 'c']],
  ])('%s', (_, over, ids) => {
    const i = input(over as Partial<TreeInput>);
    expect(admittedIds(i)).toEqual(ids);
    const shown = machineSlices(i)
      .filter((s) => s.workspaces.length > 0)
      .map((s) => s.machineId);
    expect(shown).toEqual(ids);
  });

  it.each([
    ['connected', null, false, 'live'],
    ['reconnecting', 5, true, 'dropped'],
    ['connecting', null, false, 'pending'],
    ['connecting', null, true, 'never'],
    ['disconnected', null, false, 'never'],
  ] as const)('%s, last %s, failed %s reads %s', (conn, last, failed, reach) => {
    expect(reachOf(conn, last, failed)).toBe(reach);
  });

  it('drops the system workspace, dims a facade holding rows, and counts the start', () => {
    const slices = machineSlices(
      input({
        machines: [
          { id: 'b', name: 'Box' },
          { id: 'local', name: 'Local' },
        ],
        trees: { local: [ws('w1', 'one'), ws('sys', 'Machine tasks', { system: true })], b: [] },
        meta: {
          local: { conn: 'disconnected', lastConnectedAt: null },
          b: { conn: 'connecting', lastConnectedAt: null },
        },
      }),
    );
    expect(slices.map((s) => [s.machineId, s.reach, s.workspaces.map((w) => w.id)])).toEqual([
      ['local', 'dropped', ['w1']],
      ['b', 'pending', []],
    ]);
    const progress = startupProgress(slices);
    expect(progress).toEqual({ total: 2, settled: 1 });
    expect(startupLabel(progress ?? { total: 0, settled: 0 })).toBe(
      'Loading workspaces · 1 of 2 machines',
    );
    expect(startupLabel({ total: 1, settled: 0 })).toBe('Loading workspaces');
    expect(quietMachines([slice('x', [], 'never'), slice('y', [])])).toEqual(['X']);
    expect(droppedLine(0, 3 * 60_000)).toBe('last connected 3 minutes ago');
  });
});

describe('grouping into projects', () => {
  const shape = (slices: MachineSlice[]) =>
    groupProjects(slices).map((g) => [
      g.name,
      g.members.map(
        (m) => `${m.machineId}:${m.workspace.id}${m.chip !== undefined ? `[${m.chip}]` : ''}`,
      ),
    ]);

  it.each([
    [
      '"default" on two machines is one project',
      [slice('a', [ws('1', 'default')]), slice('b', [ws('2', 'default')])],
      [['default', ['a:1[A]', 'b:2[B]']]],
    ],
    [
      '"default" twice on one machine stays two',
      [slice('a', [ws('1', 'default'), ws('2', 'default')])],
      [
        ['default', ['a:1']],
        ['default', ['a:2']],
      ],
    ],
    [
      'one origin twice on a machine: the second alone',
      [
        slice('a', [
          ws('1', 'app', { origin: 'github.com/x/app ' }),
          ws('2', 'app-2', { origin: 'GitHub.com/x/app' }),
        ]),
      ],
      [
        ['app', ['a:1']],
        ['app-2', ['a:2']],
      ],
    ],
    [
      'a project id joins names that differ, named by the origin',
      [
        slice('a', [ws('1', 'api', { project: { id: P }, origin: 'git.test/acme/server' })]),
        slice('b', [ws('2', 'server-copy', { project: { id: P } })]),
      ],
      [['server', ['a:1[A]', 'b:2[B]']]],
    ],
    [
      'numbers and Swedish letters sort as people read them',
      [slice('a', [ws('1', 'Project 10'), ws('2', 'Åsa'), ws('3', 'project 2'), ws('4', 'Zeta')])],
      [
        ['project 2', ['a:3']],
        ['Project 10', ['a:1']],
        ['Zeta', ['a:4']],
        ['Åsa', ['a:2']],
      ],
    ],
    [
      'no chip with one machine, even dropped',
      [slice('a', [ws('1', 'x')], 'dropped')],
      [['x', ['a:1']]],
    ],
    [
      'an offline machine is named on its own rows',
      [slice('a', [ws('1', 'x')]), slice('b', [ws('2', 'y')], 'dropped')],
      [
        ['x', ['a:1']],
        ['y', ['b:2[B]']],
      ],
    ],
  ])('%s', (_, slices, groups) => {
    expect(shape(slices as MachineSlice[])).toEqual(groups);
  });

  it('keys, origins, spanning keys and the lead member', () => {
    const groups = groupProjects([
      slice('a', [ws('1', 'app', { origin: 'x/app' }), ws('2', 'solo')]),
      slice('b', [ws('3', 'app', { origin: 'x/app' })], 'dropped'),
    ]);
    const app = groups.find((g) => g.name === 'app');
    expect(app?.key).toBe('["origin","x/app"]');
    expect(app?.byOrigin).toBe(true);
    expect(groups.find((g) => g.name === 'solo')?.byOrigin).toBe(false);
    expect([...spanningKeys(groups)]).toEqual(['["a","1"]', '["b","3"]']);
    expect(leadIndex(app?.members ?? [], () => true)).toBe(0);
    expect(leadIndex(app?.members ?? [], (m) => m.machineId === 'b')).toBe(-1);
  });
});

describe('groups of machines that did not change', () => {
  const app = ws('1', 'app', { origin: 'x/app' });
  const solo = ws('2', 'solo');
  const boxApp = ws('3', 'app', { origin: 'x/app' });
  const base = [slice('a', [app, solo]), slice('b', [boxApp])];
  /** Groups made from new objects, so that nothing is kept. */
  const afresh = (slices: MachineSlice[]) => groupProjects(structuredClone(slices));

  it.each<[string, MachineSlice[], Record<string, boolean>]>([
    ['the same slices', base, { app: true, solo: true }],
    [
      'one workspace of a group changed',
      [slice('a', [app, ws('2', 'solo', { tabs: [{ id: 't', name: 't', panes: [] }] })]), base[1]!],
      { app: true, solo: false },
    ],
    ['a member dropped', [base[0]!, slice('b', [boxApp], 'dropped')], { app: false, solo: true }],
    [
      'a workspace renamed, so the order is made again',
      [slice('a', [app, ws('2', 'aaa')]), base[1]!],
      { app: true, aaa: false },
    ],
  ])('%s', (_, next, kept) => {
    const before = groupProjects(base);
    const after = groupProjects(next);
    const expected = afresh(next);
    expect(after).toEqual(expected);
    expect(Object.fromEntries(after.map((g) => [g.name, before.includes(g)]))).toEqual(kept);
  });

  it('keeps the sorted order only while names and keys stay', () => {
    groupProjects(base);
    const renamed = groupProjects([slice('a', [app, ws('2', 'aardvark')]), base[1]!]);
    expect(renamed.map((g) => g.name)).toEqual(['aardvark', 'app']);
    expect(groupProjects(base).map((g) => g.name)).toEqual(['app', 'solo']);
  });
});

describe('lookups keep ids next to their machine', () => {
  const ws = (id: string, tabs: string[]): Workspace => ({
    id,
    name: id,
    cwd: '/',
    tabs: tabs.map((t) => ({ id: t, name: t, panes: [] })),
  });
  const slice = (machineId: string, workspaces: Workspace[]): MachineSlice => ({
    machineId,
    machineName: machineId,
    reach: 'live',
    lastConnectedAt: null,
    workspaces,
  });
  // Both daemons handed out tab "t1", in different workspaces.
  const slices = [slice('m1', [ws('w1', ['t1'])]), slice('m2', [ws('w9', ['t0', 't1'])])];

  it.each([
    ['m1', 't1', { machineId: 'm1', workspaceId: 'w1', tabId: 't1' }],
    ['m2', 't1', { machineId: 'm2', workspaceId: 'w9', tabId: 't1' }],
    ['m1', 't0', null],
    ['m3', 't1', null],
    ['m1', undefined, null],
  ])('refOn %s %s', (machineId, tabId, ref) => {
    expect(refOn(slices, machineId, tabId)).toEqual(ref);
  });

  it('tabAt reads only the reference machine, and sameSession needs every part', () => {
    expect(tabAt(slices, { machineId: 'm1', workspaceId: 'w9', tabId: 't1' })).toBeNull();
    expect(tabAt(slices, { machineId: 'm2', workspaceId: 'w9', tabId: 't1' })?.id).toBe('t1');
    const a = { machineId: 'm1', workspaceId: 'w1', tabId: 't1' };
    expect(sameSession(a, { ...a })).toBe(true);
    expect(sameSession(a, { ...a, machineId: 'm2' })).toBe(false);
    expect(sameSession(a, null)).toBe(false);
    expect(quietLine('office')).toBe('office is not connected; its sessions show when it is.');
  });
});

describe('slices kept from one drawing to the next', () => {
  // One tree of every machine, whose workspaces each frame below shares where it keeps them.
  const base = input();
  const { trees } = base;
  const next = (over: Partial<TreeInput>) => machineSlices({ ...base, ...over });
  const before = machineSlices(base);

  it('keeps every slice, and the list, when a frame changed nothing', () => {
    expect(keepUnchangedSlices(before, next({ trees: { ...trees } }))).toBe(before);
  });

  it.each<[string, Partial<TreeInput>, string[]]>([
    ['a workspace of one machine', { trees: { ...trees, b: [ws('w2', 'renamed')] } }, ['b']],
    [
      'the reach of one machine',
      { meta: { ...base.meta, c: { ...base.meta.c!, conn: 'disconnected' } } },
      ['c'],
    ],
    [
      'a workspace added to the first',
      { trees: { ...trees, local: [...trees.local!, ws('w4', 'four')] } },
      ['local'],
    ],
  ])('after %s, only that machine has a new slice', (_, over, changed) => {
    const after = keepUnchangedSlices(before, next(over));
    expect(after).not.toBe(before);
    expect(after.filter((slice, i) => slice !== before[i]).map((s) => s.machineId)).toEqual(
      changed,
    );
  });

  it('keeps a machine by its id when the list order changes', () => {
    const [first, second, third] = machineSlices(base);
    const after = keepUnchangedSlices(
      before,
      [first!, third!, second!].map((s) => ({ ...s })),
    );
    expect(after.map((s) => before.indexOf(s))).toEqual([0, 2, 1]);
  });
});
