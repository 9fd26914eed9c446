// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { DaemonInfo } from '../core/hello';
import type { ControlClient } from '../core/controlClient';
import { hello, ID } from '../machines/crossTestkit';
import type { LiveSource } from '../machines/identities';
import {
  NO_CONNECTION,
  refusingRequests,
  type MachineConnection,
  type MachineRequests,
} from '../machines/pool';
import { machinePageSources } from './machinePages';
import { settingsRequests } from './settingsReach';

const A = ID('a');
const B = ID('b');

/** A pool of one machine "m1" whose connection the test swaps, pinned as the real pool pins. */
function source(first: DaemonInfo | null) {
  const sent: string[] = [];
  let client: ControlClient | null = null;
  let snapshot: Record<string, MachineConnection> = {};
  const connect = (info: DaemonInfo | null) => {
    const made = {
      daemonInfo: info,
      request: async (type: string) => {
        sent.push(type);
        return { ok: type };
      },
    } as unknown as ControlClient;
    client = info === null ? null : made;
    snapshot =
      info === null
        ? { m1: { ...NO_CONNECTION, conn: 'reconnecting' } }
        : { m1: { ...NO_CONNECTION, conn: 'connected', daemon: info, stateDaemon: info } };
  };
  connect(first);
  const pool: LiveSource = {
    getSnapshot: () => snapshot,
    clientFor: (id) => (id === 'm1' ? client : null),
    pinRequester: (id) => {
      const held = id === 'm1' ? client : null;
      const info = held?.daemonInfo ?? null;
      if (held === null || info === null) return null;
      const live = () => held.daemonInfo === info && client === held;
      return {
        machineId: id,
        live,
        request: (type, params, options) =>
          live()
            ? held.request(type, params, options)
            : Promise.reject(new Error('control connection not available')),
      };
    },
    subscribe: () => () => {},
  };
  return { pool, sent, connect };
}

const active: MachineRequests = refusingRequests('local');

describe('settingsRequests', () => {
  it.each([
    ['the active machine gets its own requests', hello(A), { m1: A }, 'm1', 'active'],
    ['a trusted live connection gets pinned requests', hello(A), { m1: A }, 'other', 'pinned'],
    ['a hello naming another id refuses', hello(B), { m1: A }, 'other', 'refusing'],
    ['a machine never confirmed refuses', hello(A), {}, 'other', 'refusing'],
    ['a machine without a connection refuses', null, { m1: A }, 'other', 'refusing'],
  ] as const)('%s', async (_name, first, ids, activeId, want) => {
    const { pool, sent } = source(first);
    const requests = settingsRequests(pool, ids, activeId, 'm1', active);
    if (want === 'active') {
      expect(requests).toBe(active);
      return;
    }
    expect(requests.machineId).toBe('m1');
    const answer = requests.request('machine.info');
    if (want === 'pinned') {
      await expect(answer).resolves.toEqual({ ok: 'machine.info' });
      expect(sent).toEqual(['machine.info']);
    } else {
      await expect(answer).rejects.toThrow();
      expect(sent).toEqual([]);
    }
  });

  it('keeps one object per checked hello and per refused id, and a pinned set refuses once its connection is gone', async () => {
    const { pool, sent, connect } = source(hello(A));
    const first = settingsRequests(pool, { m1: A }, 'local', 'm1', active);
    expect(settingsRequests(pool, { m1: A }, 'local', 'm1', active)).toBe(first);

    // The machine reconnects: a new hello is a new set, and the old one no longer reaches it.
    connect(hello(A));
    const second = settingsRequests(pool, { m1: A }, 'local', 'm1', active);
    expect(second).not.toBe(first);
    await expect(first.request('devices.list')).rejects.toThrow();
    await expect(second.request('devices.list')).resolves.toEqual({ ok: 'devices.list' });
    expect(sent).toEqual(['devices.list']);

    connect(null);
    const refusing = settingsRequests(pool, { m1: A }, 'local', 'm1', active);
    expect(settingsRequests(pool, { m1: A }, 'local', 'm1', active)).toBe(refusing);
    await expect(refusing.request('devices.list')).rejects.toThrow();
    await expect(second.request('devices.list')).rejects.toThrow();
  });
});

describe('machinePageSources', () => {
  const machines = [{ id: 'm1', name: 'box' }];

  it.each([
    ['a trusted connection has a page', hello(A), { m1: A }, true],
    ['a hello that failed the check has none', hello(B), { m1: A }, false],
    ['a machine not connected has none', null, { m1: A }, false],
  ] as const)('%s', (_name, first, ids, want) => {
    const { pool } = source(first);
    const pages = machinePageSources({ machines, pool, confirmed: ids, activeId: 'local', active });
    expect(pages.m1 !== null).toBe(want);
    if (want) expect(pages.m1).toMatchObject({ id: 'm1', name: 'box', hello: first });
  });

  it('an unchanged machine keeps its source object; a new hello makes a new one', () => {
    const { pool, connect } = source(hello(A));
    const input = { machines, pool, confirmed: { m1: A }, activeId: 'local', active };
    const first = machinePageSources(input).m1;
    expect(machinePageSources(input).m1).toBe(first);
    connect(hello(A));
    expect(machinePageSources(input).m1).not.toBe(first);
  });
});
