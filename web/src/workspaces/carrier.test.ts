// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ControlError } from '../core/controlError';
import type { DaemonInfo } from '../core/hello';
import { deferred } from '../core/testkit';
import type { Workspace } from '../core/types/machineState';
import { NO_CONNECTION, type MachineConnection } from '../machines/pool';
import type { LiveSource } from '../machines/identities';
import type { FieldStamp } from '../records/stamps';
import {
  checkFields,
  encodedSize,
  MAX_STAMP_AHEAD_MS,
  ProjectMemberStore,
  reconcileSlices,
  RecordReconciler,
  refusedField,
  type MergedRecord,
  type RecordAdapter,
  type ReconcileSlice,
} from './carrier';
import { FakeRecordDaemon, machine } from './carrierTestkit';
import { projectAdapter } from './projectCarrier';
import { PROJECT_FIELD_RULES, PROJECT_RANK, type ProjectMember } from './projects';

const P = `p_${'1'.repeat(32)}`;
const MA = machine('a');
const MB = machine('b');
const KIND = {
  get: 'workspace.project.get',
  set: 'workspace.project.set',
  key: 'project',
} as const;
const T0 = 1_700_000_000_000;

const stamp = (value: unknown, updated_at = T0 - 1000, machine_id = MA): FieldStamp => ({
  value,
  updated_at,
  machine_id,
});

const workspaceOf = (d: FakeRecordDaemon, digest = d.digest): Workspace => ({
  id: 'w1',
  name: 'w',
  cwd: '/w',
  tabs: [],
  project: { id: P, digest },
});

interface Member {
  id: string;
  daemon: FakeRecordDaemon;
  hello?: Partial<DaemonInfo>;
  connected?: boolean;
}

function member(id: string, fields: Record<string, FieldStamp> = {}): Member {
  const daemon = new FakeRecordDaemon(P, PROJECT_RANK, KIND);
  daemon.fields = fields;
  return { id, daemon };
}

/** The slices of the members as their trees show them now. */
const slicesOf = (members: Member[]): ReconcileSlice[] =>
  members.map((m) => ({
    machineId: m.id,
    link: m.connected === false ? null : m.daemon.link(m.hello),
    workspaces: [workspaceOf(m.daemon)],
  }));

let store: ProjectMemberStore;
let records: [string, MergedRecord | null][];

/** The shared workspace's carrier with refusals kept final, and the set's refused fields read. */
const final: RecordAdapter<ProjectMember> = {
  ...projectAdapter,
  finalRefusals: true,
  set: async (m, link, id, fields) => {
    const reply = (await link.request(KIND.set, {
      workspace_id: m.workspaceId,
      project: { id, fields },
      carry: true,
    })) as Record<string, unknown>;
    return { record: reply.project, accepted: reply.accepted, refused: reply.refused };
  },
};

function reconciler(adapter: RecordAdapter<ProjectMember> = projectAdapter) {
  return new RecordReconciler(adapter, {
    store,
    onRecord: (id, record) => records.push([id, record]),
  });
}

/** Two members after a first pass in which b refused the name as over a cap, kept final. */
async function overCapRefused() {
  const a = member('a', { name: stamp('x') });
  const b = member('b');
  b.daemon.refusedFields = { name: 'over_cap' };
  const r = reconciler(final);
  r.update(slicesOf([a, b]));
  await vi.advanceTimersByTimeAsync(500);
  return { a, b, r };
}

beforeEach(() => {
  vi.useFakeTimers({ now: T0 });
  store = new ProjectMemberStore();
  records = [];
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('passes', () => {
  it('sends nothing but the record read while the digests are equal', async () => {
    const a = member('a', { name: stamp('x') });
    const b = member('b', { name: stamp('x') });
    const r = reconciler();
    r.update(slicesOf([a, b]));
    await vi.advanceTimersByTimeAsync(500);
    expect(a.daemon.sets()).toEqual([]);
    expect(b.daemon.sets()).toEqual([]);
    expect(store.statesOf(P)).toEqual({ a: { state: 'in_sync' }, b: { state: 'in_sync' } });
    expect(records.at(-1)?.[1]?.fields).toEqual({ name: stamp('x') });
  });

  it('writes each member the winners it lacks, with the stamps exactly as read', async () => {
    const a = member('a', { name: stamp('new', T0 - 10, MB), needs_gpu: stamp(true) });
    const b = member('b', { name: stamp('old', T0 - 20) });
    const r = reconciler();
    r.update(slicesOf([a, b]));
    await vi.advanceTimersByTimeAsync(500);
    expect(a.daemon.sets()).toEqual([]);
    expect(b.daemon.sentFields()).toEqual({
      name: stamp('new', T0 - 10, MB),
      needs_gpu: stamp(true),
    });
    expect(b.daemon.sets()[0]?.params.carry).toBe(true);
    expect(store.statesOf(P)).toEqual({ a: { state: 'in_sync' }, b: { state: 'in_sync' } });
    expect(records.at(-1)?.[1]).toEqual({
      fields: { name: stamp('new', T0 - 10, MB), needs_gpu: stamp(true) },
      from: ['a', 'b'],
    });
  });

  it('reads a moved member again, chaining at most three passes before the backoff', async () => {
    const a = member('a', { name: stamp('x') });
    const b = member('b');
    b.daemon.answerDigest = 'another';
    const r = reconciler();
    r.update(slicesOf([a, b]));
    const gets = () => b.daemon.requests.filter((q) => q.type === KIND.get).length;
    await vi.advanceTimersByTimeAsync(500);
    expect(store.statesOf(P).b).toEqual({ state: 'behind', reason: 'moved' });
    await vi.advanceTimersByTimeAsync(4000);
    expect(gets()).toBe(3);
    // The third pass in a row counts as failed: the next waits 2 s x 2.
    await vi.advanceTimersByTimeAsync(3999);
    expect(gets()).toBe(3);
    await vi.advanceTimersByTimeAsync(1);
    expect(gets()).toBe(4);
  });

  it('keeps a member that answered accepted false unverified and runs another pass', async () => {
    const a = member('a', { name: stamp('x') });
    const b = member('b');
    b.daemon.refusedFields = { name: 'newer' };
    const r = reconciler();
    r.update(slicesOf([a, b]));
    await vi.advanceTimersByTimeAsync(500);
    expect(store.statesOf(P).b).toEqual({ state: 'behind', reason: 'unverified' });
    await vi.advanceTimersByTimeAsync(2000);
    expect(b.daemon.sets()).toHaveLength(2);
  });

  it('leaves out a field a bad_request names and writes the rest in the same pass', async () => {
    const a = member('a', { name: stamp('x'), needs_gpu: stamp(true) });
    const b = member('b');
    b.daemon.refuse = (type, params) => {
      const fields = (params.project as { fields: Record<string, unknown> } | undefined)?.fields;
      return type === KIND.set && fields !== undefined && 'name' in fields
        ? new ControlError('bad_request', 'project field name: too long')
        : null;
    };
    const r = reconciler();
    r.update(slicesOf([a, b]));
    await vi.advanceTimersByTimeAsync(500);
    expect(b.daemon.sets()).toHaveLength(2);
    expect(b.daemon.fields).toEqual({ needs_gpu: stamp(true) });
    expect(store.statesOf(P).b).toEqual({
      state: 'behind',
      reason: 'refused',
      message: 'project field name: too long',
      fields: ['name'],
    });
    // The refusal fails the pass: the next one waits out the backoff, not the least interval.
    r.update(slicesOf([a, b]));
    await vi.advanceTimersByTimeAsync(3999);
    expect(b.daemon.sets()).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(b.daemon.sets()).toHaveLength(3);
  });

  it('keeps an over-cap refusal final until a digest changes', async () => {
    const { a, b, r } = await overCapRefused();
    const overCap = {
      state: 'behind',
      reason: 'refused',
      message: 'the record on that machine is over a cap',
      fields: ['name'],
    };
    expect(store.statesOf(P).b).toEqual(overCap);
    await r.reconcileNow(P);
    expect(b.daemon.sets()).toHaveLength(1);
    expect(store.statesOf(P).b).toEqual(overCap);
    a.daemon.fields.needs_gpu = stamp(true);
    await r.reconcileNow(P);
    expect(b.daemon.sets()).toHaveLength(1);
    r.update(slicesOf([a, b]));
    await r.reconcileNow(P);
    expect(Object.keys(b.daemon.sentFields())).toEqual(['name', 'needs_gpu']);
  });

  it.each([
    ['the member that holds the winner', 'a'],
    ['the member that refused it', 'b'],
  ])('tries a kept final refusal again once the digest of %s moved', async (_, moving) => {
    const { a, b, r } = await overCapRefused();
    expect(b.daemon.sets()).toHaveLength(1);
    // Kept while nothing moved: the next pass leaves the field out.
    await r.reconcileNow(P);
    expect(b.daemon.sets()).toHaveLength(1);
    // The record moved on one member, and the slices show it before the next pass.
    (moving === 'a' ? a : b).daemon.fields.needs_gpu = stamp(true, T0 - 500, MB);
    b.daemon.refusedFields = {};
    r.update(slicesOf([a, b]));
    await r.reconcileNow(P);
    expect(b.daemon.fields.name).toEqual(stamp('x'));
    expect(store.statesOf(P).b).toEqual({ state: 'in_sync' });
  });

  it.each([
    [
      'a member joins the group',
      (r: RecordReconciler<ProjectMember>, all: Member[]) => void r.update(slicesOf(all)),
      { name: stamp('x') },
    ],
    ['a pass is asked for now', (r: RecordReconciler<ProjectMember>) => void r.reconcileNow(P), {}],
  ])('never runs two passes of one group at once when %s mid-pass', async (_, during, joined) => {
    const a = member('a', { name: stamp('x') });
    const b = member('b');
    const c = member('c');
    const gate = deferred<void>();
    for (const m of [a, b, c]) m.daemon.held = gate.promise;
    const r = reconciler();
    r.update(slicesOf([a, b]));
    await vi.advanceTimersByTimeAsync(500);
    const gets = () =>
      [a, b, c].map((m) => m.daemon.requests.filter((q) => q.type === KIND.get).length);
    expect(gets()).toEqual([1, 1, 0]);
    during(r, [a, b, c]);
    // Well past the debounce, the least interval and any backoff, the first pass still waits.
    await vi.advanceTimersByTimeAsync(120_000);
    expect(gets()).toEqual([1, 1, 0]);
    expect(b.daemon.sets()).toEqual([]);
    gate.resolve();
    await vi.advanceTimersByTimeAsync(0);
    expect(b.daemon.sentFields()).toEqual({ name: stamp('x') });
    // A member that joined meanwhile gets a pass of its own once the first is over.
    await vi.advanceTimersByTimeAsync(120_000);
    expect(b.daemon.sets()).toHaveLength(1);
    expect(c.daemon.fields).toEqual(joined);
  });

  it('carries a stamp exactly an hour ahead, skips one a millisecond further and logs it once', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    // Measured against the clock when the pass runs, after the debounce.
    const passAt = T0 + 500;
    const a = member('a', {
      name: stamp('x', passAt + MAX_STAMP_AHEAD_MS),
      needs_gpu: stamp(true, passAt + MAX_STAMP_AHEAD_MS + 1),
    });
    const b = member('b');
    const r = reconciler();
    r.update(slicesOf([a, b]));
    await vi.advanceTimersByTimeAsync(500);
    expect(Object.keys(b.daemon.sentFields())).toEqual(['name']);
    await r.reconcileNow(P);
    expect(warn.mock.calls).toEqual([
      [
        'tarvo: not carrying the shared workspace field "needs_gpu" from a: its stamp is more than an hour ahead of this clock',
      ],
    ]);
  });

  it('leaves a malformed record out of the merge and still writes the others', async () => {
    const fields: Record<string, FieldStamp> = {};
    for (let i = 0; i <= 600; i++) fields[`tool_access.t${i}`] = stamp(i);
    const a = member('a', fields);
    const b = member('b', { name: stamp('x') });
    const c = member('c');
    const r = reconciler();
    r.update(slicesOf([a, b, c]));
    await vi.advanceTimersByTimeAsync(500);
    expect(store.statesOf(P).a).toEqual({
      state: 'behind',
      reason: 'refused',
      message: 'its record was not taken: the record has more than 600 fields',
    });
    expect(c.daemon.sentFields()).toEqual({ name: stamp('x') });
    expect(a.daemon.sets()).toEqual([]);
  });

  it('carries nothing for an exact tie it cannot rank', async () => {
    const a = member('a', { quillet: stamp(1.5) });
    const b = member('b', { quillet: stamp(2) });
    const r = reconciler();
    r.update(slicesOf([a, b]));
    await vi.advanceTimersByTimeAsync(500);
    expect([...a.daemon.sets(), ...b.daemon.sets()]).toEqual([]);
    expect(store.statesOf(P).a).toEqual({ state: 'behind', reason: 'unverified' });
  });

  it('names what a member lacks: a scope, a connection, a daemon that knows the record', async () => {
    const a = member('a', { name: stamp('x') });
    const viewer = { ...member('v'), hello: { scopes: ['view'] } };
    const away = { ...member('w'), connected: false };
    const old = member('z');
    old.daemon.refuse = () => new ControlError('bad_request', 'unknown request type "x"');
    const r = reconciler();
    r.update(slicesOf([a, viewer, away, old]));
    await vi.advanceTimersByTimeAsync(500);
    expect(store.statesOf(P)).toEqual({
      a: { state: 'in_sync' },
      v: { state: 'behind', reason: 'lacks_scope', scope: 'workspace' },
      w: { state: 'behind', reason: 'not_connected' },
      z: { state: 'too_old' },
    });
    expect(viewer.daemon.sets()).toEqual([]);
  });

  it('never sends a member a field its daemon is too old to know', async () => {
    const a = member('a', { name: stamp('x'), fixed_machine: stamp(MA) });
    const b = { ...member('b'), hello: { build: { version: '0.536.9' } } };
    const r = reconciler();
    r.update(slicesOf([a, b]));
    await vi.advanceTimersByTimeAsync(500);
    expect(b.daemon.sentFields()).toEqual({ name: stamp('x') });
    expect(store.statesOf(P).b).toEqual({ state: 'in_sync' });
  });

  it('drops a group that vanished, handing over null, and answers its states without a pass', async () => {
    const a = member('a', { name: stamp('x') });
    const b = member('b');
    const r = reconciler();
    r.update(slicesOf([a, b]));
    const states = await r.reconcileNow(P);
    expect(states.b).toEqual({ state: 'in_sync' });
    r.update([]);
    expect(store.getSnapshot()).toEqual({});
    expect(records.at(-1)).toEqual([P, null]);
    expect(await r.reconcileNow(P)).toEqual({});
    r.dispose();
    expect(await r.reconcileNow(P)).toEqual({});
  });
});

describe('the field check', () => {
  const now = T0;
  const good = stamp('x');
  it.each([
    ['fields that are not an object', [], 'the record has no fields object'],
    ['an empty name', { '': good }, 'the record has a field name that is not well formed'],
    [
      'a name with a direction mark',
      { 'name\u202e': good },
      'the record has a field name that is not well formed',
    ],
    [
      'a name of 257 characters',
      { ['n'.repeat(257)]: good },
      'the record has a field name that is not well formed',
    ],
    ['a stamp that is not an object', { name: 'x' }, 'the field "name" is not a stamp'],
    ['no value', { name: { updated_at: 1, machine_id: MA } }, 'the field "name" has no value'],
    ['null where it is no value', { name: stamp(null) }, 'the field "name" has no value'],
    ['a fractional time', { name: stamp('x', 1.5) }, 'the field "name" has no valid updated_at'],
    [
      'a bad machine id',
      { name: stamp('x', 1, 'm_x') },
      'the field "name" has no valid machine_id',
    ],
    [
      'a value over the cap',
      { name: stamp('x'.repeat(4095)) },
      'the field "name" is over 4096 bytes',
    ],
  ])('%s is malformed', (_name, raw, problem) => {
    expect(checkFields(raw, now, PROJECT_FIELD_RULES)).toEqual({ ok: false, problem });
  });

  it('takes known fields, the tombstone where allowed, and skips unknown and future ones', () => {
    const checked = checkFields(
      {
        fixed_machine: stamp(null),
        'grant.login.x': stamp({ a: 1 }),
        mystery: stamp(1),
        name: stamp('x', now + MAX_STAMP_AHEAD_MS + 1),
      },
      now,
      PROJECT_FIELD_RULES,
    );
    expect(checked).toEqual({
      ok: true,
      fields: { fixed_machine: stamp(null), 'grant.login.x': stamp({ a: 1 }) },
      skipped: [
        { field: 'mystery', why: 'unknown' },
        { field: 'name', why: 'future' },
      ],
    });
    expect(checkFields(null, now, PROJECT_FIELD_RULES)).toEqual({
      ok: true,
      fields: {},
      skipped: [],
    });
  });

  it('measures encoded values in UTF-8 bytes', () => {
    expect(encodedSize('é')).toBe(4);
    expect(encodedSize(undefined)).toBe(Infinity);
    expect(encodedSize(10n)).toBe(Infinity);
  });
});

describe('refused fields', () => {
  const sent = ['name', 'name.long', 'quillet'];
  it.each([
    ['the data names it', 'whatever', { field: 'quillet' }, 'quillet'],
    ['the data names one not sent', 'whatever', { field: 'other' }, null],
    ['unknown, as a JSON string', 'unknown fleet field "name.long"', undefined, 'name.long'],
    ['unknown, not JSON', 'unknown fleet field name', undefined, null],
    ['a reason, the longer name first', 'fleet field name.long: too big', undefined, 'name.long'],
    ['a reason for the shorter one', 'fleet field name: too big', undefined, 'name'],
    ['another noun', 'project field name: too big', undefined, null],
  ])('%s', (_case, message, data, want) => {
    expect(refusedField(message, sent, data, 'fleet')).toBe(want);
  });
});

describe('slices', () => {
  const hello = (machineId: string): DaemonInfo => ({
    name: 'tarvod',
    protocol: 2,
    build: null,
    machineId,
  });
  function poolOf(entries: Record<string, MachineConnection>): LiveSource {
    return {
      getSnapshot: () => entries,
      clientFor: (id) =>
        ({ daemonInfo: entries[id]?.daemon ?? null }) as ReturnType<LiveSource['clientFor']>,
      pinRequester: (id) => ({ machineId: id, live: () => true, request: () => Promise.resolve() }),
      subscribe: () => () => {},
    };
  }
  const entry = (h: DaemonInfo, tree: DaemonInfo | null = h, revision = 3): MachineConnection => ({
    ...NO_CONNECTION,
    conn: 'connected',
    daemon: h,
    stateDaemon: tree,
    connectionRevision: revision,
  });

  it('keeps trusted machines once per daemon, linked only under the tree hello', () => {
    const hb = hello(MB);
    const entries = {
      local: entry(hello(MA)),
      b1: entry(hb),
      b2: entry(hb),
      stranger: entry(hello(machine('c'))),
      lagging: entry(hello(machine('d')), hello(machine('d'))),
    };
    const ids = { b1: MB, b2: MB, lagging: machine('d') };
    const slices = reconcileSlices(poolOf(entries), ids, 'local');
    // b2 reaches b1's daemon; the stranger has no confirmed id; the lagging tree came under an
    // earlier hello, so it is listed without a link.
    expect(slices.map((s) => [s.machineId, s.link?.revision ?? null])).toEqual([
      ['b1', 3],
      ['lagging', null],
      ['local', 3],
    ]);
  });
});

describe('the member store', () => {
  it('notifies only on a real change', () => {
    const s = new ProjectMemberStore();
    const heard = vi.fn();
    s.subscribe(heard);
    s.set(P, { a: { state: 'in_sync' } });
    s.set(P, { a: { state: 'in_sync' } });
    s.set('other', null);
    expect(heard).toHaveBeenCalledTimes(1);
    s.set(P, null);
    s.clear();
    expect(heard).toHaveBeenCalledTimes(2);
  });
});
