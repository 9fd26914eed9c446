import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ControlClient } from '../core/controlClient';
import { fakeNet, type FakeNet, type FakeSocket } from '../core/testkit';
import { NO_CONNECTION, type ConnectionSource, type MachineConnection } from '../core/types/connection';
import { useControl } from './useControl';

/** Two machines, each with its own control client; the error lines are kept on the entries. */
function twoMachinePool(net: FakeNet) {
  const clients: Record<string, ControlClient> = {
    A: new ControlClient('ws://127.0.0.1:4001/ws/control', {}, net.deps),
    B: new ControlClient('ws://127.0.0.1:4002/ws/control', {}, net.deps),
  };
  let snapshot: Record<string, MachineConnection> = { A: NO_CONNECTION, B: NO_CONNECTION };
  const listeners = new Set<() => void>();
  const setError = (id: string, lastError: string | null) => {
    snapshot = { ...snapshot, [id]: { ...(snapshot[id] ?? NO_CONNECTION), lastError } };
    for (const l of listeners) l();
  };
  const pool: ConnectionSource = {
    subscribe: (l) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
    getSnapshot: () => snapshot,
    clientFor: (id) => clients[id] ?? null,
    pinRequester: () => null,
    retryNow: (id) => clients[id]?.retryNow(),
    noteError: (id, message) => setError(id, message),
    clearError: (id) => setError(id, null),
    runProviderUpdate: (_id, _vendor, start) => start(),
    onSessionArchived: () => () => {},
    onRelayRequested: () => () => {},
  };
  return { pool, clients };
}

function live(net: FakeNet, client: ControlClient): FakeSocket {
  client.connect();
  const socket = net.last();
  socket.open();
  socket.deliver({ id: 1, type: 'ok', result: { protocol: 2 } });
  return socket;
}

let net: FakeNet;
beforeEach(() => {
  vi.useFakeTimers();
  net = fakeNet();
});
afterEach(() => vi.useRealTimers());

describe('useControl', () => {
  it('a pin taken on A reads not live after a switch to B, yet still fires on A', () => {
    const { pool, clients } = twoMachinePool(net);
    const socketA = live(net, clients.A as ControlClient);
    const { result, rerender } = renderHook(({ id }) => useControl(pool, id), { initialProps: { id: 'A' } });
    const pin = result.current.pin();
    expect(pin?.live()).toBe(true);
    rerender({ id: 'B' });
    expect(pin?.live()).toBe(false);
    pin?.fire('pane.close', { pane_id: 'p' });
    expect(socketA.frames().find((f) => f.type === 'pane.close')).toMatchObject({ pane_id: 'p' });
  });

  it('puts a limit refusal on the error line in its sentence and rethrows; success clears it', async () => {
    const { pool, clients } = twoMachinePool(net);
    const socket = live(net, clients.A as ControlClient);
    const { result } = renderHook(() => useControl(pool, 'A'));
    const failing = result.current.request('pane.create').catch((e: unknown) => e);
    const frame = socket.frames().find((f) => f.type === 'pane.create');
    socket.deliver({ id: frame?.id, error: { code: 'invalid_state', message: 'limit', data: { reason: 'pane_limit', used: 12, max: 10 } } });
    await act(async () => {
      expect(await failing).toMatchObject({ code: 'invalid_state' });
    });
    expect(result.current.lastError).toMatch(/^This computer is at its pane limit \(12 of 10 in use\)/);
    const ok = result.current.request('fs.list');
    socket.deliver({ id: socket.frames().find((f) => f.type === 'fs.list')?.id, type: 'ok', result: [] });
    await act(async () => {
      await ok;
    });
    expect(result.current.lastError).toBeNull();
  });

  it('updateProvider without options sends only the vendor; updateDaemon confirms', async () => {
    const { pool, clients } = twoMachinePool(net);
    const socket = live(net, clients.A as ControlClient);
    const { result } = renderHook(() => useControl(pool, 'A'));
    void result.current.updateProvider('claude').catch(() => {});
    void result.current.updateDaemon({ opId: 'op1' }).catch(() => {});
    const sent = socket.frames();
    expect(sent.find((f) => f.type === 'provider.update')).toEqual({ id: expect.any(Number), type: 'provider.update', vendor: 'claude' });
    expect(sent.find((f) => f.type === 'daemon.update')).toEqual({ id: expect.any(Number), type: 'daemon.update', confirm: true, op_id: 'op1' });
  });

  it('refuses at once without a client and leaves the error line alone', async () => {
    const { result } = renderHook(() => useControl(null, 'A'));
    await expect(result.current.request('ping')).rejects.toThrow('control channel unavailable');
    expect(result.current.conn).toBe('connecting');
    expect(result.current.lastError).toBeNull();
  });
});
