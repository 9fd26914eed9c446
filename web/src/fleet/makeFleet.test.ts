import { describe, expect, it } from 'vitest';
import { ControlError } from '../core/controlError';
import type { DaemonInfo } from '../core/hello';
import type { ControlRequester } from '../core/types/connection';
import type { MemberDevice } from '../workspaces/fleetApprovals';
import {
  defaultFleetName,
  defaultPicks,
  deviceDrift,
  deviceLine,
  devicePlan,
  fleetDefaultValue,
  fleetName,
  joinStatus,
  keepsOwnLines,
  MIGRATED_SETTINGS,
  migrationDone,
  migrationPlan,
  offerShown,
  overrideNow,
  reviewChanges,
  joinReview,
  runMigration,
  settingsChanged,
  settingsPlan,
  type JoinCandidate,
  type MachineDeviceList,
  type MigrationMember,
  type MigrationPlan,
  type MigrationProgress,
} from './makeFleet';
import { FAKE_FLEET as FLEET, requester, type FakeDaemon } from './makeFleetTestKit';

const A = `m_${'a'.repeat(32)}`;
const B = `m_${'b'.repeat(32)}`;
const C = `m_${'c'.repeat(32)}`;
const KEY = `sha256:${'1'.repeat(64)}`;
const KEY2 = `sha256:${'2'.repeat(64)}`;

const hello = (machineId: string, extra: Partial<DaemonInfo> = {}): DaemonInfo => ({
  name: 'tarvod',
  protocol: 2,
  build: { version: '0.729.0' },
  fleet: null,
  machineId,
  scopes: ['view', 'terminal', 'agent', 'workspace', 'machine'],
  ...extra,
});

const candidate = (
  name: string,
  machineId: string,
  settings: Record<string, unknown> = {},
  extra: Partial<JoinCandidate> = {},
): JoinCandidate => ({
  machineId: `client-${name}`,
  name,
  hello: hello(machineId),
  settings,
  inFleet: false,
  lastConnectedAt: null,
  ...extra,
});

const device = (
  name: string,
  key: string | undefined,
  scopes: string[],
  extra: Partial<MemberDevice> = {},
): MemberDevice => ({
  name,
  ...(key === undefined ? {} : { enroll_key: key }),
  revoked: false,
  paired_at: '2026-01-01T00:00:00Z',
  scopes,
  peer: false,
  ...extra,
});

describe('fleet names', () => {
  it.each([
    ['  Home  ', 'Home'],
    ['x'.repeat(64), 'x'.repeat(64)],
    ['é'.repeat(64), 'é'.repeat(64)],
    ['x'.repeat(65), null],
    ['', null],
    ['   ', null],
    ['Home\u200E', null],
    ['Ho\u0007me', null],
  ])('%j reads %j', (raw, name) => {
    expect(fleetName(raw)).toBe(name);
  });

  it.each([
    ['Anna’s laptop', "Anna’s laptop's machines"],
    [null, 'My machines'],
    ['x'.repeat(60), 'My machines'],
  ])('starts from %j as %j', (device, name) => {
    expect(defaultFleetName(device)).toBe(name);
  });
});

describe('who joins', () => {
  it.each<[string, Partial<JoinCandidate>, string | null]>([
    ['joins', {}, null],
    ['not connected', { hello: null }, 'B is not connected'],
    ['in a fleet', { inFleet: true }, 'B is already in a fleet'],
    [
      'too old',
      { hello: hello(B, { build: { version: '0.500.0' } }) },
      'update B to join the fleet',
    ],
    ['no machine id', { hello: hello(B, { machineId: undefined }) }, 'update B to join the fleet'],
    [
      'no machine scope',
      { hello: hello(B, { scopes: ['view'] }) },
      'needs the machine scope on B to join',
    ],
  ])('%s', (_what, extra, line) => {
    const status = joinStatus(candidate('B', B, {}, extra));
    expect(status.joins ? null : status.line).toBe(line);
  });

  it('offers with two joining and none in a fleet', () => {
    const a = candidate('A', A);
    const b = candidate('B', B);
    expect(offerShown([a, b])).toBe(true);
    expect(offerShown([a, { ...b, hello: null }])).toBe(false);
    expect(offerShown([a, b, candidate('C', C, {}, { inFleet: true })])).toBe(false);
  });
});

describe('the settings plan', () => {
  it('makes same settings defaults and asks where they differ, starting on the creator', () => {
    const a = candidate('A', A, { max_panes: 64, cache_ttl: '1h' });
    const b = candidate('B', B, { max_panes: 128, cache_ttl: '1h' });
    const c = candidate('C', C, { max_panes: 128 });
    const plan = settingsPlan([b, a, c]);
    expect(plan.same.map((s) => s.key)).toEqual(
      MIGRATED_SETTINGS.map((s) => s.key).filter((k) => k !== 'max_panes' && k !== 'cache_ttl'),
    );
    expect(plan.differ).toEqual([
      {
        key: 'max_panes',
        label: 'Pane limit',
        options: [
          { value: 128, words: '128', machines: ['B', 'C'], machineIds: ['client-B', 'client-C'] },
          { value: 64, words: '64', machines: ['A'], machineIds: ['client-A'] },
        ],
      },
      {
        key: 'cache_ttl',
        label: 'Prompt cache lifetime',
        options: [
          {
            value: '1h',
            words: '1 hour',
            machines: ['B', 'A'],
            machineIds: ['client-B', 'client-A'],
          },
          { value: 'auto', words: 'Automatic', machines: ['C'], machineIds: ['client-C'] },
        ],
      },
    ]);
    expect(defaultPicks(plan, 'client-A')).toEqual({ max_panes: 1, cache_ttl: 0 });
    expect(defaultPicks(plan, 'client-X')).toEqual({ max_panes: 0, cache_ttl: 0 });
    expect(keepsOwnLines(plan.differ[0]!, 1)).toEqual([
      'B keeps 128 as its own value',
      'C keeps 128 as its own value',
    ]);
  });

  it.each<[string, Record<string, unknown>, unknown, string]>([
    ['settled_retention', {}, { action: 'off' }, 'Off'],
    [
      'settled_retention',
      { settled_retention: { action: 'archive', days: 30 } },
      { action: 'archive', days: 30 },
      'Archive after 30 days',
    ],
    [
      'settled_retention',
      { settled_retention: { action: 'delete', days: 9 } },
      { action: 'delete', days: 9, delete_unsupported: 'keep' },
      'Delete after 9 days',
    ],
    [
      'babysit',
      {},
      {
        pr_interval_s: 180,
        backoff_max_s: 1800,
        batch_s: 60,
        cooldown_s: 300,
        max_wakeups: 100,
        max_hours: 24,
      },
      'checks every 180s (quiet ones every 3600s at most), until done, 6 wake-ups an hour at most',
    ],
    [
      'babysit',
      {
        babysit: {
          pr_interval_s: 120,
          quiet_max_s: 600,
          max_wakeups_per_hour: 6,
          lifetime: 'limited',
          gh_command: 'gh',
        },
      },
      {
        pr_interval_s: 120,
        backoff_max_s: 1800,
        batch_s: 60,
        cooldown_s: 300,
        max_wakeups: 100,
        quiet_max_s: 600,
        max_hours: 24,
        lifetime: 'limited',
      },
      'checks every 120s (quiet ones every 600s at most), up to 100 wake-ups, 6 an hour, over 24h',
    ],
    ['auto_settle_days', { auto_settle_days: 1 }, 1, '1 day'],
    ['auto_settle', {}, false, 'Off'],
    ['cache_ttl', { cache_ttl: '5m' }, '5m', '5 minutes'],
  ])('%s of %j reads %j, worded %j', (key, settings, value, words) => {
    const setting = MIGRATED_SETTINGS.find((s) => s.key === key)!;
    expect(setting.read(settings)).toEqual(value);
    expect(setting.words(setting.read(settings))).toBe(words);
  });

  it('stores a delete policy that keeps what it cannot delete without that key', () => {
    expect(
      fleetDefaultValue('settled_retention', {
        action: 'delete',
        days: 9,
        delete_unsupported: 'keep',
      }),
    ).toEqual({
      action: 'delete',
      days: 9,
    });
    const archive = { action: 'delete', days: 9, delete_unsupported: 'archive' };
    expect(fleetDefaultValue('settled_retention', archive)).toEqual(archive);
  });
});

describe('the device plan', () => {
  const lists = (
    a: MemberDevice[],
    b: MemberDevice[],
    bPending: string[] = [],
  ): MachineDeviceList[] => [
    { machineId: A, devices: a, preauthKeys: [] },
    { machineId: B, devices: b, preauthKeys: bPending },
  ];

  it('makes the union a template and what a machine lacks its exception', () => {
    const plan = devicePlan(
      lists([device('Phone', KEY, ['agent'])], [device('Phone', KEY, ['view'])]),
    );
    expect(plan.entries).toEqual([
      {
        id: `d_${'1'.repeat(32)}`,
        name: 'Phone',
        key: KEY,
        scopes: ['view', 'agent'],
        except: { [B]: ['agent'] },
      },
    ]);
    expect(plan.ownPairings).toEqual([]);
    expect(deviceLine(plan.entries[0]!, { [A]: 'A', [B]: 'B' })).toBe(
      'See everything, Drive agent panes on every machine. Exception: no Drive agent panes on B.',
    );
  });

  it.each<[string, MachineDeviceList[]]>([
    [
      'two pairings of one key with different scopes',
      lists([device('Phone', KEY, ['view']), device('Phone', KEY, ['agent'])], []),
    ],
    [
      'an unknown scope',
      lists([device('Phone', KEY, ['view', 'teleport'])], [device('Phone', KEY, ['view'])]),
    ],
    ['a pending preauthorization elsewhere', lists([device('Phone', KEY, ['view'])], [], [KEY])],
  ])('leaves the device its own pairings with %s', (_what, input) => {
    const plan = devicePlan(input);
    expect(plan.entries).toEqual([]);
    expect(plan.ownPairings.every((p) => p.name === 'Phone')).toBe(true);
    expect(plan.ownPairings.length).toBeGreaterThan(0);
  });

  it('keeps keyless, badly named, revoked and peer pairings out of the entries', () => {
    const plan = devicePlan(
      lists(
        [device('Code only', undefined, ['view']), device('Bad\u200Ename', KEY2, ['view'])],
        [
          device('Gone', KEY, ['view'], { revoked: true }),
          device('Peer', KEY, ['view'], { peer: true }),
        ],
      ),
    );
    expect(plan.entries).toEqual([]);
    expect(plan.ownPairings).toEqual([
      { name: 'Code only', machineId: A },
      { name: 'Bad\u200Ename', machineId: A },
    ]);
  });

  it.each([
    [
      ['view', 'terminal', 'agent', 'workspace', 'machine'],
      {},
      'All five scopes on every machine. No exceptions.',
    ],
    [
      ['view', 'terminal', 'agent'],
      { [C]: ['terminal'], [B]: ['agent', 'terminal'] },
      'See everything, Use terminal panes, Drive agent panes on every machine. Exceptions: no Use terminal panes, Drive agent panes on B; no Use terminal panes on another machine.',
    ],
  ] as const)('words %j with %j', (scopes, except, line) => {
    const entry = {
      id: 'd_x',
      name: 'Phone',
      key: KEY,
      scopes: [...scopes],
      except: except as Record<string, never[]>,
    };
    expect(deviceLine(entry, { [B]: 'B' })).toBe(line);
  });

  it('sees a device drift when its entry would now set other scopes than it holds', () => {
    const plan = devicePlan(
      lists([device('Phone', KEY, ['agent'])], [device('Phone', KEY, ['view'])]),
    );
    const b = (scopes: string[]): MachineDeviceList => ({
      machineId: B,
      devices: [device('Phone', KEY, scopes)],
      preauthKeys: [],
    });
    expect(deviceDrift(plan, b(['view']))).toBe(false);
    expect(deviceDrift(plan, b(['view', 'terminal']))).toBe(true);
  });
});

// ---- the run on fake daemons -----------------------------------------------------------------------

function fleetOf(...specs: [string, string, Record<string, unknown>][]) {
  const daemons: Record<string, FakeDaemon> = {};
  const members: Record<string, MigrationMember> = {};
  const joining = specs.map(([name, id, settings]) => {
    const d: FakeDaemon = { id, fleet: null, settings: { ...settings }, log: [] };
    daemons[`client-${name}`] = d;
    members[`client-${name}`] = { request: requester(d), daemonId: id };
    return candidate(name, id, settings);
  });
  const settings = settingsPlan(joining);
  const devices = devicePlan([]);
  const plan = migrationPlan(
    joining,
    settings,
    defaultPicks(settings, joining[0]!.machineId),
    devices,
    1000,
    'Home',
  );
  return { daemons, members, plan };
}

const noCheck = () => Promise.resolve(null);

describe('runMigration', () => {
  it('writes the picked default only after the machine that keeps its own value joined and recorded it', async () => {
    const { daemons, members, plan } = fleetOf(
      ['A', A, { max_panes: 64 }],
      ['B', B, { max_panes: 128 }],
    );
    expect(plan.overrides).toEqual({ 'client-B': { max_panes: 128 } });
    expect(plan.laterDefaults).toEqual({ max_panes: 64 });
    // B is away on the first pass: it holds the default back.
    const first = await runMigration(
      { 'client-A': members['client-A']! },
      plan,
      null,
      1000,
      noCheck,
    );
    expect(first.joined).toEqual(['client-A']);
    expect(first.defaultsWritten).toEqual([]);
    expect(daemons['client-A']!.fleet!.fields['default.max_panes']).toBeUndefined();
    const second = await runMigration(members, plan, first, 2000, noCheck);
    expect(second.joined).toEqual(['client-A', 'client-B']);
    expect(second.overridden).toEqual(['client-B']);
    expect(migrationDone(plan, second)).toBe(true);
    expect(daemons['client-B']!.log).toEqual([
      'fleet.get',
      `fleet.set ${Object.keys(second.carried).sort().join(',')}`,
      'settings.update',
      'fleet.set default.max_panes',
    ]);
    const written = daemons['client-A']!.fleet!.fields['default.max_panes'];
    expect(written).toEqual({ value: 64, updated_at: 2000, machine_id: A });
    expect(daemons['client-B']!.fleet!.fields['default.max_panes']).toEqual(written);
    expect(daemons['client-B']!.settings.max_panes).toBe(128);
  });

  it('joins nobody to a create reply holding an entry this review did not write', async () => {
    const { daemons, members, plan } = fleetOf(['A', A, {}], ['B', B, {}]);
    daemons['client-A']!.addToCreate = {
      [`device.d_${'4'.repeat(32)}`]: {
        value: { name: 'X', scopes: ['view'] },
        updated_at: 5,
        machine_id: A,
      },
    };
    const p = await runMigration(members, plan, null, 1000, noCheck);
    expect(p.fleetId).toBeNull();
    expect(p.failed).toEqual({
      'client-A':
        'The fleet on that machine holds settings or devices this review did not write, so no other machine joined it.',
    });
    expect(daemons['client-B']!.log).toEqual([]);
  });

  it('never writes a machine already in a fleet', async () => {
    const { daemons, members, plan } = fleetOf(['A', A, {}], ['B', B, {}]);
    daemons['client-B']!.fleet = { id: `f_${'8'.repeat(32)}`, fields: {} };
    const p = await runMigration(members, plan, null, 1000, noCheck);
    expect(p.failed).toEqual({ 'client-B': 'B is already in a fleet' });
    expect(daemons['client-B']!.log).toEqual(['fleet.get']);
    const creatorInFleet = fleetOf(['A', A, {}], ['B', B, {}]);
    creatorInFleet.daemons['client-A']!.fleet = { id: `f_${'8'.repeat(32)}`, fields: {} };
    const q = await runMigration(creatorInFleet.members, creatorInFleet.plan, null, 1000, noCheck);
    expect(q.failed).toEqual({ 'client-A': 'A is already in a fleet' });
    expect(creatorInFleet.daemons['client-A']!.log).toEqual(['fleet.get']);
  });

  it('stops a join at the last check and continues it on a later pass', async () => {
    const { daemons, members, plan } = fleetOf(['A', A, {}], ['B', B, {}]);
    const refuse = (id: string) =>
      Promise.resolve(
        id === 'client-B' ? 'Devices changed on B since you opened this review.' : null,
      );
    const p = await runMigration(members, plan, null, 1000, refuse);
    expect(p.failed).toEqual({ 'client-B': 'Devices changed on B since you opened this review.' });
    expect(daemons['client-B']!.fleet).toBeNull();
    const q = await runMigration(members, plan, p, 2000, noCheck);
    expect(q.joined).toEqual(['client-A', 'client-B']);
    expect(migrationDone(plan, q)).toBe(true);
  });

  describe('a create whose answer was lost', () => {
    const lost = async () => {
      const run = fleetOf(['A', A, {}], ['B', B, {}]);
      run.daemons['client-A']!.loseCreate = true;
      const p = await runMigration(run.members, run.plan, null, 1000, noCheck);
      run.daemons['client-A']!.loseCreate = false;
      return { ...run, p };
    };

    it('keeps the fleet the create made and goes on joining', async () => {
      const { daemons, members, plan, p } = await lost();
      expect(p).toMatchObject({
        fleetId: null,
        createUnanswered: true,
        failed: { 'client-A': 'the connection dropped' },
      });
      const q = await runMigration(members, plan, p, 2000, noCheck);
      expect(q.fleetId).toBe(FLEET);
      expect(q.joined).toEqual(['client-A', 'client-B']);
      expect(daemons['client-B']!.fleet!.id).toBe(FLEET);
      expect(daemons['client-A']!.log.filter((l) => l.startsWith('fleet.set'))).toHaveLength(1);
    });

    it('stays already in a fleet when the fleet there holds something else', async () => {
      const { daemons, members, plan, p } = await lost();
      daemons['client-A']!.fleet!.fields['default.max_panes'] = {
        value: 32,
        updated_at: 3,
        machine_id: C,
      };
      const q = await runMigration(members, plan, p, 2000, noCheck);
      expect(q.fleetId).toBeNull();
      expect(q.failed).toEqual({ 'client-A': 'A is already in a fleet' });
      expect(daemons['client-B']!.log).toEqual([]);
    });
  });

  it('counts a join that landed without its answer as joined, never joining twice', async () => {
    const { daemons, members, plan } = fleetOf(['A', A, {}], ['B', B, {}]);
    const real = members['client-B']!.request;
    members['client-B'] = {
      ...members['client-B']!,
      request: (async (type, params) => {
        const answer = await real(type, params);
        if (type === 'fleet.set') throw new ControlError('timeout', 'fleet.set timed out');
        return answer;
      }) as ControlRequester,
    };
    const p: MigrationProgress = await runMigration(members, plan, null, 1000, noCheck);
    expect(p.failed).toEqual({ 'client-B': 'fleet.set timed out' });
    members['client-B'] = { ...members['client-B'], request: real };
    const q = await runMigration(members, plan, p, 2000, noCheck);
    expect(q.joined).toEqual(['client-A', 'client-B']);
    expect(daemons['client-B']!.log.filter((l) => l.startsWith('fleet.set'))).toHaveLength(1);
  });

  it('creates with the name, the same defaults and the device entries, stamped now', () => {
    const joining = [candidate('A', A), candidate('B', B)];
    const devices = devicePlan([
      { machineId: A, devices: [device('Phone', KEY, ['agent'])], preauthKeys: [] },
    ]);
    const plan: MigrationPlan = migrationPlan(
      joining,
      settingsPlan(joining),
      {},
      devices,
      77,
      'Home',
    );
    expect(plan.createFields.name).toEqual({ value: 'Home', updated_at: 77 });
    expect(plan.createFields[`device.d_${'1'.repeat(32)}`]).toEqual({
      value: { name: 'Phone', key: KEY, scopes: ['view', 'agent'] },
      updated_at: 77,
    });
    expect(plan.createFields['default.settled_retention']).toEqual({
      value: { action: 'off' },
      updated_at: 77,
    });
    expect(Object.keys(plan.createFields).filter((f) => f.startsWith('default.'))).toHaveLength(
      MIGRATED_SETTINGS.length,
    );
    expect(
      migrationPlan(joining, settingsPlan(joining), {}, devices, 77, null).createFields.name,
    ).toBeUndefined();
  });
});

describe('what changed since the review', () => {
  it.each<[Record<string, unknown> | undefined, Record<string, unknown> | undefined, boolean]>([
    [{ max_panes: 64 }, { max_panes: 64, projects_root: '/x' }, false],
    [undefined, { max_panes: 64 }, false],
    [{ max_panes: 64 }, { max_panes: 65 }, true],
    [{ babysit: { gh_command: 'gh' } }, { babysit: { gh_command: 'hub' } }, false],
    [{ babysit: {} }, { babysit: { lifetime: 'limited' } }, true],
  ])('settings %j then %j changed: %s', (before, after, changed) => {
    expect(settingsChanged(before, after)).toBe(changed);
  });

  it.each<[Record<string, unknown>, Record<string, unknown> | undefined, boolean]>([
    [{ max_panes: 128 }, { max_panes: 128 }, true],
    [{ max_panes: 128 }, { max_panes: 64 }, false],
    [
      { settled_retention: { action: 'delete', days: 9, delete_unsupported: 'keep' } },
      { settled_retention: { action: 'delete', days: 9 } },
      true,
    ],
    [{ auto_settle: false }, undefined, true],
  ])('override %j is in force on %j: %s', (patch, settings, inForce) => {
    expect(overrideNow(patch, settings)).toBe(inForce);
  });

  it('names a machine gone, now another daemon, newly joining or with a changed setting', () => {
    const listed = [
      { id: 'client-A', name: 'A' },
      { id: 'client-B', name: 'B' },
      { id: 'client-C', name: 'C' },
    ];
    const live = (name: string, machineId: string, settings: Record<string, unknown> = {}) => ({
      ...candidate(name, machineId, settings),
      request: (() => Promise.resolve({})) as ControlRequester,
    });
    const before = joinReview(listed, [live('A', A), live('B', B)]);
    expect(before.waiting).toEqual([{ name: 'C', line: 'C is not connected' }]);
    expect(reviewChanges(before, joinReview(listed, [live('A', A), live('B', B)]))).toEqual([]);
    expect(reviewChanges(before, joinReview(listed, [live('A', A)]))).toEqual(['B']);
    expect(reviewChanges(before, joinReview(listed, [live('A', A), live('B', C)]))).toEqual(['B']);
    expect(
      reviewChanges(before, joinReview(listed, [live('A', A), live('B', B), live('C', C)])),
    ).toEqual(['C']);
    expect(
      reviewChanges(
        before,
        joinReview(listed, [live('A', A, { auto_restart: false }), live('B', B)]),
      ),
    ).toEqual(['A']);
  });
});
