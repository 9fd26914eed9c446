import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeNet, type FakeNet } from '../core/testkit';
import { CONTROL_UNAVAILABLE } from '../core/types/connection';
import type { Trees, Workspace } from '../core/types/machineState';
import { ConnectionPool, NO_CONNECTION } from '../machines/pool';
import type { Machine } from '../machines/records';
import {
  admittedTrees,
  checkedRequests,
  identityHolds,
  machineRequests,
  MACHINE_NOT_CONNECTED,
  sendToMachine,
  shareTrees,
  sidebarMeta,
  verifiedConn,
} from './appTrees';
import { trustedHello } from '../machines/identities';

const A = `m_${'a'.repeat(32)}`;
const B = `m_${'b'.repeat(32)}`;
const ws = (id: string): Workspace => ({ id, name: id, cwd: '/', tabs: [] });

describe('trees kept by identity', () => {
  it('a frame that changes nothing keeps the same object; a change keeps the others', () => {
    const prev: Trees = { a: [ws('1')], b: [ws('2')] };
    expect(shareTrees(prev, { a: [ws('1')], b: [ws('2')] })).toBe(prev);
    const next = shareTrees(prev, { a: [ws('1')], b: [ws('3')] });
    expect(next).not.toBe(prev);
    expect(next.a).toBe(prev.a);
    expect(next.b?.[0]?.id).toBe('3');
    const fewer = shareTrees(prev, { a: [ws('1')] });
    expect(fewer).not.toBe(prev);
    expect(fewer.a).toBe(prev.a);
  });

  it('empties the trees of machines not admitted, the same object when all are', () => {
    const trees: Trees = { a: [ws('1')], b: [ws('2')] };
    expect(admittedTrees(trees, ['a', 'b'])).toBe(trees);
    expect(admittedTrees(trees, ['a'])).toEqual({ a: [ws('1')], b: [] });
  });

  it.each([
    ['a tree under the live hello', { machineId: A }, { machineId: A }, A],
    ['a new daemon before its first frame', { machineId: B }, { machineId: A }, undefined],
    ['a dropped machine keeps its tree id', null, { machineId: A }, A],
    ['no tree yet', { machineId: A }, null, undefined],
  ])('meta: %s', (_, daemon, stateDaemon, treeId) => {
    const meta = sidebarMeta({
      ...NO_CONNECTION,
      daemon: daemon === null ? null : { name: 'tarvod', protocol: 2, build: null, ...daemon },
      stateDaemon:
        stateDaemon === null ? null : { name: 'tarvod', protocol: 2, build: null, ...stateDaemon },
    });
    expect(meta.treeMachineId).toBe(treeId);
    expect(meta.treeLoaded).toBe(stateDaemon !== null);
  });

  it('an identity holds only when the confirmed, live and tree ids agree', () => {
    expect(identityHolds(A, { machineId: A }, { machineId: A })).toBe(true);
    expect(identityHolds(A, { machineId: B }, { machineId: A })).toBe(false);
    expect(identityHolds(A, { machineId: A }, { machineId: B })).toBe(false);
    expect(identityHolds(null, { machineId: A }, { machineId: A })).toBe(false);
    expect(verifiedConn('connected', false)).toBe('connecting');
    expect(verifiedConn('connected', true)).toBe('connected');
    expect(verifiedConn('reconnecting', false)).toBe('reconnecting');
  });
});

describe('requests to a verified machine over the pool', () => {
  let net: FakeNet;
  beforeEach(() => {
    vi.useFakeTimers();
    net = fakeNet();
  });
  afterEach(() => vi.useRealTimers());
  const TOKEN = 'e'.repeat(64);
  const box: Machine = {
    id: 'm1',
    name: 'box',
    host: 'box',
    port: 9701,
    caFingerprint: 'f'.repeat(64),
  };

  async function greet(machineId: string) {
    const socket = net.last();
    socket.open();
    socket.deliver({
      id: 1,
      type: 'ok',
      result: { daemon: 'tarvod', protocol: 2, machine_id: machineId },
    });
    await vi.advanceTimersByTimeAsync(0);
    socket.deliver({ id: 2, type: 'ok', result: { state: { workspaces: [] } } });
    await vi.advanceTimersByTimeAsync(0);
    return socket;
  }

  it('refuses after a reconnect to another daemon, and sends nothing to it', async () => {
    const pool = new ConnectionPool(
      { connect: () => `ws://127.0.0.1:41000/s/${TOKEN}`, disconnect: () => {} },
      net.deps,
    );
    pool.sync([box]);
    await vi.advanceTimersByTimeAsync(0);
    const first = await greet(A);
    const ids = { m1: A };
    const hello = trustedHello(pool, ids, 'm1');
    expect(hello?.machineId).toBe(A);
    const pinned = checkedRequests(pool, 'm1', hello);
    const answer = pinned.request('tab.rename', { tab_id: 't', name: 'x' });
    const frame = first.lastFrame();
    expect(frame).toMatchObject({ type: 'tab.rename', tab_id: 't', name: 'x' });
    first.deliver({ id: frame.id, type: 'ok', result: {} });
    await expect(answer).resolves.toEqual({});

    first.drop();
    await vi.advanceTimersByTimeAsync(10_000);
    const second = await greet(B);
    expect(second).not.toBe(first);
    const before = second.frames().length;
    await expect(pinned.request('tab.rename', { tab_id: 't', name: 'y' })).rejects.toThrow(
      CONTROL_UNAVAILABLE,
    );
    await expect(machineRequests(pool, ids, 'm1').request('pane.close', {})).rejects.toThrow(
      CONTROL_UNAVAILABLE,
    );
    await expect(
      sendToMachine(
        { facadeId: 'local', facadeRequest: async () => 'facade', pool, ids },
        'm1',
        'machine.rename',
        { name: 'n' },
      ),
    ).rejects.toThrow(MACHINE_NOT_CONNECTED);
    expect(second.frames().length).toBe(before);
    pool.dispose();
  });
});
