import { describe, expect, it } from 'vitest';
import type { DaemonInfo } from '../core/hello';
import type { FieldStamp } from '../records/stamps';
import type { MemberStates, MergedRecord } from '../workspaces/carrier';
import type { FleetWriteResult } from '../workspaces/fleetCarrier';
import { fleetDevices } from '../workspaces/fleetRecord';
import {
  deviceTemplateValue,
  fleetDevicesView,
  fleetMachineLinkOf,
  fleetName,
  fleetView,
  notReachedNames,
  removeOutcome,
  type FleetRow,
  type FleetViewInput,
} from './fleetView';

const FLEET = `f_${'a'.repeat(32)}`;
const HOME = `m_${'1'.repeat(32)}`;
const OFFICE = `m_${'2'.repeat(32)}`;
const LAB = `m_${'3'.repeat(32)}`;
const GONE = `m_${'4'.repeat(32)}`;
const CA_OFFICE = `sha256:${'2'.repeat(64)}`;
const OWN_KEY = `sha256:${'c'.repeat(64)}`;
const TABLET_KEY = `sha256:${'d'.repeat(64)}`;
const TABLET = `d_${'d'.repeat(32)}`;
const LAPTOP = `d_${'c'.repeat(32)}`;
const NOW = 1_800_000_000_000;

const stamp = (value: unknown, by: string = HOME, at = NOW - 1000): FieldStamp => ({
  value,
  updated_at: at,
  machine_id: by,
});

const recordOf = (fields: Record<string, FieldStamp>): MergedRecord => ({ fields, from: [] });

const members = {
  [`member.${HOME}`]: stamp({
    name: 'home',
    endpoint: 'home:9701',
    ca: `sha256:${'1'.repeat(64)}`,
  }),
  [`member.${OFFICE}`]: stamp({ name: 'office', endpoint: 'office:9701', ca: CA_OFFICE }, OFFICE),
};

const hello = (
  machineId: string | undefined,
  scopes?: string[],
  version = '0.729.0',
): DaemonInfo => ({
  name: 'tarvod',
  protocol: 2,
  build: { version },
  fleet: { id: FLEET, rev: 1, digest: 'x' },
  ...(machineId === undefined ? {} : { machineId }),
  ...(scopes === undefined ? {} : { scopes }),
});

const row = (id: string, name: string, ca = ''): FleetRow => ({
  id,
  name,
  caFingerprint: ca,
  seenAt: null,
  version: '0.729.0',
});

function input(over: Partial<FleetViewInput> & { hellos?: Record<string, DaemonInfo | null> }) {
  const hellos = over.hellos ?? {};
  return {
    rows: [row('c-home', 'home'), row('c-office', 'office')],
    record: recordOf(members),
    states: { 'c-home': { state: 'in_sync' }, 'c-office': { state: 'in_sync' } } as MemberStates,
    scopeOf: (id: string) => hellos[id] ?? null,
    trustedIds: { 'c-home': HOME, 'c-office': OFFICE },
    now: NOW,
    ...over,
  };
}

const both = { 'c-home': hello(HOME), 'c-office': hello(OFFICE) };

describe('fleetView', () => {
  it('is null when no record and no member state but too old', () => {
    expect(
      fleetView(input({ record: null, states: { 'c-home': { state: 'too_old' } } })),
    ).toBeNull();
  });

  it('offers Remove on both of two members, never while the record lists one', () => {
    const two = fleetView(input({ hellos: both }))!;
    expect(two.cards['c-home']?.memberField).toBe(`member.${HOME}`);
    expect(two.cards['c-office']?.memberField).toBe(`member.${OFFICE}`);
    expect(two.description).toBe('Your machines · 2 fleet machines');
    expect(two.sentences).toEqual(['home and office are in sync.']);
    const one = fleetView(
      input({
        hellos: both,
        record: recordOf({ [`member.${HOME}`]: members[`member.${HOME}`]! }),
        rows: [row('c-home', 'home')],
        states: { 'c-home': { state: 'in_sync' } },
      }),
    )!;
    expect(one.cards['c-home']?.memberField).toBeUndefined();
  });

  it('greys Remove without the machine scope on the target', () => {
    const view = fleetView(input({ hellos: { ...both, 'c-office': hello(OFFICE, ['view']) } }))!;
    expect(view.cards['c-office']?.removeDenied).toBe(
      'needs the machine scope on office to remove it from the fleet',
    );
  });

  it('keeps a row claiming a member before confirmation in the group, not as absent', () => {
    const view = fleetView(
      input({
        rows: [row('c-home', 'home'), row('c-new', 'office', CA_OFFICE)],
        trustedIds: { 'c-home': HOME },
        hellos: { 'c-home': hello(HOME), 'c-new': hello(OFFICE) },
        states: { 'c-home': { state: 'in_sync' } },
      }),
    )!;
    expect(view.cards['c-new']).toMatchObject({
      kind: 'unconfirmed',
      line: 'office has an identity to confirm',
    });
    expect(view.memberIds).toEqual(['c-home', 'c-new']);
    expect(view.absent).toEqual([]);
    expect(view.sentences).toContain('office has an identity to confirm.');
  });

  const cards: [
    string,
    Partial<FleetViewInput> & { hellos?: Record<string, DaemonInfo | null> },
    string,
    string,
  ][] = [
    [
      'a hello without fleet',
      {
        hellos: { ...both, 'c-office': { ...hello(OFFICE), fleet: undefined } },
        states: { 'c-home': { state: 'in_sync' } },
      },
      'too-old',
      'update office to join the fleet',
    ],
    [
      'a member not connected',
      { hellos: { 'c-home': hello(HOME) }, states: { 'c-home': { state: 'in_sync' } } },
      'unreachable',
      'office is behind: not connected',
    ],
    [
      'a machine outside, connected',
      {
        rows: [row('c-home', 'home'), row('c-office', 'office'), row('c-lab', 'lab')],
        trustedIds: { 'c-home': HOME, 'c-office': OFFICE, 'c-lab': LAB },
        hellos: { ...both, 'c-lab': hello(LAB) },
      },
      'not-member',
      'not in the fleet yet',
    ],
    [
      'a member behind on scope',
      {
        hellos: both,
        states: {
          'c-home': { state: 'in_sync' },
          'c-office': { state: 'behind', reason: 'lacks_scope', scope: 'machine' },
        },
      },
      'member',
      'office is behind: needs the machine scope on office',
    ],
  ];
  it.each(cards)('words %s', (_what, over, kind, line) => {
    const view = fleetView(input(over))!;
    const id = over.rows !== undefined ? 'c-lab' : 'c-office';
    expect(view.cards[id]).toMatchObject({ kind, line });
  });

  it('counts machines outside and members this device does not list, with their cards', () => {
    const view = fleetView(
      input({
        rows: [row('c-home', 'home'), row('c-lab', 'lab')],
        trustedIds: { 'c-home': HOME, 'c-lab': LAB },
        hellos: { 'c-home': hello(HOME), 'c-lab': hello(LAB) },
        states: { 'c-home': { state: 'in_sync' } },
        record: recordOf({
          ...members,
          name: stamp('Empire'),
          [`member.${GONE}`]: stamp({ name: 'attic' }, HOME),
        }),
        askerOf: (id) => (id === GONE ? 'home' : undefined),
      }),
    )!;
    expect(view.name).toBe('Empire');
    expect(view.description).toBe(
      'Empire · 3 fleet machines, 2 not added on this device · 1 machine outside the fleet',
    );
    expect(view.outsideIds).toEqual(['c-lab']);
    expect(view.absent.map((a) => [a.name, a.endpoint, a.allowed, a.listens])).toEqual([
      ['office', 'office:9701', undefined, true],
      ['attic', undefined, 'home', false],
    ]);
    expect(view.sentences).toEqual([
      'home is in sync.',
      'office is not added on this device.',
      'attic is not added on this device.',
    ]);
  });

  it('names a fleet by its record, or "Your machines" for a blank name', () => {
    expect(fleetName(recordOf({ name: stamp('  ') }))).toBe('Your machines');
    expect(fleetName(recordOf({ name: stamp('Empire') }))).toBe('Empire');
    expect(fleetName(null)).toBe('Your machines');
  });
});

describe('removeOutcome', () => {
  const nameOf = (id: string) =>
    ({ 'c-home': 'home', 'c-office': 'office', 'c-lab': 'lab' })[id] ?? id;
  const cases: [string, FleetWriteResult[], ReturnType<typeof removeOutcome>][] = [
    [
      'saved on the target',
      [
        { machineId: 'c-office', result: 'saved' },
        { machineId: 'c-home', result: 'saved' },
      ],
      { kind: 'done' },
    ],
    [
      'saved on the target, refused on another',
      [
        { machineId: 'c-home', result: 'refused', message: 'disk full' },
        { machineId: 'c-office', result: 'saved' },
        { machineId: 'c-lab', result: 'refused', message: 'busy' },
      ],
      { kind: 'done', notice: 'home is behind: disk full. lab is behind: busy' },
    ],
    [
      'lacking the scope on the target',
      [
        { machineId: 'c-office', result: 'lacks_scope' },
        { machineId: 'c-home', result: 'saved' },
      ],
      { kind: 'error', text: 'needs the machine scope on office to remove it from the fleet' },
    ],
    [
      'refused by the target',
      [{ machineId: 'c-office', result: 'refused', message: 'no' }],
      { kind: 'error', text: 'no' },
    ],
    [
      'stale on the target',
      [{ machineId: 'c-office', result: 'stale' }],
      { kind: 'error', text: 'the fleet record already holds a newer change for office' },
    ],
    [
      'saved only elsewhere',
      [
        { machineId: 'c-home', result: 'saved' },
        { machineId: 'c-office', result: 'not_connected' },
        { machineId: 'c-lab', result: 'refused', message: 'busy' },
      ],
      {
        kind: 'notice',
        text: 'saved on the other machines; office leaves the fleet when it is reached. lab is behind: busy',
      },
    ],
    [
      'reaching nobody',
      [
        { machineId: 'c-office', result: 'not_connected' },
        { machineId: 'c-home', result: 'lacks_scope' },
      ],
      { kind: 'error', text: 'This device may not change the fleet on any connected machine.' },
    ],
  ];
  it.each(cases)('%s', (_what, results, expected) => {
    expect(removeOutcome(results, 'c-office', 'office', nameOf)).toEqual(expected);
  });
});

describe('fleetDevicesView', () => {
  const devices = (extra: Record<string, FieldStamp>) => recordOf({ ...members, ...extra });
  const base = {
    rows: [
      { id: 'c-home', name: 'home' },
      { id: 'c-office', name: 'office' },
    ],
    trustedIds: { 'c-home': HOME, 'c-office': OFFICE },
    ownKey: OWN_KEY,
    connectedKeys: new Set([TABLET_KEY]),
  };
  const scopeOf = (hellos: Record<string, DaemonInfo>) => (id: string) => hellos[id] ?? null;

  it('leaves out a revoked device every member reached, and lists it while one is behind', () => {
    const record = devices({
      [`device.${TABLET}`]: stamp({ name: 'tablet', key: TABLET_KEY, revoked: true }),
    });
    const synced = fleetDevicesView({
      ...base,
      record,
      scopeOf: scopeOf(both),
      states: { 'c-home': { state: 'in_sync' }, 'c-office': { state: 'in_sync' } },
    });
    expect(synced.rows).toEqual([]);
    const behind = fleetDevicesView({
      ...base,
      record,
      scopeOf: scopeOf(both),
      states: {
        'c-home': { state: 'in_sync' },
        'c-office': { state: 'behind', reason: 'not_connected' },
      },
    });
    expect(behind.rows.map((r) => [r.name, r.scopesLine, r.waiting])).toEqual([
      ['tablet', 'Removed', ['waiting to reach office']],
    ]);
  });

  it("shows this device's own revoke as having left, with no row", () => {
    const view = fleetDevicesView({
      ...base,
      record: devices({
        [`device.${LAPTOP}`]: stamp({ name: 'laptop', key: OWN_KEY, revoked: true }),
      }),
      scopeOf: scopeOf(both),
      states: { 'c-home': { state: 'in_sync' } },
    });
    expect(view.ownLeft).toBe(true);
    expect(view.rows).toEqual([]);
  });

  it('words rows, exceptions and members, own entry first', () => {
    const view = fleetDevicesView({
      ...base,
      record: devices({
        [`device.${TABLET}`]: stamp({
          name: 'tablet',
          key: TABLET_KEY,
          scopes: ['view', 'agent', 'terminal'],
          except: { [OFFICE]: ['agent', 'terminal'] },
          extra: { [HOME]: ['machine'] },
        }),
        [`device.${LAPTOP}`]: stamp({ name: 'laptop', key: OWN_KEY, scopes: ['view', 'machine'] }),
      }),
      scopeOf: scopeOf({
        'c-home': hello(HOME, ['view']),
        'c-office': hello(OFFICE, ['view', 'machine'], '0.500.0'),
      }),
      states: {},
    });
    expect(view.rows.map((r) => [r.name, r.own, r.connected, r.scopesLine, r.exceptions])).toEqual([
      ['laptop', true, false, 'On every machine: View, Machine', ['No exceptions']],
      [
        'tablet',
        false,
        true,
        'On every machine: View, Terminal, Agent',
        ['Exception: also Machine on home', 'Exception: no Terminal or Agent on office'],
      ],
    ]);
    expect(view.members.map((m) => [m.name, m.admin, m.addsScopes, m.addReason])).toEqual([
      ['home', false, true, undefined],
      ['office', true, false, 'Update office to use this'],
    ]);
    expect(view.denied).toBeUndefined();
  });

  it('denies changes when no member is administered', () => {
    const view = fleetDevicesView({
      ...base,
      record: devices({}),
      scopeOf: scopeOf({ 'c-home': hello(HOME, ['view']) }),
      states: {},
    });
    expect(view.denied).toBe('needs the machine scope on home or office to change devices');
    expect(view.members[1]?.addReason).toBe('office is not connected');
  });
});

describe('deviceTemplateValue', () => {
  const entryOf = (value: Record<string, unknown>) =>
    fleetDevices({ [`device.${TABLET}`]: stamp(value) })[0]!;
  const stored = {
    name: 'tablet',
    key: TABLET_KEY,
    scopes: ['view', 'agent', 'terminal'],
    except: { [GONE]: ['agent'] },
    extra: { [GONE]: ['machine'] },
    note: 'kept',
  };
  const memberIds = [HOME, OFFICE];
  const cases: [
    string,
    string[],
    Record<string, string[]>,
    Record<string, string[]>,
    Record<string, unknown>,
  ][] = [
    [
      'unticking Agent on office writes except',
      ['view', 'agent', 'terminal'],
      { [OFFICE]: ['agent'] },
      {},
      { except: { [GONE]: ['agent'], [OFFICE]: ['agent'] }, extra: { [GONE]: ['machine'] } },
    ],
    [
      'ticking Machine on office writes extra',
      ['view', 'agent', 'terminal'],
      {},
      { [OFFICE]: ['machine'] },
      { except: { [GONE]: ['agent'] }, extra: { [GONE]: ['machine'], [OFFICE]: ['machine'] } },
    ],
    [
      'view is always held and never an exception or an extra; other lists drop what does not fit',
      ['agent', 'bogus', 'agent'],
      { [OFFICE]: ['view', 'terminal', 'agent', 'agent'], [LAB]: ['agent'] },
      { [HOME]: ['view', 'agent', 'workspace', 'workspace'] },
      {
        except: { [GONE]: ['agent'], [OFFICE]: ['agent'] },
        extra: { [GONE]: ['machine'], [HOME]: ['workspace'] },
      },
    ],
  ];
  it.each(cases)('%s', (_what, scopes, except, extra, lists) => {
    const value = deviceTemplateValue(entryOf(stored), scopes, except, memberIds, extra);
    expect(value.name).toBe('tablet');
    expect(value.key).toBe(TABLET_KEY);
    expect(value.note).toBe('kept');
    expect(value.scopes).toEqual(
      _what.startsWith('view') ? ['view', 'agent'] : ['view', 'terminal', 'agent'],
    );
    expect({ except: value.except, extra: value.extra }).toEqual(lists);
  });
});

describe('notReachedNames and member links', () => {
  it('names members not saved or stale and members without a client', () => {
    const members = [
      { machineId: HOME, name: 'home', clientId: 'c-home', admin: true, addsScopes: true },
      { machineId: OFFICE, name: 'office', clientId: 'c-office', admin: true, addsScopes: true },
      { machineId: LAB, name: 'lab', clientId: 'c-lab', admin: true, addsScopes: true },
      { machineId: GONE, name: 'attic', admin: false, addsScopes: false },
    ];
    const results: FleetWriteResult[] = [
      { machineId: 'c-home', result: 'saved' },
      { machineId: 'c-office', result: 'stale' },
      { machineId: 'c-lab', result: 'refused', message: 'no' },
    ];
    expect(notReachedNames(results, members)).toEqual(['lab', 'attic']);
  });

  it('opens a member page only through a client confirmed as it whose page can be drawn', () => {
    const opened: string[] = [];
    const link = fleetMachineLinkOf(
      { 'c-home': HOME, 'c-office': OFFICE },
      (id) => id === 'c-home',
      (id) => opened.push(id),
    );
    link(HOME)?.();
    expect(opened).toEqual(['c-home']);
    expect(link(OFFICE)).toBeNull();
    expect(link(LAB)).toBeNull();
  });
});
