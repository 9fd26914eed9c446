import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { MachinesApi } from '../hooks/useMachines';
import type { ConnectionPool } from '../machines/pool';
import { pooledMachine, type PooledMachine } from '../testing/pooledMachine';
import { useViewLatency } from './machineFacts';

const A = `m_${'a'.repeat(32)}`;
const B = `m_${'b'.repeat(32)}`;
describe('the latency of the machine in view', () => {
  let pool: ConnectionPool;
  let greet: PooledMachine['greet'];
  beforeEach(() => {
    vi.useFakeTimers();
    ({ pool, greet } = pooledMachine());
  });
  afterEach(() => {
    pool.dispose();
    vi.useRealTimers();
  });

  const apiOf = (): MachinesApi =>
    ({ pool, connections: pool.getSnapshot(), facadeId: 'local' }) as unknown as MachinesApi;

  it.each<[string, string, boolean]>([
    ['its identity holds', A, true],
    ['its identity fails', B, false],
  ])('pings a machine other than the facade only when %s', async (_name, stated, pinged) => {
    const socket = await greet({ machine_id: stated });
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
