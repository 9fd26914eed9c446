// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { DaemonInfo } from '../core/hello';
import type { Workspace } from '../core/types/machineState';
import type { MachineResources } from '../machines/resources';
import {
  checksProject,
  NO_MEMBER_HERE,
  pickAuto,
  projectMembers,
  type AutoFleet,
  type AutoPickInput,
  type AutoSlice,
} from './autoPick';

const P = `p_${'1'.repeat(32)}`;
const Q = `p_${'2'.repeat(32)}`;
const ID = (c: string) => `m_${c.repeat(32)}`;

const ws = (id: string, project: string | null, extra: Partial<Workspace> = {}): Workspace => ({
  id,
  name: 'app',
  cwd: `/src/${id}`,
  tabs: [],
  ...(project !== null ? { project: { id: project } } : {}),
  ...extra,
});
const daemon = (version: string, machineId: string, scopes?: string[]): DaemonInfo => ({
  name: 'tarvod',
  protocol: 2,
  build: { version },
  machineId,
  ...(scopes ? { scopes } : {}),
});
const load = (load: number, cpus: number): MachineResources =>
  ({ cpus, load, mem_total: 8e9, mem_free: 4e9, gpus: [] }) as MachineResources;
const signedIn = { claude: { installed: true, signedIn: true } };

function fleet(over: {
  slices?: AutoSlice[];
  daemons?: Record<string, DaemonInfo | null>;
  resources?: Record<string, MachineResources>;
  clis?: AutoFleet['clis'];
}): AutoFleet {
  const daemons = over.daemons ?? { A: daemon('0.600.0', ID('a')), B: daemon('0.600.0', ID('b')) };
  return {
    slices: over.slices ?? [
      { machineId: 'A', workspaces: [ws('wa', P)], live: true },
      { machineId: 'B', workspaces: [ws('wq', Q), ws('wb', P)], live: true },
    ],
    daemonFor: (id) => daemons[id] ?? null,
    clis: over.clis ?? { A: signedIn, B: signedIn },
    resources: over.resources ?? { A: load(2, 4), B: load(1, 1) },
  };
}
const input = (over: Partial<AutoPickInput> = {}): AutoPickInput => ({
  project: P,
  vendor: 'claude',
  vendorLabel: 'Claude Code',
  workspaceName: 'app',
  reach: (id) => ({ A: ID('a'), B: ID('b') })[id] ?? null,
  here: 'A',
  ids: { A: ID('a'), B: ID('b') },
  nameOf: (id) => ({ A: 'desk', B: 'tower' })[id] ?? id,
  ...over,
});

describe('projectMembers', () => {
  it('takes the first workspace of the project on each machine, in slice order', () => {
    expect(projectMembers(fleet({}).slices, P).map((m) => [m.clientId, m.workspace.id])).toEqual([
      ['A', 'wa'],
      ['B', 'wb'],
    ]);
  });
});

describe('checksProject', () => {
  it.each([
    ['0.542.0', true],
    ['0.600.1', true],
    ['0.541.9', false],
    ['not a version', false],
  ])('%s: %s', (version, expected) => {
    expect(checksProject(daemon(version, ID('a')))).toBe(expected);
  });
});

describe('pickAuto', () => {
  it.each<[string, Parameters<typeof fleet>[0], Partial<AutoPickInput>, unknown]>([
    [
      'the least busy member, with its workspace and the id the claim names',
      {},
      {},
      {
        kind: 'picked',
        clientId: 'A',
        machineId: ID('a'),
        workspaceId: 'wa',
        name: 'desk',
        line: 'Tarvo picks: desk (Claude Code signed in, least busy)',
      },
    ],
    [
      "the agent's own machine when it is the only one this window reaches",
      { resources: { A: load(3, 1), B: load(0, 8) } },
      { reach: (id) => (id === 'A' ? ID('a') : null) },
      {
        kind: 'picked',
        clientId: 'A',
        workspaceId: 'wa',
        line: 'Tarvo picks: desk (Claude Code signed in)',
      },
    ],
    [
      'the pick shown last while nothing rules it out',
      {},
      { keep: 'B' },
      { kind: 'picked', clientId: 'B', workspaceId: 'wb' },
    ],
    [
      'a machine that reported nothing yet, named as unchecked',
      { clis: {}, resources: {} },
      { here: 'B' },
      { kind: 'picked', clientId: 'B', line: 'Tarvo picks: tower (not checked yet)' },
    ],
    [
      'no member below 0.542.0',
      { daemons: { A: daemon('0.541.0', ID('a')), B: daemon('0.500.0', ID('b')) } },
      {},
      { kind: 'none', reason: NO_MEMBER_HERE },
    ],
    [
      'no member without the agent scope',
      {
        daemons: {
          A: daemon('0.600.0', ID('a'), ['workspace']),
          B: daemon('0.600.0', ID('b'), ['view']),
        },
      },
      {},
      { kind: 'none', reason: NO_MEMBER_HERE },
    ],
    [
      'the CLI missing everywhere',
      { clis: { A: { claude: { installed: false } }, B: { claude: { installed: false } } } },
      {},
      { kind: 'none', reason: 'Claude Code is not installed on any machine that has app' },
    ],
  ])('%s', (_name, over, given, expected) => {
    expect(pickAuto(fleet(over), input(given))).toMatchObject(expected as object);
  });

  const pinnedTo = (machineId: string, bLive = true) => [
    { machineId: 'A', workspaces: [ws('wa', P, { fixed_machine: machineId })], live: true },
    { machineId: 'B', workspaces: [ws('wb', P, { fixed_machine: machineId })], live: bLive },
  ];

  it.each<[string, AutoSlice[], Record<string, DaemonInfo | null> | undefined, unknown]>([
    [
      'a pinned member is the only candidate',
      pinnedTo(ID('b')),
      undefined,
      { kind: 'picked', clientId: 'B' },
    ],
    [
      'a pinned machine offline',
      pinnedTo(ID('b'), false),
      undefined,
      { kind: 'none', reason: 'Sessions of app start on tower, which cannot take it here' },
    ],
    [
      'a pinned machine below 0.542.0',
      pinnedTo(ID('b')),
      { A: daemon('0.600.0', ID('a')), B: daemon('0.541.0', ID('b')) },
      { kind: 'none', reason: 'Sessions of app start on tower, which cannot take it here' },
    ],
    [
      'a machine pinned that no member answers to',
      pinnedTo(ID('c')),
      undefined,
      { kind: 'none', reason: 'Sessions of app start on a machine that is not connected' },
    ],
  ])('%s', (_name, slices, daemons, expected) => {
    expect(pickAuto(fleet({ slices, ...(daemons ? { daemons } : {}) }), input())).toMatchObject(
      expected as object,
    );
  });
});
