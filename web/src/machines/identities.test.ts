import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ControlClient } from '../core/controlClient';
import type { DaemonInfo } from '../core/hello';
import { fakeNet, type FakeNet } from '../core/testkit';
import {
  forgetIdentity,
  identityView,
  learnIdentity,
  liveFirst,
  liveReach,
  machineIdOf,
  MACHINE_IDS_KEY,
  onPluginsChanged,
  readIdentities,
  readMachineIds,
  runLive,
  trustedHello,
  trustIdentity,
  unconfirmedOf,
  upsertMachineId,
  useMachineIds,
  writeIdentities,
  type Identities,
  type LiveSource,
  type PeekFunction,
} from './identities';
import { ConnectionPool, NO_CONNECTION, type MachineConnection } from './pool';
import type { Machine } from './records';

const A = `m_${'a'.repeat(32)}`;
const B = `m_${'b'.repeat(32)}`;
const C = `m_${'c'.repeat(32)}`;
const FP1 = `sha256:${'1'.repeat(64)}`;
const FP2 = `sha256:${'2'.repeat(64)}`;

const hello = (machineId?: string): DaemonInfo => ({
  name: 'tarvod',
  protocol: 2,
  build: null,
  ...(machineId === undefined ? {} : { machineId }),
});

beforeEach(() => localStorage.clear());

describe('stored identities', () => {
  const read = (value: unknown) => {
    localStorage.setItem(
      MACHINE_IDS_KEY,
      typeof value === 'string' ? value : JSON.stringify(value),
    );
    return readIdentities();
  };

  it.each([
    ['absent', null, {}],
    ['empty', '', {}],
    ['not JSON', '{', {}],
    ['an array', [A], {}],
    ['a bare id (older form)', { m1: A }, { m1: { machineId: A, fingerprint: null } }],
    ['a bare text that is no id', { m1: 'm_short' }, {}],
    ['an empty client id', { '': A }, {}],
    ['an object without a valid id', { m1: { id: 'x', fp: FP1 } }, {}],
    ['an array entry', { m1: [A] }, {}],
    ['a clean object', { m1: { id: A, fp: FP1 } }, { m1: { machineId: A, fingerprint: FP1 } }],
    [
      'a fingerprint of 129 characters',
      { m1: { id: A, fp: 'f'.repeat(129) } },
      { m1: { machineId: A, fingerprint: null, tainted: true } },
    ],
    [
      'a fingerprint that is a number',
      { m1: { id: A, fp: 7 } },
      { m1: { machineId: A, fingerprint: null, tainted: true } },
    ],
    [
      'a pending change',
      { m1: { id: A, fp: FP1, pending: { id: B, fp: FP2 } } },
      { m1: { machineId: A, fingerprint: FP1, pending: { machineId: B, fingerprint: FP2 } } },
    ],
    [
      'a pending change without a fingerprint',
      { m1: { id: A, fp: FP1, pending: { id: B } } },
      { m1: { machineId: A, fingerprint: FP1, tainted: true } },
    ],
    [
      'awaiting an id',
      { m1: { id: A, fp: FP2, awaiting: true } },
      { m1: { machineId: A, fingerprint: FP2, awaitingId: true } },
    ],
    [
      'awaiting without a fingerprint',
      { m1: { id: A, awaiting: true } },
      { m1: { machineId: A, fingerprint: null, tainted: true } },
    ],
    [
      'awaiting that is not exactly true',
      { m1: { id: A, fp: FP1, awaiting: 1 } },
      { m1: { machineId: A, fingerprint: FP1, tainted: true } },
    ],
    [
      'marked bad',
      { m1: { id: A, fp: FP1, bad: true } },
      { m1: { machineId: A, fingerprint: FP1, tainted: true } },
    ],
  ])('%s', (_name, stored, want) => {
    if (stored === null) expect(readIdentities()).toEqual({});
    else expect(read(stored)).toEqual(want);
  });

  it('writes every record back in a form that reads the same, "__proto__" included', () => {
    const records = {
      ...JSON.parse(`{"__proto__": {"machineId": "${A}", "fingerprint": null}}`),
      m1: { machineId: A, fingerprint: FP1, pending: { machineId: B, fingerprint: FP2 } },
      m2: { machineId: B, fingerprint: FP2, awaitingId: true },
      m3: { machineId: C, fingerprint: null, tainted: true },
      local: { machineId: C, fingerprint: '' },
    } as Identities;
    writeIdentities(records);
    expect(readIdentities()).toEqual(records);
    expect(Object.hasOwn(readIdentities(), '__proto__')).toBe(true);
    expect(readMachineIds()).toEqual(JSON.parse(`{"__proto__":"${A}","local":"${C}"}`));
  });

  it('has no id for "constructor" or "toString" until one is learnt', () => {
    expect(machineIdOf({}, 'constructor')).toBeNull();
    expect(machineIdOf({}, 'toString')).toBeNull();
    expect(
      machineIdOf(identityView({}, [{ id: 'constructor', caFingerprint: FP1 }]).ids, 'constructor'),
    ).toBeNull();
  });
});

describe('learning from a hello and confirming', () => {
  const listed = [
    { id: 'm1', caFingerprint: FP1 },
    { id: 'm2', caFingerprint: FP2 },
  ];
  const view = (records: Identities, machines = listed) => identityView(records, machines);

  it('binds a first id under the dialled fingerprint, even one another machine holds', () => {
    const one = learnIdentity({}, 'm1', hello(A), FP1);
    expect(one).toEqual({ m1: { machineId: A, fingerprint: FP1 } });
    const two = learnIdentity(one, 'm2', hello(A), FP2);
    expect(view(two).ids).toEqual({ m1: A, m2: A });
  });

  it.each([
    ['no client id', '', hello(A)],
    ['no hello', 'm1', null],
    ['a hello without an id', 'm1', hello()],
    ['a malformed id', 'm1', { ...hello(), machineId: 'm_XYZ' }],
  ])('changes nothing for %s', (_name, clientId, h) => {
    const records: Identities = { m1: { machineId: A, fingerprint: FP1 } };
    expect(learnIdentity(records, clientId, h, FP1)).toBe(records);
  });

  it('an older bare entry adopts the fingerprint on its first hello with the same id and stays trusted', () => {
    const records: Identities = { m1: { machineId: A, fingerprint: null } };
    const next = learnIdentity(records, 'm1', hello(A), FP1);
    expect(next).toEqual({ m1: { machineId: A, fingerprint: FP1 } });
    expect(view(next).ids).toEqual({ m1: A });
    expect(learnIdentity(next, 'm1', hello(A), FP1)).toBe(next);
  });

  it('a new id stays pending, leaves the trusted ids, and the same hello again changes nothing', () => {
    const records: Identities = { m1: { machineId: A, fingerprint: FP1 } };
    const next = learnIdentity(records, 'm1', hello(B), FP1);
    expect(next.m1).toEqual({
      machineId: A,
      fingerprint: FP1,
      pending: { machineId: B, fingerprint: FP1 },
    });
    expect(view(next)).toEqual({
      ids: {},
      unconfirmed: { m1: { machineId: B, fingerprint: FP1, boundMachineId: A } },
    });
    expect(learnIdentity(next, 'm1', hello(B), FP1)).toBe(next);
    // The machine back as it was bound withdraws the pending change.
    expect(learnIdentity(next, 'm1', hello(A), FP1)).toEqual(records);
  });

  it('a re-pair under the same client id is unconfirmed at once, before any hello', () => {
    const records: Identities = { m1: { machineId: A, fingerprint: FP1 } };
    expect(view(records, [{ id: 'm1', caFingerprint: FP2 }])).toEqual({
      ids: {},
      unconfirmed: { m1: { machineId: null, fingerprint: FP2, boundMachineId: A } },
    });
    // A hello had over the new certificate becomes the pending change, never the binding.
    expect(learnIdentity(records, 'm1', hello(A), FP2).m1?.pending).toEqual({
      machineId: A,
      fingerprint: FP2,
    });
  });

  it('a tainted entry is never healed by a hello, only by confirming or forgetting', () => {
    const tainted: Identities = { m1: { machineId: A, fingerprint: null, tainted: true } };
    expect(view(tainted).unconfirmed.m1).toEqual({
      machineId: null,
      fingerprint: null,
      boundMachineId: A,
    });
    const heard = learnIdentity(tainted, 'm1', hello(A), FP1);
    expect(heard.m1).toEqual({
      machineId: A,
      fingerprint: null,
      tainted: true,
      pending: { machineId: A, fingerprint: FP1 },
    });
    expect(learnIdentity(heard, 'm1', hello(A), FP1)).toBe(heard);
    expect(view(heard).ids).toEqual({});
    const shown = view(heard).unconfirmed.m1!;
    expect(view(trustIdentity(heard, 'm1', shown, FP1)).ids).toEqual({ m1: A });
    expect(forgetIdentity(tainted, 'm1')).toEqual({});
    expect(forgetIdentity(tainted, 'm2')).toBe(tainted);
  });

  it('confirming a certificate without a new id awaits one, bound only by a hello under exactly it', () => {
    const records: Identities = { m1: { machineId: A, fingerprint: FP1 } };
    const now = [{ id: 'm1', caFingerprint: FP2 }];
    const shown = view(records, now).unconfirmed.m1!;
    const awaiting = trustIdentity(records, 'm1', shown, FP2);
    expect(awaiting.m1).toEqual({ machineId: A, fingerprint: FP2, awaitingId: true });
    expect(view(awaiting, now)).toEqual({ ids: {}, unconfirmed: {} });
    const wrong = learnIdentity(awaiting, 'm1', hello(B), FP1);
    expect(wrong.m1?.pending).toEqual({ machineId: B, fingerprint: FP1 });
    expect(learnIdentity(awaiting, 'm1', hello(B), FP2)).toEqual({
      m1: { machineId: B, fingerprint: FP2 },
    });
  });

  it('a confirm after the change moved does nothing; a pending change confirmed becomes the binding', () => {
    const records = learnIdentity({ m1: { machineId: A, fingerprint: FP1 } }, 'm1', hello(B), FP1);
    const shown = view(records).unconfirmed.m1!;
    const moved = learnIdentity(records, 'm1', hello(C), FP1);
    expect(trustIdentity(moved, 'm1', shown, FP1)).toBe(moved);
    expect(trustIdentity(records, 'm1', shown, FP1)).toEqual({
      m1: { machineId: B, fingerprint: FP1 },
    });
    // Nothing shown now, or no record at all: unchanged.
    const clean: Identities = { m1: { machineId: A, fingerprint: FP1 } };
    expect(trustIdentity(clean, 'm1', shown, FP1)).toBe(clean);
    expect(trustIdentity({}, 'm1', shown, FP1)).toEqual({});
  });

  it('a tainted entry confirmed with no certificate known is forgotten', () => {
    const tainted: Identities = { m1: { machineId: A, fingerprint: null, tainted: true } };
    const shown = unconfirmedOf(tainted).m1!;
    expect(trustIdentity(tainted, 'm1', shown, null)).toEqual({});
  });

  it('a local machine takes a new id unless another listed machine already holds it', () => {
    const records: Identities = {
      local: { machineId: A, fingerprint: '' },
      m1: { machineId: B, fingerprint: FP1 },
    };
    const moved = learnIdentity(records, 'local', hello(C), FP1);
    expect(moved.local).toEqual({ machineId: C, fingerprint: '' });
    expect(learnIdentity(records, 'local', hello(B), '', ['local', 'm1'])).toBe(records);
    // Not listed now, so it does not hold the id any more.
    expect(learnIdentity(records, 'local', hello(B), '', ['local']).local?.machineId).toBe(B);
    expect(learnIdentity(moved, 'local', hello(C), '')).toBe(moved);
    expect(upsertMachineId({ a: A }, 'a', A)).toEqual({ a: A });
  });
});

describe('live reach', () => {
  function source(entry: Partial<MachineConnection> | null, clientHello: DaemonInfo | null) {
    const client = { daemonInfo: clientHello } as unknown as ControlClient;
    const listeners = new Set<() => void>();
    let snapshot: Record<string, MachineConnection> =
      entry === null ? {} : { m1: { ...NO_CONNECTION, ...entry } };
    const sent: unknown[] = [];
    const pool: LiveSource & { set(e: Partial<MachineConnection>): void; sent: unknown[] } = {
      sent,
      getSnapshot: () => snapshot,
      clientFor: (id) => (id === 'm1' ? client : null),
      pinRequester: (id) =>
        id === 'm1'
          ? {
              machineId: id,
              live: () => true,
              request: async (type, params, options) => {
                sent.push([type, params, options]);
                return { pong: type };
              },
            }
          : null,
      subscribe: (l) => {
        listeners.add(l);
        return () => listeners.delete(l);
      },
      set(e) {
        snapshot = { m1: { ...snapshot.m1!, ...e } };
        for (const l of [...listeners]) l();
      },
    };
    return pool;
  }

  const h = hello(A);
  it.each([
    ['connected with the trusted id', { conn: 'connected', daemon: h }, h, { m1: A }, h],
    ['not connected', { conn: 'reconnecting', daemon: h }, h, { m1: A }, null],
    ['a hello without an id', { conn: 'connected', daemon: hello() }, hello(), { m1: A }, null],
    ['another id than the trusted one', { conn: 'connected', daemon: h }, h, { m1: B }, null],
    ['no trusted id', { conn: 'connected', daemon: h }, h, {}, null],
    [
      'a client already on a new handshake',
      { conn: 'connected', daemon: h },
      hello(A),
      { m1: A },
      null,
    ],
  ] as const)('trustedHello: %s', (_name, entry, clientHello, ids, want) => {
    const pool = source(entry as Partial<MachineConnection>, clientHello);
    expect(trustedHello(pool, ids, 'm1')).toBe(want);
    expect(liveReach(pool, ids, 'm1')?.hello ?? null).toBe(want);
  });

  it('a verified live connection runs the peek and ignores the caller budget; otherwise the fallback', async () => {
    const pool = source({ conn: 'connected', daemon: h }, h);
    const fallback = vi.fn(async () => 'peeked') as unknown as PeekFunction;
    const finder = (id: string) => liveReach(pool, { m1: A }, id);
    const peek = liveFirst(finder, fallback);
    await expect(
      peek({ id: 'm1' }, async (request, info) => [
        await request('ping', {}, { timeoutMs: 1 }),
        info.machineId,
      ]),
    ).resolves.toEqual([{ pong: 'ping' }, A]);
    expect(pool.sent).toEqual([['ping', {}, undefined]]);
    await expect(peek({ id: 'm2' }, async () => 'live')).resolves.toBe('peeked');
    expect(fallback).toHaveBeenCalledTimes(1);
  });

  it('runLive: aborted before, during a run, and every send after the abort', async () => {
    const pool = source({ conn: 'connected', daemon: h }, h);
    const reach = liveReach(pool, { m1: A }, 'm1')!;
    await expect(runLive(reach, async () => 1, AbortSignal.abort())).rejects.toThrow('aborted');
    const controller = new AbortController();
    let send: ((type: 'ping') => Promise<unknown>) | null = null;
    const running = runLive(
      reach,
      (request) => {
        send = (type) => request(type);
        return new Promise(() => {});
      },
      controller.signal,
    );
    controller.abort();
    await expect(running).rejects.toThrow('aborted');
    await expect(send!('ping')).rejects.toThrow('aborted');
    expect(pool.sent).toEqual([]);
    // A run that throws at once fails its promise instead of the caller.
    await expect(
      runLive(reach, () => {
        throw new Error('boom');
      }),
    ).rejects.toThrow('boom');
  });

  it('onPluginsChanged hands only the frames that arrive from now on, until removed', () => {
    const first = { type: 'event' as const, event: 'plugins.changed' };
    const pool = source({ conn: 'connected', pluginsChanged: first }, h);
    const seen: unknown[] = [];
    const off = onPluginsChanged(pool, 'm1', (f) => seen.push(f));
    pool.set({ lastError: 'x' });
    const second = { type: 'event' as const, event: 'plugins.changed', plugin: 'p' };
    pool.set({ pluginsChanged: second });
    off();
    pool.set({ pluginsChanged: { ...second } });
    expect(seen).toEqual([second]);
  });
});

describe('useMachineIds over the pool', () => {
  let net: FakeNet;
  beforeEach(() => {
    vi.useFakeTimers();
    net = fakeNet();
  });
  afterEach(() => vi.useRealTimers());

  const TOKEN = 'e'.repeat(64);
  const box: Machine = { id: 'm1', name: 'box', host: 'box', port: 9701, caFingerprint: FP1 };

  async function greet(socket = net.last(), machineId = A) {
    socket.open();
    socket.deliver({
      id: 1,
      type: 'ok',
      result: { daemon: 'tarvod', protocol: 2, machine_id: machineId },
    });
    await vi.advanceTimersByTimeAsync(0);
  }

  it('learns each hello once under the fingerprint its connection was dialled for, and stores it', async () => {
    const connector = { connect: () => `ws://127.0.0.1:41000/s/${TOKEN}`, disconnect: () => {} };
    const pool = new ConnectionPool(connector, net.deps);
    pool.sync([box]);
    const { result, rerender } = renderHook(({ machines }) => useMachineIds(machines, pool), {
      initialProps: { machines: [box] },
    });
    await act(() => greet());
    expect(result.current.ids).toEqual({ m1: A });
    expect(JSON.parse(localStorage.getItem(MACHINE_IDS_KEY)!)).toEqual({ m1: { id: A, fp: FP1 } });

    // Re-paired: the list carries a new certificate before the pool redials. The old connection's
    // hello is not filed under it, and the machine is unconfirmed with no id until confirmed.
    const repaired = { ...box, caFingerprint: FP2 };
    rerender({ machines: [repaired] });
    expect(result.current.ids).toEqual({});
    expect(result.current.unconfirmed.m1).toEqual({
      machineId: null,
      fingerprint: FP2,
      boundMachineId: A,
    });
    await act(async () => {
      pool.sync([repaired]);
      await vi.advanceTimersByTimeAsync(0);
    });
    await act(() => greet(net.last(), B));
    expect(result.current.unconfirmed.m1).toEqual({
      machineId: B,
      fingerprint: FP2,
      boundMachineId: A,
    });

    act(() => result.current.trust('m1', result.current.unconfirmed.m1!));
    expect(result.current.ids).toEqual({ m1: B });
    expect(readMachineIds()).toEqual({ m1: B });
    pool.dispose();
  });

  it('a hello of a machine not listed yet waits for it', async () => {
    const connector = { connect: () => `ws://127.0.0.1:41000/s/${TOKEN}`, disconnect: () => {} };
    const pool = new ConnectionPool(connector, net.deps);
    pool.sync([box]);
    const { result, rerender } = renderHook(({ machines }) => useMachineIds(machines, pool), {
      initialProps: { machines: [] as Machine[] },
    });
    await act(() => greet());
    expect(result.current.records).toEqual({});
    rerender({ machines: [box] });
    expect(result.current.ids).toEqual({ m1: A });
    pool.dispose();
  });
});
