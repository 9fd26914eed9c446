import { describe, expect, it } from 'vitest';
import type { HostRow, MachineRow } from './hostRecords';
import {
  hasRoute,
  isReachable,
  knownMachinesOf,
  machineOptions,
  NO_REACH,
  offlineNote,
  resolveMachineName,
  routeChoices,
  routeHint,
  routeLabel,
  routeOf,
  routeValue,
  type HostRoute,
  type MachineReach,
} from './routes';
import { hostRow } from './testkit';

const reach: MachineReach = {
  machines: [
    { id: 'c-office', name: 'Office box' },
    { id: 'c-lab', name: 'Lab' },
    { id: 'c-office-2', name: 'Office again' },
  ],
  states: { 'c-office': 'connected', 'c-lab': 'connecting', 'c-office-2': 'connected' },
  ids: { 'c-office': 'm-office', 'c-lab': 'm-lab', 'c-office-2': 'm-office' },
  known: [
    { id: 'm-office', name: 'Office box' },
    { id: 'm-lab', name: 'Lab' },
  ],
};

const routes: MachineRow[] = [
  { machine_id: 'm-office', name: 'office', ssh_host: 'office-gw' },
  { machine_id: 'm-lab', name: 'lab', ssh_host: '' },
  { machine_id: 'm-far', name: 'far', ssh_host: 'far-gw' },
];

describe('knownMachinesOf', () => {
  it('keeps trusted, named machines, the first per id, in list order', () => {
    const machines = [
      { id: 'a', name: 'A' },
      { id: 'b', name: '' },
      { id: 'c', name: 'C' },
      { id: 'd', name: 'D' },
      { id: 'e', name: 'E' },
    ];
    expect(knownMachinesOf(machines, { a: 'm1', b: 'm2', c: 'm1', e: 'm3' })).toEqual([
      { id: 'm1', name: 'A' },
      { id: 'm3', name: 'E' },
    ]);
  });
});

describe('resolveMachineName', () => {
  it.each([
    ['m-office', 'kept', 'Office box'],
    ['m-far', 'kept', 'far'],
    ['m-gone', 'kept', 'kept'],
    ['m-gone', '', 'm-gone'],
  ])('%s (stored %j) is named %j', (id, stored, name) => {
    expect(resolveMachineName(id, { known: reach.known, routes, stored })).toBe(name);
  });
});

describe('isReachable', () => {
  it.each([
    ['', false],
    ['m-office', true],
    ['m-lab', false],
    ['m-far', false],
  ])('%j: %s', (id, reachable) => {
    expect(isReachable(id, reach)).toBe(reachable);
  });
});

describe('routeOf', () => {
  const vault = { machineId: 'm-here', machines: routes };
  it.each<[string, Partial<HostRow>, HostRoute]>([
    ['no local_to', {}, { state: 'none', machine: '', sshHost: null }],
    [
      'this daemon',
      { local_to: 'm-here', local_to_name: 'Desk' },
      { state: 'here', machine: 'Desk', sshHost: null },
    ],
    [
      'a connected machine',
      { local_to: 'm-office' },
      { state: 'reachable', machine: 'Office box', sshHost: 'office-gw' },
    ],
    [
      'a connecting machine',
      { local_to: 'm-lab' },
      { state: 'offline', machine: 'Lab', sshHost: null },
    ],
    [
      'a never-met machine',
      { local_to: 'm-gone', local_to_name: 'attic' },
      { state: 'offline', machine: 'attic', sshHost: null },
    ],
  ])('%s', (_label, host, route) => {
    expect(routeOf(host, vault, reach)).toEqual(route);
  });

  it('reads every other machine as offline without reach', () => {
    expect(routeOf({ local_to: 'm-office' }, vault, NO_REACH).state).toBe('offline');
  });
});

describe('route words', () => {
  const r = (state: HostRoute['state'], sshHost: string | null): HostRoute => ({
    state,
    machine: 'office',
    sshHost,
  });
  it.each<[HostRoute, boolean, string | null, string | null, string]>([
    [r('none', null), false, null, null, ''],
    [r('here', null), false, null, 'office (this machine)', ''],
    [r('reachable', 'gw'), true, 'Local to office, reached through gw', 'office, through gw', ''],
    [r('reachable', null), false, 'Local to office, no route set', 'office, no route set', ''],
    [
      r('offline', 'gw'),
      true,
      'Local to office, which is not reachable now',
      'office, through gw',
      'Local to office, which is not reachable now. Connect goes through gw, so it will most likely fail until office is back.',
    ],
    [
      r('offline', null),
      false,
      'Local to office, which is not reachable now',
      'office, no route set',
      'Local to office, which is not reachable now.',
    ],
  ])('%j', (route, routed, label, value, note) => {
    expect(hasRoute(route)).toBe(routed);
    expect(routeLabel(route)).toBe(label);
    expect(routeValue(route)).toBe(value);
    expect(offlineNote(route)).toBe(note);
  });

  it.each<[MachineRow | null, string]>([
    [
      routes[0] ?? null,
      "On office it connects directly. Other machines jump through office's SSH host, office-gw.",
    ],
    [null, "Other machines can't reach office yet."],
  ])('routeHint %#', (route, text) => {
    expect(routeHint('office', route)).toBe(text);
  });
});

describe('machineOptions', () => {
  it('lists this daemon first and once, then known, routed and stored machines', () => {
    const ctx = { thisMachineId: 'm-office', known: reach.known, routes };
    expect(machineOptions(ctx, { local_to: 'm-attic', local_to_name: 'attic' })).toEqual([
      { id: 'm-office', label: 'Office box (this machine)' },
      { id: 'm-lab', label: 'Lab' },
      { id: 'm-far', label: 'far' },
      { id: 'm-attic', label: 'attic' },
    ]);
  });

  it('names an otherwise unnamed daemon "This machine" and skips an empty stored id', () => {
    const ctx = { thisMachineId: 'm-new', known: [], routes: [] };
    expect(machineOptions(ctx, { local_to: '', local_to_name: '' })).toEqual([
      { id: 'm-new', label: 'This machine (this machine)' },
    ]);
  });
});

describe('routeChoices', () => {
  const host = (name: string, source: HostRow['source'], local_to?: string): HostRow =>
    hostRow(name, source, local_to ? { local_to } : {});
  it('omits every host local to that machine and every non-personal host', () => {
    const routeHosts = [
      host('gw', 'vault'),
      host('inside', 'vault', 'm-office'),
      host('elsewhere', 'vault', 'm-lab'),
      host('team', 'shared'),
      host('cfg', 'ssh_config'),
    ];
    expect(routeChoices({ routeHosts }, 'm-office').map((h) => h.name)).toEqual([
      'gw',
      'elsewhere',
    ]);
  });
});
