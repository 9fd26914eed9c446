import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DaemonInfo } from '../core/hello';
import type { LiveSource } from '../machines/identities';
import { NO_CONNECTION, type MachineConnection } from '../machines/pool';
import type { EnrolInput } from '../machines/registry';
import type { FieldStamp } from '../records/stamps';
import { approveLinkStore, ownKeyStore } from './fleetApprovals';
import { fleetRecordStore } from './fleetCarrier';
import { declineFleetMember, readFleetDeclined } from './fleetDeclined';
import { deviceIdOfKey } from './fleetEnrol';
import { declineThenRemove, useFleetEnrol, useFleetWaiting } from './useFleetEnrol';

const FLEET = `f_${'1'.repeat(32)}`;
const KEY = `sha256:${'ab'.repeat(32)}`;
const B = `m_${'b'.repeat(32)}`;
const C = `m_${'c'.repeat(32)}`;
const CA = (c: string) => `sha256:${c.repeat(64)}`;

const stamp = (value: unknown): FieldStamp => ({ value, updated_at: 1, machine_id: B });
const fields = (caOfC: string) => ({
  [`member.${B}`]: stamp({ name: 'B', endpoint: '10.0.0.2:7443', ca: CA('b') }),
  [`member.${C}`]: stamp({ name: 'C', endpoint: '10.0.0.3:7443', ca: caOfC }),
  [`device.${deviceIdOfKey(KEY)}`]: stamp({ name: 'laptop', key: KEY, scopes: ['view'] }),
});

const helloB: DaemonInfo = {
  name: 'tarvod',
  protocol: 2,
  build: { version: '0.729.0' },
  machineId: B,
  fleet: { id: FLEET, rev: 1, digest: 'x' },
};

function poolWith(connected: boolean) {
  const listeners = new Set<() => void>();
  let entries: Record<string, MachineConnection> = {};
  const set = (on: boolean) => {
    const base: MachineConnection = {
      ...NO_CONNECTION,
      conn: on ? 'connected' : 'disconnected',
      daemon: on ? helloB : null,
      stateDaemon: on ? helloB : null,
    };
    entries = {
      b: { ...base, state: { ...base.state, machine: { name: 'B', fleet: helloB.fleet! } } },
    };
    for (const l of [...listeners]) l();
  };
  set(connected);
  const pool: LiveSource = {
    getSnapshot: () => entries,
    clientFor: (id) =>
      ({ daemonInfo: entries[id]?.daemon ?? null }) as ReturnType<LiveSource['clientFor']>,
    pinRequester: (id) => ({ machineId: id, live: () => true, request: () => Promise.resolve({}) }),
    subscribe: (l) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
  };
  return { pool, set };
}

let calls: EnrolInput[];
const api = {
  deviceEnrollKey: () => Promise.resolve({ fingerprint: KEY, deviceId: deviceIdOfKey(KEY) }),
  enrol: (input: EnrolInput) => {
    calls.push(input);
    return Promise.reject(new Error('unreachable'));
  },
};

const flush = () =>
  act(async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  });

beforeEach(() => {
  localStorage.clear();
  calls = [];
});
afterEach(() => fleetRecordStore.clear());

function mount(pool: LiveSource, withApi = true) {
  return renderHook(() => {
    useFleetEnrol({ pool, trustedIds: { b: B }, activeMachineId: 'b', api: withApi ? api : null });
    return useFleetWaiting();
  }, {});
}

describe('useFleetEnrol', () => {
  it('feeds the driver from the live members, the merged record and the device key', async () => {
    const { pool } = poolWith(true);
    fleetRecordStore.set(FLEET, { fields: fields(CA('c')), from: ['b'] });
    const { result, unmount } = mount(pool);
    await flush();
    expect(calls).toEqual([
      { host: '10.0.0.3', port: 7443, caFingerprint: CA('c'), machineName: 'C' },
    ]);
    expect(result.current.map((m) => [m.name, m.kind])).toEqual([['C', 'waiting']]);
    unmount();
    // Unmounted, the driver is gone with its waiting members.
    expect(renderHook(() => useFleetWaiting()).result.current).toEqual([]);
  });

  it('enrols from no record read only from a member that has dropped since', async () => {
    const { pool, set } = poolWith(true);
    fleetRecordStore.set(FLEET, { fields: fields(CA('c')), from: ['b'] });
    set(false);
    mount(pool);
    await flush();
    expect(calls).toEqual([]);
  });

  it('does nothing without a host that can enrol', async () => {
    const { pool } = poolWith(true);
    fleetRecordStore.set(FLEET, { fields: fields(CA('c')), from: ['b'] });
    mount(pool, false);
    await flush();
    expect(calls).toEqual([]);
  });

  it("publishes the approval cards' member links and this device's key, and clears them when gone", async () => {
    const { pool, set } = poolWith(true);
    fleetRecordStore.set(FLEET, { fields: fields(CA('c')), from: ['b'] });
    const { unmount } = mount(pool);
    expect(ownKeyStore.get()).toBeUndefined();
    await flush();
    expect(ownKeyStore.get()).toBe(KEY);
    expect(Object.keys(approveLinkStore.get())).toEqual([FLEET]);
    expect(approveLinkStore.get()[FLEET]?.[B]?.hello).toBe(helloB);
    act(() => set(false));
    expect(approveLinkStore.get()).toEqual({});
    act(() => set(true));
    expect(Object.keys(approveLinkStore.get()[FLEET] ?? {})).toEqual([B]);
    unmount();
    expect(approveLinkStore.get()).toEqual({});
    expect(ownKeyStore.get()).toBeUndefined();
  });

  it('in a plain browser publishes the links and no key', async () => {
    const { pool } = poolWith(true);
    const { unmount } = mount(pool, false);
    await flush();
    expect(ownKeyStore.get()).toBeNull();
    expect(Object.keys(approveLinkStore.get()[FLEET] ?? {})).toEqual([B]);
    unmount();
    expect(approveLinkStore.get()).toEqual({});
  });

  it('lifts a decline once the record lists another CA, and then enrols', async () => {
    const { pool } = poolWith(true);
    declineFleetMember(C, CA('c'));
    fleetRecordStore.set(FLEET, { fields: fields(CA('c')), from: ['b'] });
    mount(pool);
    await flush();
    expect(calls).toEqual([]);
    act(() => fleetRecordStore.set(FLEET, { fields: fields(CA('e')), from: ['b'] }));
    await flush();
    expect(readFleetDeclined()).toEqual({});
    expect(calls.map((c) => c.caFingerprint)).toEqual([CA('e')]);
  });

  it('a removal declines the member its confirmed id names, then removes', async () => {
    fleetRecordStore.set(FLEET, { fields: fields(CA('c')), from: ['b'] });
    const remove = vi.fn(() => Promise.resolve());
    await declineThenRemove(remove, { c: C, x: 'local' })('c');
    expect(remove).toHaveBeenCalledWith('c');
    expect(readFleetDeclined()).toEqual({ [C]: CA('c') });
    await declineThenRemove(remove, {})('y');
    expect(readFleetDeclined()).toEqual({ [C]: CA('c') });
  });
});
