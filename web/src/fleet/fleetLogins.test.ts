// @vitest-environment node
import {
  fleetLogins,
  fleetWideName,
  loginMachinesLabel,
  loginMachinesShortened,
  sameLogin,
  type FleetAccount,
} from './fleetLogins';

const HOUR = 3600;
const FIVE = 1_800_000_000;
const WEEK = FIVE + 3 * 24 * HOUR;

/** A Claude reading with the two windows resetting at the given times. */
const reading = (five: number, week: number, extra: Record<string, unknown> = {}) => ({
  windows: [
    { id: 'five_hour', used_pct: 20, resets_at: five, duration_mins: 300 },
    { id: 'seven_day', used_pct: 40, resets_at: week, duration_mins: 10_080 },
  ],
  ...extra,
});

const machine = (id: string, account: unknown, daemonId?: string): FleetAccount => ({
  machineId: id,
  name: id.toUpperCase(),
  accounts: account === undefined ? undefined : { claude: account },
  ...(daemonId !== undefined ? { daemonId } : {}),
});

describe('which readings are one login', () => {
  it.each([
    [
      'resets 90 s apart on the same plan',
      reading(FIVE, WEEK),
      reading(FIVE + 90, WEEK + 90),
      true,
    ],
    ['resets 150 s apart', reading(FIVE, WEEK), reading(FIVE + 150, WEEK + 150), false],
    [
      'only the weekly window in common',
      reading(FIVE, WEEK),
      { windows: [{ id: 'seven_day', used_pct: 1, resets_at: WEEK, duration_mins: 10_080 }] },
      false,
    ],
    [
      'different plans',
      reading(FIVE, WEEK, { plan: 'max' }),
      reading(FIVE, WEEK, { plan: 'pro' }),
      false,
    ],
    [
      'a plan on one and none on the other',
      reading(FIVE, WEEK, { plan: 'max' }),
      reading(FIVE, WEEK),
      false,
    ],
    [
      'the older two fields read as the same windows',
      { five_hour: { used_pct: 3, resets_at: FIVE }, seven_day: { used_pct: 9, resets_at: WEEK } },
      reading(FIVE + 30, WEEK - 30),
      true,
    ],
    [
      'the long windows differ',
      {
        windows: [
          { id: 'five_hour', used_pct: 1, resets_at: FIVE, duration_mins: 300 },
          { id: 'seven_day', used_pct: 1, resets_at: WEEK, duration_mins: 10_080 },
          { id: 'seven_day_opus', used_pct: 1, resets_at: WEEK + 5000, duration_mins: 20_000 },
        ],
      },
      reading(FIVE, WEEK),
      false,
    ],
  ])('%s', (_case, a, b, same) => {
    expect(sameLogin(a, b)).toBe(same);
    expect(sameLogin(b, a)).toBe(same);
  });
});

describe('the logins across the machines', () => {
  it('puts two machines on one login and a third apart, in the order of their first machine', () => {
    const groups = fleetLogins(
      [
        machine('a', reading(FIVE, WEEK, { observed_at: 100 }), 'm_a'),
        machine('c', reading(FIVE + 1800, WEEK + 1800), 'm_c'),
        machine('b', reading(FIVE + 90, WEEK + 90, { observed_at: 200 }), 'm_b'),
      ],
      'claude',
    );
    expect(groups.map((g) => [g.key, g.machines.map((m) => m.name)])).toEqual([
      ['claude|a', ['A', 'B']],
      ['claude|c', ['C']],
    ]);
    // The freshest reading of the login is drawn.
    expect(groups[0]!.account.observed_at).toBe(200);
    expect(groups[0]!.machines[1]).toEqual({ id: 'b', name: 'B', daemonId: 'm_b' });
  });

  it('starts a new group for a machine that matches one reading of a group but not all', () => {
    // A and B are 100 s apart, B and C too, A and C 200 s.
    const groups = fleetLogins(
      [
        machine('a', reading(FIVE, WEEK)),
        machine('b', reading(FIVE + 100, WEEK + 100)),
        machine('c', reading(FIVE + 200, WEEK + 200)),
      ],
      'claude',
    );
    expect(groups.map((g) => g.machines.map((m) => m.id))).toEqual([['a', 'b'], ['c']]);
  });

  it('draws the first machine when no reading gives a time, and leaves out readings without windows', () => {
    const first = reading(FIVE, WEEK);
    const groups = fleetLogins(
      [
        machine('a', first),
        machine('empty', { windows: [] }),
        machine('none', undefined),
        machine('b', reading(FIVE, WEEK)),
        { machineId: 'codex', name: 'Codex only', accounts: { codex: reading(FIVE, WEEK) } },
      ],
      'claude',
    );
    expect(groups).toHaveLength(1);
    expect(groups[0]!.account).toBe(first);
    expect(groups[0]!.machines.map((m) => m.id)).toEqual(['a', 'b']);
  });

  it('reads a time in milliseconds against one in seconds', () => {
    const groups = fleetLogins(
      [
        machine('a', reading(FIVE, WEEK, { observed_at: 1_700_000_500_000 })),
        machine('b', reading(FIVE, WEEK, { observed_at: 1_700_000_100 })),
      ],
      'claude',
    );
    expect(groups[0]!.account.observed_at).toBe(1_700_000_500_000);
  });
});

describe('the line over a login', () => {
  it.each([
    [['A'], undefined, 'on A', false],
    [['A', 'B'], undefined, 'on A, B', false],
    [['A', 'B', 'C', 'D', 'E'], undefined, 'on A, B and 3 more', true],
    [['A', 'B'], 'Home lab', 'on Home lab', true],
  ])('%j with fleet %s', (names, fleet, label, shortened) => {
    expect(loginMachinesLabel(names, fleet)).toBe(label);
    expect(loginMachinesShortened(names, fleet)).toBe(shortened);
  });
});

describe('the fleet name over the one login', () => {
  const a = machine('a', reading(FIVE, WEEK), 'm_a');
  const b = machine('b', reading(FIVE, WEEK), 'm_b');
  const c = machine('c', reading(FIVE, WEEK), 'm_c');
  const members = ['m_a', 'm_b', 'm_c'];
  it.each([
    ['every machine on the login and in the fleet', [a, b, c], 'Home lab', members, 'Home lab'],
    ['one machine outside the fleet', [a, b, c], 'Home lab', ['m_a', 'm_b'], undefined],
    ['a lone machine', [a], 'Home lab', members, undefined],
    [
      'a machine without a reading',
      [a, b, machine('d', undefined, 'm_d')],
      'Home lab',
      [...members, 'm_d'],
      undefined,
    ],
    ['no fleet name', [a, b], undefined, members, undefined],
    [
      'a machine whose hello is not at hand',
      [a, machine('b', reading(FIVE, WEEK))],
      'Home lab',
      members,
      undefined,
    ],
  ])('%s', (_case, fleet, name, ids, expected) => {
    expect(fleetWideName(fleetLogins(fleet, 'claude'), fleet, name, ids)).toBe(expected);
  });

  it('names no fleet over two logins', () => {
    const other = machine('c', reading(FIVE + 1800, WEEK + 1800), 'm_c');
    expect(
      fleetWideName(fleetLogins([a, b, other], 'claude'), [a, b, other], 'Home lab', members),
    ).toBe(undefined);
  });
});
