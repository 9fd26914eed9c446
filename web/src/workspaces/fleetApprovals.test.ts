import { describe, expect, it, vi } from 'vitest';
import { ControlError } from '../core/controlError';
import type { DaemonInfo } from '../core/hello';
import type { FieldStamp } from '../records/stamps';
import type { FleetWriteResult } from './fleetCarrier';
import {
  allowJoin,
  autoAllowMatch,
  denyJoin,
  fleetJoinRequests,
  grantedScopes,
  joinRequest,
  parseMemberDevices,
  PREAUTH_LIFETIME_MS,
  PREAUTH_SKEW_MS,
  type ApproveLink,
  type MemberDevices,
  type MemberLists,
} from './fleetApprovals';
import { fleetDevices } from './fleetRecord';

const FLEET = `f_${'a'.repeat(32)}`;
const A = `m_${'1'.repeat(32)}`;
const B = `m_${'2'.repeat(32)}`;
const KEY = `sha256:${'b'.repeat(64)}`;
const OWN = `sha256:${'c'.repeat(64)}`;
const DEVICE = `d_${'b'.repeat(32)}`;
const NOW = 1_800_000_000_000;

const stamp = (value: unknown, by: string = A, at = NOW - 1000): FieldStamp => ({
  value,
  updated_at: at,
  machine_id: by,
});

function record(extra: Record<string, FieldStamp> = {}): Record<string, FieldStamp> {
  return {
    [`member.${A}`]: stamp(
      { name: 'desk', endpoint: 'desk:9701', ca: `sha256:${'1'.repeat(64)}` },
      A,
    ),
    [`member.${B}`]: stamp(
      { name: 'lab', endpoint: 'lab:9701', ca: `sha256:${'2'.repeat(64)}` },
      B,
    ),
    [`device.${DEVICE}`]: stamp({ name: 'tablet', key: KEY, scopes: ['agent'], asking: true }),
    ...extra,
  };
}

const hello = (scopes?: string[], version = '0.729.0'): DaemonInfo => ({
  name: 'tarvod',
  protocol: 2,
  build: { version },
  fleet: { id: FLEET, rev: 1, digest: 'x' },
  ...(scopes === undefined ? {} : { scopes }),
});

function link(answer: (type: string, params?: Record<string, unknown>) => unknown, h = hello()) {
  const calls: [string, Record<string, unknown> | undefined][] = [];
  const l: ApproveLink & { calls: typeof calls } = {
    hello: h,
    revision: 1,
    live: () => true,
    request: (type: string, params?: Record<string, unknown>) => {
      calls.push([type, params]);
      try {
        return Promise.resolve(answer(type, params));
      } catch (error) {
        return Promise.reject(error);
      }
    },
    calls,
  } as ApproveLink & { calls: typeof calls };
  return l;
}

const ok = () => ({});
const devices = (list: object[] = [], preauth: string[] = []): MemberDevices =>
  parseMemberDevices({
    devices: list,
    preauthorizations: preauth.map((key) => ({ key })),
  }) as MemberDevices;
const entryOf = (fields: Record<string, FieldStamp>) => fleetDevices(fields)[0]!;

describe('joinRequest standings', () => {
  const paired = {
    name: 'tab on lab',
    paired_at: '2026-12-01T00:00:00Z',
    enroll_key: KEY,
    scopes: ['view', 'agent'],
  };
  it.each([
    [
      'administered and unpaired',
      { [A]: link(ok), [B]: link(ok) },
      { [A]: devices(), [B]: devices() },
      ['approve', 'approve'],
    ],
    [
      'paired on one',
      { [A]: link(ok), [B]: link(ok) },
      { [A]: devices(), [B]: devices([paired]) },
      ['approve', 'paired'],
    ],
    ['no link to one', { [A]: link(ok) }, { [A]: devices() }, ['approve', 'needs_admin']],
    [
      'no machine scope on one',
      { [A]: link(ok), [B]: link(ok, hello(['view', 'agent'])) },
      { [A]: devices(), [B]: devices() },
      ['approve', 'needs_admin'],
    ],
    [
      'devices not read',
      { [A]: link(ok), [B]: link(ok) },
      { [A]: devices(), [B]: null },
      ['approve', 'unreadable'],
    ],
    [
      'a daemon before preauthorization',
      { [A]: link(ok), [B]: link(ok, hello(undefined, '0.535.9')) },
      { [A]: devices(), [B]: devices() },
      ['approve', 'needs_update'],
    ],
  ])('%s', (_label, links, lists, kinds) => {
    const fields = record();
    const req = joinRequest(FLEET, entryOf(fields), fields, links, lists as MemberLists, 'ask');
    expect(req.members.map((m) => m.standing.kind)).toEqual(kinds);
    expect(req.checking).toBe(false);
  });

  it('names the device as one administered member has it paired, and marks pending keys', () => {
    const fields = record();
    const req = joinRequest(
      FLEET,
      entryOf(fields),
      fields,
      { [A]: link(ok), [B]: link(ok) },
      {
        [A]: devices([], [KEY]),
        [B]: devices([paired]),
      },
      'ask',
    );
    expect(req.trustedName).toBe('tab on lab');
    expect(req.members[0]?.pendingPreauth).toBe(true);
  });

  it('counts a member that stamped itself without a CA or endpoint as taking no remote connections', () => {
    const fields = record({ [`member.${B}`]: stamp({ name: 'lab' }, B) });
    const req = joinRequest(
      FLEET,
      entryOf(fields),
      fields,
      { [A]: link(ok), [B]: link(ok) },
      { [A]: devices(), [B]: devices() },
      'ask',
    );
    expect(req.members.map((m) => m.standing.kind)).toEqual(['approve', 'no_remote']);
  });

  it('is checking while the lists are not read, and never offers this device its own key', () => {
    const fields = record({
      [`device.d_${'c'.repeat(32)}`]: stamp({
        name: 'me',
        key: OWN,
        scopes: ['view'],
        asking: true,
      }),
    });
    const reqs = fleetJoinRequests(FLEET, fields, { [A]: link(ok) }, null, NOW, OWN);
    expect(reqs.map((r) => [r.entry.name, r.checking])).toEqual([['tablet', true]]);
  });
});

describe('grantedScopes', () => {
  it.each([
    [['agent'], ['view', 'agent'], ['view', 'agent']],
    [
      ['agent', 'machine'],
      ['view', 'agent'],
      ['view', 'agent'],
    ],
    [['terminal'], undefined, ['view', 'terminal']],
  ])('asks %j where it holds %j', (asked, held, want) => {
    expect(grantedScopes(asked as never, hello(held as string[] | undefined))).toEqual(want);
  });
});

describe('allowJoin', () => {
  const write = (result: FleetWriteResult['result'] = 'saved') =>
    vi.fn(async () => [{ machineId: 'a', result } as FleetWriteResult]);

  it('preauthorizes ["agent", "view"] for seven days less the skew, then writes the entry without asking', async () => {
    const fields = record();
    const a = link(ok, hello(['view', 'agent', 'machine']));
    const links = { [A]: a };
    const req = joinRequest(FLEET, entryOf(fields), fields, links, { [A]: devices() }, 'ask');
    const w = write();
    const outcome = await allowJoin(req, links, w, NOW, () => entryOf(fields));
    expect(a.calls).toEqual([
      [
        'devices.preauthorize',
        {
          key: KEY,
          name: 'tablet',
          scopes: ['view', 'agent'],
          expires_at: NOW + PREAUTH_LIFETIME_MS - PREAUTH_SKEW_MS,
        },
      ],
    ]);
    expect(outcome).toMatchObject({ done: [A], landed: [A], entryWritten: true, failed: [] });
    expect(w).toHaveBeenCalledWith(
      { [`device.${DEVICE}`]: { name: 'tablet', key: KEY, scopes: ['agent'] } },
      FLEET,
    );
  });

  it('writes no entry while no preauthorization landed and the device is not paired everywhere', async () => {
    const fields = record();
    const a = link(() => {
      throw new ControlError('busy', 'the machine is busy');
    });
    const links = { [A]: a };
    const req = joinRequest(FLEET, entryOf(fields), fields, links, { [A]: devices() }, 'ask');
    const w = write();
    const outcome = await allowJoin(req, links, w, NOW, () => entryOf(fields));
    expect(w).not.toHaveBeenCalled();
    expect(outcome.entryWritten).toBe(false);
    expect(outcome.failed).toEqual([{ machineId: A, name: 'desk', reason: 'the machine is busy' }]);
  });

  it('writes the entry with no preauthorization when the device is paired on every member that listens', async () => {
    const fields = record({ [`member.${B}`]: stamp({ name: 'lab' }, B) });
    const paired = {
      name: 'tablet',
      paired_at: '2026-12-01T00:00:00Z',
      enroll_key: KEY,
      scopes: ['view', 'agent'],
    };
    const a = link(ok);
    const links = { [A]: a, [B]: link(ok) };
    const req = joinRequest(
      FLEET,
      entryOf(fields),
      fields,
      links,
      { [A]: devices([paired]), [B]: devices() },
      'ask',
    );
    const w = write();
    const outcome = await allowJoin(req, links, w, NOW, () => entryOf(fields));
    expect(a.calls).toEqual([]);
    expect(outcome.entryWritten).toBe(true);
  });

  it('loses to a Deny at the same moment and drops the preauthorizations it sent', async () => {
    const fields = record();
    const a = link(ok);
    const links = { [A]: a };
    const req = joinRequest(FLEET, entryOf(fields), fields, links, { [A]: devices() }, 'ask');
    const revoked = fleetDevices({
      [`device.${DEVICE}`]: stamp({ name: 'tablet', key: KEY, revoked: true }),
    })[0]!;
    let reads = 0;
    const read = () => (reads++ === 0 ? entryOf(fields) : revoked);
    const outcome = await allowJoin(req, links, write('stale'), NOW, read);
    expect(outcome.elsewhere).toBe('denied');
    expect(outcome.entryWritten).toBe(false);
    expect(a.calls.map((c) => c[0])).toEqual(['devices.preauthorize', 'devices.revoke_preauth']);
  });

  it('counts a member answering no_remote apart, and a Retry resends only the failures', async () => {
    const fields = record();
    let busy = true;
    const a = link(() => {
      throw new ControlError('invalid_state', 'no listener', { reason: 'no_remote' });
    });
    const b = link(() => {
      if (busy) throw new ControlError('busy', 'busy');
      return {};
    });
    const links = { [A]: a, [B]: b };
    const req = joinRequest(
      FLEET,
      entryOf(fields),
      fields,
      links,
      { [A]: devices(), [B]: devices() },
      'ask',
    );
    const first = await allowJoin(req, links, write(), NOW, () => entryOf(fields));
    expect(first).toMatchObject({ noRemote: [A], failed: [{ machineId: B }], entryWritten: false });
    busy = false;
    const second = await allowJoin(req, links, write(), NOW, () => entryOf(fields), first);
    expect(a.calls).toHaveLength(1);
    expect(second).toMatchObject({ landed: [B], failed: [], entryWritten: true });
  });
});

describe('denyJoin', () => {
  it('writes the entry revoked and drops pending preauthorizations on administered members', async () => {
    const fields = record();
    const a = link(ok);
    const links = { [A]: a, [B]: link(ok, hello(['view'])) };
    const req = joinRequest(FLEET, entryOf(fields), fields, links, { [A]: devices() }, 'ask');
    const w = vi.fn(async () => [{ machineId: 'a', result: 'saved' } as FleetWriteResult]);
    const outcome = await denyJoin(req, links, w, () => entryOf(fields));
    expect(w).toHaveBeenCalledWith(
      { [`device.${DEVICE}`]: { name: 'tablet', key: KEY, revoked: true } },
      FLEET,
    );
    expect(outcome).toEqual({ written: true, revokeFailed: [] });
    expect(a.calls).toEqual([['devices.revoke_preauth', { key: KEY }]]);
  });
});

describe('autoAllowMatch', () => {
  const minted = NOW;
  const window = { mintedAt: minted, expiresAt: minted + 300_000 };
  const local = (pairedAt: number, scopes = ['view', 'agent']) =>
    devices([
      { name: 'tablet', paired_at: new Date(pairedAt).toISOString(), enroll_key: KEY, scopes },
    ]);
  it.each([
    ['paired 4 s before the code', minted - 4_000, ['agent'], true],
    ['paired 6 s before the code', minted - 6_000, ['agent'], false],
    ['paired during the code', minted + 60_000, ['agent'], true],
    ['asking for machine', minted + 60_000, ['agent', 'machine'], false],
  ])('%s', (_label, pairedAt, scopes, want) => {
    const fields = record({
      [`device.${DEVICE}`]: stamp({ name: 'tablet', key: KEY, scopes, asking: true }),
    });
    const links = { [A]: link(ok) };
    const req = joinRequest(FLEET, entryOf(fields), fields, links, { [A]: devices() }, 'ask');
    expect(autoAllowMatch(req, local(pairedAt, ['view', ...scopes]), window)).toBe(want);
  });
});
