import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DaemonInfo, FleetMark } from '../core/hello';
import { ControlError } from '../core/controlError';
import { NO_CONNECTION, type MachineConnection } from '../machines/pool';
import type { FieldStamp } from '../records/stamps';
import { ProjectMemberStore, type ReconcileSlice } from './carrier';
import { FakeRecordDaemon, machine } from './carrierTestkit';
import {
  fleetGroups,
  FleetReconciler,
  liveFleetIdOf,
  memberFleetOf,
  NO_FLEET_REACH,
  NO_MACHINE_CONNECTED,
  TWO_FLEETS_VISIBLE,
  fleetRecordStore,
  useFleetRecord,
} from './fleetCarrier';
import { act, renderHook } from '@testing-library/react';
import {
  checkFleetFields,
  FLEET_RANK,
  fleetWins,
  fleetWriteScopeOf,
  knownFleetField,
  scopesOnMachine,
  fleetDevices,
} from './fleetRecord';

const F = `f_${'1'.repeat(32)}`;
const F2 = `f_${'2'.repeat(32)}`;
const MA = machine('a');
const MB = machine('b');
const D = `d_${'d'.repeat(32)}`;
const KEY = `sha256:${'c'.repeat(64)}`;
const T0 = 1_700_000_000_000;
const KIND = { get: 'fleet.get', set: 'fleet.set', key: 'fleet' } as const;

const stamp = (value: unknown, updated_at = T0 - 1000, machine_id = MA): FieldStamp => ({
  value,
  updated_at,
  machine_id,
});

describe('the fleet rank', () => {
  const live = { name: 'laptop', scopes: ['view'] };
  const revoked = { name: 'laptop', revoked: true };
  const revokedKeyed = { name: 'laptop', key: KEY, revoked: true };
  it.each([
    [
      'a revoke stamped earlier beats a live value',
      `device.${D}`,
      stamp(revoked, 1),
      stamp(live, 9),
      true,
    ],
    ['a live value never beats a revoke', `device.${D}`, stamp(live, 9), stamp(revoked, 1), false],
    [
      'a keyed revoke beats a bare one whatever the times',
      `device.${D}`,
      stamp(revokedKeyed, 1),
      stamp(revoked, 9),
      true,
    ],
    ['on one stamp 2 beats 1 by the canonical bytes', 'default.x', stamp(2), stamp(1), true],
    ['on one stamp 1.5 never wins', 'default.x', stamp(1.5), stamp(1), false],
    ['on one stamp 1 never beats 1.5 either', 'default.x', stamp(1), stamp(1.5), false],
    ['the newer time wins', 'name', stamp('a', 2), stamp('b', 1), true],
    [
      'on equal times the higher machine id wins',
      'name',
      stamp('a', 1, MB),
      stamp('b', 1, MA),
      true,
    ],
  ])('%s', (_case, field, a, b, want) => {
    expect(fleetWins(field, a, b)).toBe(want);
  });

  it('counts an unrankable tie as held and warns once', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    expect(FLEET_RANK.holds('default.y', stamp(1.5), stamp(2))).toBe(true);
    expect(FLEET_RANK.holds('default.y', stamp(1.5), stamp(2))).toBe(true);
    expect(FLEET_RANK.holds('default.y', stamp(1), stamp(2))).toBe(false);
    expect(warn).toHaveBeenCalledTimes(1);
    warn.mockRestore();
  });
});

describe('the fleet fields', () => {
  it.each([
    ['name', true, 'machine'],
    [`member.${MA}`, true, 'machine'],
    ['member.m_short', false, 'machine'],
    ['pref.tarvo.glass', true, 'view'],
    ['pref.tarvo.handoff.prompt', true, 'agent'],
    ['pref.tarvo.theme', true, 'view'],
    ['pref.tarvo.unknown', false, 'machine'],
    ['cap.mcp.files_1', true, 'machine'],
    ['cap.skill.Upper', false, 'machine'],
    ['cap.settings.deny', true, 'machine'],
    ['cap.settings.env', true, 'machine'],
    ['cap.settings.other', false, 'machine'],
  ])('%s: known %s, written with %s', (field, known, scope) => {
    expect(knownFleetField(field)).toBe(known);
    expect(fleetWriteScopeOf(field)).toBe(scope);
  });

  const nine = Object.fromEntries(Array.from({ length: 9 }, (_, i) => [`k${i}`, i]));
  it.each([
    [
      'a member with a ninth unknown key',
      { [`member.${MA}`]: stamp({ name: 'box', ...nine }) },
      `the field "member.${MA}" has too many unknown keys`,
    ],
    [
      'a revoked device holding scopes',
      { [`device.${D}`]: stamp({ name: 'x', revoked: true, scopes: [] }) },
      `the field "device.${D}" is a revoked device with more than its minimal shape`,
    ],
    [
      'a fleet name with a line break',
      { name: stamp('a\nb') },
      'the field "name" is not a fleet name',
    ],
    [
      'a default over 4 KiB',
      { 'default.x': stamp('x'.repeat(4100)) },
      'the field "default.x" is over 4096 bytes',
    ],
  ])('%s is malformed', (_case, fields, problem) => {
    expect(checkFleetFields(fields, T0)).toEqual({ ok: false, problem });
  });

  it('takes eight unknown keys, a preference of 30 KiB and the tombstones', () => {
    const eight = Object.fromEntries(Array.from({ length: 8 }, (_, i) => [`k${i}`, i]));
    const fields = {
      [`member.${MA}`]: stamp({ name: 'box', ...eight }),
      [`member.${MB}`]: stamp('none'),
      'pref.tarvo.handoff.prompt': stamp('p'.repeat(30_000)),
      name: stamp(null),
    };
    const checked = checkFleetFields(fields, T0);
    expect(checked.ok && Object.keys(checked.fields).sort()).toEqual(Object.keys(fields).sort());
  });

  it('reads scopes on a machine: the template, plus extra, minus except', () => {
    const [entry] = fleetDevices({
      [`device.${D}`]: stamp({
        name: 'phone',
        scopes: ['view', 'agent'],
        extra: { [MA]: ['terminal', 'machine'] },
        except: { [MA]: ['agent', 'machine'] },
      }),
    });
    expect(entry && scopesOnMachine(entry, MA)).toEqual(['view', 'terminal']);
    expect(entry && scopesOnMachine(entry, MB)).toEqual(['view', 'agent']);
  });
});

// ---- membership and the carrier --------------------------------------------------------------

interface Member {
  id: string;
  daemon: FakeRecordDaemon;
  hello: Partial<DaemonInfo>;
  mark?: FleetMark | null;
}

function member(
  id: string,
  machineId: string,
  fields: Record<string, FieldStamp> = {},
  fleet = F,
): Member {
  const daemon = new FakeRecordDaemon(fleet, FLEET_RANK, KIND);
  daemon.fields = fields;
  daemon.machineId = machineId;
  return { id, daemon, hello: { machineId, fleet: null } };
}

const slicesOf = (members: Member[]): ReconcileSlice[] =>
  members.map((m) => {
    const slice: ReconcileSlice = { machineId: m.id, link: m.daemon.link(m.hello), workspaces: [] };
    const mark =
      m.mark === undefined ? { id: m.daemon.id, rev: 1, digest: m.daemon.digest } : m.mark;
    if (mark !== null) slice.machineFleet = mark;
    return slice;
  });

describe('membership', () => {
  it('lists a daemon too old for fleets in every group, whatever its tree says', () => {
    const a = member('a', MA);
    const old = { ...member('z', MB), hello: { machineId: MB } };
    const slices = slicesOf([a, old]);
    expect(memberFleetOf(slices[1] as ReconcileSlice)).toBeUndefined();
    expect(fleetGroups(slices)).toEqual([
      { id: F, members: [{ machineId: 'a', digest: a.daemon.digest }], tooOld: ['z'] },
    ]);
  });

  it('answers null from liveFleetIdOf while a fleet-capable hello has no tree yet', () => {
    const hello: DaemonInfo = { name: 'tarvod', protocol: 2, build: null, fleet: null };
    const entry = (tree: DaemonInfo | null, fleet?: FleetMark): MachineConnection => ({
      ...NO_CONNECTION,
      conn: 'connected',
      daemon: hello,
      stateDaemon: tree,
      state: { workspaces: [], ...(fleet ? { machine: { fleet } } : {}) },
    });
    expect(liveFleetIdOf(entry(null))).toBeNull();
    expect(liveFleetIdOf(entry(hello, { id: F, rev: 1, digest: 'x' }))).toBe(F);
    expect(liveFleetIdOf(entry(hello))).toBeUndefined();
    expect(
      liveFleetIdOf({ ...entry(hello), daemon: { ...hello, fleet: undefined } }),
    ).toBeUndefined();
  });
});

describe('the fleet hooks', () => {
  it('answer nothing for an unnamed fleet while two are visible', () => {
    const record = { fields: { name: stamp('Home') }, from: ['a'] };
    fleetRecordStore.set(F, record);
    const one = renderHook(() => useFleetRecord());
    expect(one.result.current).toEqual(record);
    act(() => fleetRecordStore.set(F2, record));
    expect(one.result.current).toBeNull();
    expect(renderHook(() => useFleetRecord(F2)).result.current).toEqual(record);
    act(() => fleetRecordStore.clear());
  });
});

describe('the fleet carrier', () => {
  let store: ProjectMemberStore;
  beforeEach(() => {
    vi.useFakeTimers({ now: T0 });
    store = new ProjectMemberStore();
  });
  afterEach(() => vi.useRealTimers());

  it('carries a field to the member that lacks it and shows a refusing member behind with the reason', async () => {
    const a = member('a', MA, { 'default.theme': stamp('dark'), 'default.font': stamp('mono') });
    const b = member('b', MB);
    b.daemon.refuse = (type, params) => {
      const fields = (params.fleet as { fields: Record<string, unknown> } | undefined)?.fields;
      return type === 'fleet.set' && fields !== undefined && 'default.theme' in fields
        ? new ControlError('bad_request', 'fleet field default.theme: refused by this machine', {
            field: 'default.theme',
          })
        : null;
    };
    const r = new FleetReconciler({ store });
    r.update(slicesOf([a, b]));
    await vi.advanceTimersByTimeAsync(500);
    expect(b.daemon.fields).toEqual({ 'default.font': stamp('mono') });
    expect(store.statesOf(F).b).toEqual({
      state: 'behind',
      reason: 'refused',
      message: 'fleet field default.theme: refused by this machine',
      fields: ['default.theme'],
    });
    // Kept final: while no digest changes, the refused field is not sent again.
    await r.reconcileNow(F);
    expect(
      b.daemon.sets().map((s) => Object.keys((s.params.fleet as { fields: object }).fields).sort()),
    ).toEqual([['default.font', 'default.theme'], ['default.font']]);
  });

  it('writes a new value under one stamp, sending what a member lacks the scope for nowhere', async () => {
    const a = {
      ...member('a', MA),
      hello: { machineId: MA, fleet: null, scopes: ['view', 'agent'] },
    };
    const b = member('b', MB);
    const r = new FleetReconciler({ store });
    r.update(slicesOf([a, b]));
    const results = await r.writeFleetFields({
      'pref.tarvo.handoff.auto': 'on',
      'default.theme': 'dark',
    });
    expect(results).toEqual([
      { machineId: 'a', lacked: ['default.theme'], result: 'saved' },
      { machineId: 'b', result: 'saved' },
    ]);
    const minted = { value: 'on', updated_at: T0, machine_id: MA };
    expect(a.daemon.fields).toEqual({ 'pref.tarvo.handoff.auto': minted });
    // The second member gets the first member's stamp; a field nobody minted goes without one.
    expect(b.daemon.sentFields()).toEqual({
      'pref.tarvo.handoff.auto': minted,
      'default.theme': { value: 'dark', updated_at: T0 },
    });
  });

  it('refuses a write it cannot place', async () => {
    const a = member('a', MA);
    const other = member('o', MB, {}, F2);
    const r = new FleetReconciler({ store });
    r.update(slicesOf([a, other]));
    await expect(r.writeFleetFields({ name: 'x' })).rejects.toThrow(TWO_FLEETS_VISIBLE);
    const viewer = { ...member('v', MA), hello: { machineId: MA, fleet: null, scopes: ['view'] } };
    r.update(slicesOf([viewer]));
    await expect(r.writeFleetFields({ name: 'x' })).rejects.toThrow(NO_FLEET_REACH);
    viewer.daemon.live = false;
    await expect(r.writeFleetFields({ name: 'x' })).rejects.toThrow(NO_MACHINE_CONNECTED);
    expect(await r.writeFleetFields({})).toEqual([]);
  });
});
