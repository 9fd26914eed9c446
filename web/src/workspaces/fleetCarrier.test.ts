// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { FieldStamp } from '../records/stamps';
import { ProjectMemberStore, RecordReconciler, type ReconcileSlice } from './carrier';
import { FakeRecordDaemon, machine } from './carrierTestkit';
import { fleetAdapter } from './fleetCarrier';
import { FLEET_RANK, checkFleetFields, fleetValueProblem } from './fleetRecord';

const F = `f_${'1'.repeat(32)}`;
const MA = machine('a');
const T0 = 1_700_000_000_000;
const KIND = { get: 'fleet.get', set: 'fleet.set', key: 'fleet' } as const;

const stamp = (value: unknown): FieldStamp => ({ value, updated_at: T0 - 1000, machine_id: MA });

/** A deny list of `n` rules, each about 300 bytes long. */
const denyList = (n: number) => ({
  rules: Array.from({ length: n }, (_, i) => `Bash(${'x'.repeat(290)}-${i})`),
  machines: 'all',
  shared_from: MA,
  shared_by: 'laptop',
});

interface Member {
  id: string;
  daemon: FakeRecordDaemon;
  version: string;
}

function member(id: string, version: string, fields: Record<string, FieldStamp> = {}): Member {
  const daemon = new FakeRecordDaemon(F, FLEET_RANK, KIND);
  daemon.fields = fields;
  return { id, daemon, version };
}

const slicesOf = (members: Member[]): ReconcileSlice[] =>
  members.map((m) => {
    const mark = { id: F, rev: 1, digest: m.daemon.digest };
    return {
      machineId: m.id,
      link: m.daemon.link({ fleet: mark, build: { version: m.version } }),
      workspaces: [],
      machineFleet: mark,
    };
  });

let store: ProjectMemberStore;

beforeEach(() => {
  vi.useFakeTimers({ now: T0 });
  store = new ProjectMemberStore();
});
afterEach(() => {
  vi.useRealTimers();
});

async function pass(members: Member[]) {
  const r = new RecordReconciler(fleetAdapter, { store, onRecord: () => undefined });
  r.update(slicesOf(members));
  await vi.advanceTimersByTimeAsync(500);
  r.dispose();
}

describe('carrying a shared settings list', () => {
  it.each([
    ['a development build', '0.0.0-dev', true],
    ['a build without a release version', 'main', true],
    ['a release from 0.700.0', '0.700.0', true],
    ['a release before 0.700.0', '0.699.9', false],
  ])('%s (%s) receives the field: %s', async (_what, version, receives) => {
    const list = stamp(denyList(2));
    const a = member('a', '0.700.0', { name: stamp('home'), 'cap.settings.deny': list });
    const b = member('b', version);
    await pass([a, b]);
    const sent = b.daemon.sentFields();
    expect(sent.name).toEqual(stamp('home'));
    expect(Object.hasOwn(sent, 'cap.settings.deny')).toBe(receives);
    expect(store.statesOf(F).b).toEqual({ state: 'in_sync' });
  });

  it('carries a list of about 6 KB without failing the holder’s record', async () => {
    const list = stamp(denyList(20));
    expect(JSON.stringify(list.value).length).toBeGreaterThan(6_000);
    const a = member('a', '0.700.0', { 'cap.settings.deny': list });
    const b = member('b', '0.700.0');
    await pass([a, b]);
    expect(store.statesOf(F).a).toEqual({ state: 'in_sync' });
    expect(b.daemon.sentFields()['cap.settings.deny']).toEqual(list);
  });
});

describe('the byte cap of a field', () => {
  it.each([
    ['cap.settings.deny', denyList(20), null],
    ['cap.settings.allow', denyList(115), 'the field "cap.settings.allow" is over 32768 bytes'],
    [
      'cap.mcp.files',
      { transport: 'stdio', command: 'x'.repeat(4_100) },
      'the field "cap.mcp.files" is over 4096 bytes',
    ],
    [
      'cap.skill.notes',
      { digest: 'x'.repeat(4_100) },
      'the field "cap.skill.notes" is over 4096 bytes',
    ],
  ])('%s', (field, value, problem) => {
    expect(fleetValueProblem(field, value)).toBe(problem);
  });

  it('takes a record holding a list between 4 and 32 KiB', () => {
    expect(checkFleetFields({ 'cap.settings.ask': stamp(denyList(90)) }, T0).ok).toBe(true);
  });
});
