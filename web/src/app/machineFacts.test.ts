import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeNet, type FakeNet } from '../core/testkit';
import type { MachinesApi } from '../hooks/useMachines';
import { ConnectionPool } from '../machines/pool';
import type { Machine } from '../machines/records';
import { useViewLatency } from './machineFacts';

const A = `m_${'a'.repeat(32)}`;
const B = `m_${'b'.repeat(32)}`;
const TOKEN = 'e'.repeat(64);
const box: Machine = {
  id: 'm1',
  name: 'box',
  host: 'box',
  port: 9701,
  caFingerprint: 'f'.repeat(64),
};

describe('the latency of the machine in view', () => {
  let net: FakeNet;
  let pool: ConnectionPool;
  beforeEach(() => {
    vi.useFakeTimers();
    net = fakeNet();
    pool = new ConnectionPool(
      { connect: () => `ws://127.0.0.1:41000/s/${TOKEN}`, disconnect: () => {} },
      net.deps,
    );
  });
  afterEach(() => {
    pool.dispose();
    vi.useRealTimers();
  });

  async function greet(machineId: string) {
    pool.sync([box]);
    await vi.advanceTimersByTimeAsync(0);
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

  const apiOf = (): MachinesApi =>
    ({ pool, connections: pool.getSnapshot(), facadeId: 'local' }) as unknown as MachinesApi;

  it.each<[string, string, boolean]>([
    ['its identity holds', A, true],
    ['its identity fails', B, false],
  ])('pings a machine other than the facade only when %s', async (_name, stated, pinged) => {
    const socket = await greet(stated);
    const before = socket.frames().length;
    const { unmount } = renderHook(() => useViewLatency(apiOf(), 'm1', { m1: A }));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    const sent = socket
      .frames()
      .slice(before)
      .map((f) => f.type);
    expect(sent.includes('ping')).toBe(pinged);
    unmount();
  });
});
