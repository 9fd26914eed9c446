// @vitest-environment node
import type { DaemonInfo } from '../core/hello';
import type { MachineState } from '../core/types/machineState';
import { fleetAccountsOf } from './appLimits';

const machines = [
  { id: 'a', name: 'A' },
  { id: 'b', name: 'B' },
  { id: 'c', name: 'C' },
];
const account = (id: string) => ({ claude: { windows: [{ id, used_pct: 1, resets_at: 9 }] } });
const state = (id: string): MachineState => ({ workspaces: [], account: account(id) });
const hello = (machineId: string): DaemonInfo => ({
  name: 'tarvod',
  protocol: 1,
  build: null,
  machineId,
});

describe('the account maps the fleet logins group', () => {
  it.each([
    [
      'every machine connected and trusted, the drawn one first',
      'b',
      ['a', 'b', 'c'],
      [
        ['b', 'B', 'm_b'],
        ['a', 'A', 'm_a'],
        ['c', 'C', 'm_c'],
      ],
    ],
    [
      'another machine not connected or not confirmed is left out; the active one never is',
      'a',
      ['c'],
      [
        ['a', 'A', 'm_a'],
        ['c', 'C', 'm_c'],
      ],
    ],
  ])('%s', (_case, drawnId, connected, expected) => {
    const out = fleetAccountsOf({
      drawnId,
      activeId: 'a',
      machines,
      stateOf: (id) => state(id),
      connected: (id) => connected.includes(id),
      helloOf: (id) => (connected.includes(id) || id === 'a' ? hello(`m_${id}`) : null),
    });
    expect(out.map((m) => [m.machineId, m.name, m.daemonId])).toEqual(expected);
    expect(out.find((m) => m.machineId === 'c')?.accounts).toEqual(account('c'));
  });

  it('keeps a machine without an account block, and one without a hello, without a member id', () => {
    const out = fleetAccountsOf({
      drawnId: 'a',
      activeId: 'a',
      machines: machines.slice(0, 2),
      stateOf: (id) => (id === 'a' ? { workspaces: [] } : state(id)),
      connected: () => true,
      helloOf: (id) => (id === 'a' ? null : hello('m_b')),
    });
    expect(out).toEqual([
      { machineId: 'a', name: 'A', accounts: undefined },
      { machineId: 'b', name: 'B', accounts: account('b'), daemonId: 'm_b' },
    ]);
  });
});
