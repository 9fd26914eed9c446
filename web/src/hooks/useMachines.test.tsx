import { act, render, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeNet, type FakeNet } from '../core/testkit';
import { fakeTransport } from '../machines/testTransport';
import { LocalPresence, localEndpoints, MachineRegistry } from '../machines/registry';
import {
  PaneMachineContext,
  setDeviceFlag,
  useDeviceFlag,
  useMachines,
  usePaneMachine,
} from './useMachines';

const box = {
  id: 'm1',
  name: 'box',
  host: 'box.tail',
  port: 9701,
  caFingerprint: `sha256:${'a'.repeat(64)}`,
};
const TOKEN = 'c'.repeat(64);

let net: FakeNet;
beforeEach(() => {
  net = fakeNet();
  localStorage.clear();
});
afterEach(() => {
  vi.restoreAllMocks();
});

/** A desktop registry whose local probe answers when the test says so. */
function desktopRegistry(machines: unknown[]) {
  const probes: ((yes: boolean) => void)[] = [];
  const transport = fakeTransport({
    list_machines: () => machines,
    connect_machine: () => ({ proxyPort: 41000, proxyToken: TOKEN }),
    disconnect_machine: () => null,
  });
  const locals = localEndpoints(false, true, 'ws://127.0.0.1:9700').map((endpoint) => ({
    endpoint,
    presence: new LocalPresence({
      probe: () => new Promise<boolean>((resolve) => probes.push(resolve)),
      setTimer: (cb, ms) => setTimeout(cb, ms) as unknown as number,
      clearTimer: (h) => clearTimeout(h),
    }),
  }));
  return { registry: new MachineRegistry({ transport, locals }), probes, transport };
}

describe('useMachines', () => {
  it('holds the facade at "local" with no base until ready, then takes the local machine once it answers', async () => {
    const { registry, probes } = desktopRegistry([box]);
    const { result, unmount } = renderHook(() => useMachines(() => registry, net.deps));
    await vi.waitFor(() => expect(result.current.machines.map((m) => m.id)).toEqual(['m1']));
    expect(result.current.ready).toBe(false);
    expect(result.current.facadeId).toBe('local');
    expect(result.current.activeBase).toBeNull();
    await vi.waitFor(() =>
      expect(result.current.connections.m1?.base).toBe(`ws://127.0.0.1:41000/s/${TOKEN}`),
    );

    await act(async () => probes[0]?.(true));
    await vi.waitFor(() => expect(result.current.ready).toBe(true));
    expect(result.current.machines.map((m) => m.id)).toEqual(['local', 'm1']);
    expect(result.current.facadeId).toBe('local');
    expect(result.current.activeBase).toBe('ws://127.0.0.1:9700');
    expect(net.sockets.map((s) => s.url)).toEqual([
      `ws://127.0.0.1:41000/s/${TOKEN}/ws/control`,
      'ws://127.0.0.1:9700/ws/control',
    ]);
    unmount();
  });

  it('with nothing listed the facade is "local", there is no base, and nothing is dialled', async () => {
    const { registry, probes } = desktopRegistry([]);
    const { result, unmount } = renderHook(() => useMachines(() => registry, net.deps));
    await vi.waitFor(() => expect(probes).toHaveLength(1));
    expect(result.current.machines).toEqual([]);
    expect(result.current.facadeId).toBe('local');
    expect(result.current.activeBase).toBeNull();
    expect(net.sockets).toHaveLength(0);
    unmount();
  });

  it('clears the retired last machine, and a removed paired machine leaves the pool', async () => {
    localStorage.setItem('tarvo.lastMachine', 'm1');
    const { registry, transport } = desktopRegistry([box]);
    transport.answers.set('remove_machine', () => null);
    const { result, unmount } = renderHook(() => useMachines(() => registry, net.deps));
    await vi.waitFor(() => expect(result.current.connections.m1).toBeDefined());
    expect(localStorage.getItem('tarvo.lastMachine')).toBeNull();
    await act(() => result.current.remove('m1'));
    expect(result.current.machines).toEqual([]);
    expect(result.current.connections.m1).toBeUndefined();
    await vi.waitFor(() =>
      expect(transport.calls.some((c) => c.command === 'disconnect_machine')).toBe(true),
    );
    unmount();
  });
});

describe('names', () => {
  it('shows each machine under its display name, resolved over the whole list with hidden locals', async () => {
    localStorage.setItem(
      'tarvo.machineNames',
      JSON.stringify({ m1: { name: 'ubuntu', isDefault: true }, m2: { name: 'ubuntu' } }),
    );
    const m2 = { ...box, id: 'm2', name: 'second', host: '10.0.0.6' };
    const { registry, probes, transport } = desktopRegistry([box, m2]);
    transport.answers.set('local_device_name', () => ' workstation ');
    const { result, unmount } = renderHook(() => useMachines(() => registry, net.deps));
    await vi.waitFor(() => expect(probes).toHaveLength(1));
    await act(async () => probes[0]?.(true));
    await vi.waitFor(() =>
      expect(result.current.machines.map((m) => m.name)).toEqual([
        'workstation',
        'ubuntu · box.tail:9701',
        'ubuntu · 10.0.0.6:9701',
      ]),
    );
    expect(result.current.ownNamedMachines.map((m) => m.name)).toEqual(['', 'ubuntu', 'ubuntu']);
    expect(result.current.nameOffers).toEqual({ m1: 'box' });

    act(() => result.current.rememberName('m2', 'studio', false));
    expect(result.current.machines.map((m) => m.name)).toEqual(['workstation', 'ubuntu', 'studio']);
    act(() => result.current.dismissNameOffer('m1'));
    expect(result.current.nameOffers).toEqual({});
    expect(JSON.parse(localStorage.getItem('tarvo.machineNames')!)).toEqual({
      m1: { name: 'ubuntu', isDefault: true, offered: true },
      m2: { name: 'studio' },
    });

    await act(() => result.current.remove('local'));
    expect(result.current.hiddenLocals.map((m) => m.name)).toEqual(['workstation']);
    unmount();
  });

  it('a placeholder device name is no host name, and a failure gives none', async () => {
    for (const answer of [() => 'Tarvo client', () => Promise.reject(new Error('no'))]) {
      const { registry, probes, transport } = desktopRegistry([]);
      transport.answers.set('local_device_name', answer);
      const { result, unmount } = renderHook(() => useMachines(() => registry, net.deps));
      await vi.waitFor(() => expect(probes).toHaveLength(1));
      await act(async () => probes[0]?.(true));
      await vi.waitFor(() =>
        expect(result.current.machines.map((m) => m.name)).toEqual(['Local daemon']),
      );
      unmount();
    }
  });
});

describe('view contexts', () => {
  it('usePaneMachine is none outside a provider and the provided machine inside', () => {
    expect(renderHook(() => usePaneMachine()).result.current).toBeNull();
    const inside = renderHook(() => usePaneMachine(), {
      wrapper: ({ children }) => (
        <PaneMachineContext.Provider value="m1">{children}</PaneMachineContext.Provider>
      ),
    });
    expect(inside.result.current).toBe('m1');
  });

  it('a device flag written while storage refuses reads back for this run', () => {
    function Flag() {
      return <span data-testid="flag">{String(useDeviceFlag('tarvo.test.open', false))}</span>;
    }
    const view = render(<Flag />);
    expect(view.getByTestId('flag').textContent).toBe('false');
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('quota');
    });
    act(() => setDeviceFlag('tarvo.test.open', true));
    expect(view.getByTestId('flag').textContent).toBe('true');
    expect(localStorage.getItem('tarvo.test.open')).toBeNull();
    vi.restoreAllMocks();
    act(() => setDeviceFlag('tarvo.test.open', false));
    expect(view.getByTestId('flag').textContent).toBe('false');
    expect(localStorage.getItem('tarvo.test.open')).toBe('0');
  });
});
