import { act, renderHook } from '@testing-library/react';
import { expect, it } from 'vitest';
import { fakeNet } from '../core/testkit';
import { ConnectionPool, refusingRequests } from '../machines/pool';
import { useRequestFor } from './useRequestFor';

const box = { id: 'm1', name: 'box', host: 'box.tail', port: 9701, caFingerprint: '' };

it('answers the active functions for the active id, one stable object per pooled machine, and a new one after a drop', () => {
  const net = fakeNet();
  const pool = new ConnectionPool(
    { connect: () => 'ws://127.0.0.1:41000', disconnect: () => {} },
    net.deps,
  );
  const active = refusingRequests('local');
  pool.sync([box]);
  const { result, rerender } = renderHook(() => useRequestFor(pool, active));
  expect(result.current('local')).toBe(active);
  const first = result.current('m1');
  rerender();
  expect(result.current('m1')).toBe(first);
  act(() => pool.sync([]));
  act(() => pool.sync([box]));
  const again = result.current('m1');
  expect(again).not.toBe(first);
  expect(again.machineId).toBe('m1');
  pool.dispose();
});
