// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AgentStream } from '../core/seqStream';
import { streamSocketDeps } from '../core/streamSockets';
import { fakeNet, type FakeNet } from '../core/testkit';
import {
  ConnectionPool,
  isFirstRun,
  liveProviderUpdate,
  mergeMachineStates,
  NO_CONNECTION,
  poolRequests,
  type Connector,
} from './pool';
import type { Machine, MachineConnState } from './records';

const TOKEN = 'e'.repeat(64);
const box: Machine = {
  id: 'm1',
  name: 'box',
  host: 'box.tail',
  port: 9701,
  caFingerprint: `sha256:${'a'.repeat(64)}`,
};
const local: Machine = {
  id: 'local',
  name: 'Local daemon',
  host: '127.0.0.1',
  port: 9700,
  caFingerprint: '',
};

/** A connector whose answers the test settles one by one. */
function scriptedConnector() {
  const asks: { id: string; resolve: (base: string) => void; reject: (e: Error) => void }[] = [];
  const disconnects: string[] = [];
  const connector: Connector = {
    connect: (id) => new Promise<string>((resolve, reject) => asks.push({ id, resolve, reject })),
    disconnect: (id) => {
      disconnects.push(id);
    },
  };
  return { connector, asks, disconnects };
}

let net: FakeNet;
beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(1_000_000);
  net = fakeNet();
});
afterEach(() => {
  vi.useRealTimers();
});

async function helloAndTree(
  pool: ConnectionPool,
  id: string,
  socket = net.last(),
  workspaces: unknown[] = [],
) {
  socket.open();
  socket.deliver({
    id: 1,
    type: 'ok',
    result: { daemon: 'tarvod', protocol: 2, build: { version: '1.0.0' } },
  });
  await vi.advanceTimersByTimeAsync(0);
  socket.deliver({ id: 2, type: 'ok', result: { state: { workspaces } } });
  await vi.advanceTimersByTimeAsync(0);
  return pool.getSnapshot()[id];
}

describe('redial of a failed connect', () => {
  it('waits 500, 1000, 2000 ms with growing attempts, and a success resets the next failure to 500 ms', async () => {
    const { connector, asks } = scriptedConnector();
    const pool = new ConnectionPool(connector, net.deps);
    pool.sync([box]);
    expect(pool.getSnapshot().m1).toMatchObject({
      conn: 'connecting',
      base: null,
      caFingerprint: box.caFingerprint,
    });

    const schedule: unknown[] = [];
    for (const delay of [500, 1000, 2000]) {
      asks[asks.length - 1]?.reject(new Error('the splice failed'));
      await vi.advanceTimersByTimeAsync(0);
      const entry = pool.getSnapshot().m1;
      schedule.push(entry?.retry);
      expect(entry).toMatchObject({
        conn: 'disconnected',
        base: null,
        connectError: 'the splice failed',
      });
      const before = asks.length;
      await vi.advanceTimersByTimeAsync(delay - 1);
      expect(asks.length).toBe(before);
      await vi.advanceTimersByTimeAsync(1);
      expect(asks.length).toBe(before + 1);
    }
    expect(schedule).toEqual([
      { attempt: 1, delayMs: 500, at: 1_000_500 },
      { attempt: 2, delayMs: 1000, at: 1_000_000 + 500 + 1000 },
      { attempt: 3, delayMs: 2000, at: 1_000_000 + 500 + 1000 + 2000 },
    ]);

    asks[asks.length - 1]?.resolve(`ws://127.0.0.1:41000/s/${TOKEN}`);
    await vi.advanceTimersByTimeAsync(0);
    expect(net.last().url).toBe(`ws://127.0.0.1:41000/s/${TOKEN}/ws/control`);
    expect(pool.getSnapshot().m1).toMatchObject({
      base: `ws://127.0.0.1:41000/s/${TOKEN}`,
      connectError: null,
      retry: null,
    });

    pool.retryNow('m1');
    pool.sync([{ ...box, port: 9800 }]);
    await vi.advanceTimersByTimeAsync(0);
    asks[asks.length - 1]?.reject(new Error('again'));
    await vi.advanceTimersByTimeAsync(0);
    expect(pool.getSnapshot().m1?.retry).toMatchObject({ attempt: 1, delayMs: 500 });
    pool.dispose();
  });

  it('backs off to at most 8,000 ms, and retryNow dials a waiting connect at once', async () => {
    const pool = new ConnectionPool(
      {
        connect: () => {
          throw new Error('no daemon on this machine');
        },
        disconnect: () => {},
      },
      net.deps,
    );
    pool.sync([local]);
    const delays: number[] = [];
    for (let i = 0; i < 6; i += 1) {
      const retry = pool.getSnapshot().local?.retry;
      if (!retry) throw new Error('no retry');
      delays.push(retry.delayMs);
      await vi.advanceTimersByTimeAsync(retry.delayMs);
    }
    expect(delays).toEqual([500, 1000, 2000, 4000, 8000, 8000]);
    const attempt = pool.getSnapshot().local?.retry?.attempt ?? 0;
    pool.retryNow('local');
    expect(pool.getSnapshot().local?.retry?.attempt).toBe(attempt + 1);
    pool.dispose();
  });
});

describe('one connection per machine', () => {
  it('keeps each machine its own tree and state; a drop of one leaves the other connected', async () => {
    const bases: Record<string, string> = {
      local: 'ws://127.0.0.1:9700',
      m1: `ws://127.0.0.1:41000/s/${TOKEN}`,
    };
    const pool = new ConnectionPool(
      { connect: (id) => bases[id] ?? '', disconnect: () => {} },
      net.deps,
    );
    pool.sync([local, box]);
    const [localSocket, boxSocket] = net.sockets;
    if (!localSocket || !boxSocket) throw new Error('two sockets expected');
    expect(localSocket.url).toBe('ws://127.0.0.1:9700/ws/control');
    await helloAndTree(pool, 'local', localSocket, [{ id: 'w1', name: 'a', cwd: '/', tabs: [] }]);
    await helloAndTree(pool, 'm1', boxSocket, []);
    const both = pool.getSnapshot();
    expect(both.local?.state.workspaces.map((w) => w.id)).toEqual(['w1']);
    expect(both.m1?.state.workspaces).toEqual([]);
    expect(both.local?.conn).toBe('connected');
    expect(both.local?.connectionRevision).not.toBe(both.m1?.connectionRevision);

    boxSocket.drop();
    await vi.advanceTimersByTimeAsync(0);
    const after = pool.getSnapshot();
    expect(after.m1?.conn).toBe('reconnecting');
    expect(after.m1?.state.workspaces).toEqual([]);
    expect(after.m1?.stateDaemon?.name).toBe('tarvod');
    expect(after.local?.conn).toBe('connected');
    expect(after.local).toBe(both.local);
    pool.dispose();
  });

  it('requests go to the named machine only, and a machine not in the pool is refused at once', async () => {
    const pool = new ConnectionPool(
      { connect: () => 'ws://127.0.0.1:9700', disconnect: () => {} },
      net.deps,
    );
    pool.sync([local]);
    await helloAndTree(pool, 'local');
    await expect(poolRequests(pool, 'm1').request('ping')).rejects.toThrow(
      'control channel unavailable',
    );
    expect(pool.getSnapshot().m1).toBeUndefined();
    const pinned = pool.pinRequester('local');
    expect(pinned?.live()).toBe(true);
    net.last().drop();
    await vi.advanceTimersByTimeAsync(0);
    expect(pinned?.live()).toBe(false);
    await expect(pinned?.request('ping')).rejects.toThrow('control channel unavailable');
    pool.dispose();
  });
});

describe('splice release', () => {
  it('a machine removed and listed again in the same turn keeps its splice', async () => {
    const { connector, asks, disconnects } = scriptedConnector();
    const pool = new ConnectionPool(connector, net.deps);
    pool.sync([box]);
    asks[0]?.resolve(`ws://127.0.0.1:41000/s/${TOKEN}`);
    await vi.advanceTimersByTimeAsync(0);
    pool.dispose();
    pool.sync([box]);
    await vi.advanceTimersByTimeAsync(10);
    expect(disconnects).toEqual([]);
    asks[1]?.resolve(`ws://127.0.0.1:41000/s/${TOKEN}`);
    await vi.advanceTimersByTimeAsync(0);
    pool.sync([]);
    await vi.advanceTimersByTimeAsync(10);
    expect(disconnects).toEqual(['m1']);
  });

  it('a machine removed while its connect is in flight releases the answer once it arrives', async () => {
    const { connector, asks, disconnects } = scriptedConnector();
    const pool = new ConnectionPool(connector, net.deps);
    pool.sync([box]);
    pool.sync([]);
    await vi.advanceTimersByTimeAsync(10);
    expect(disconnects).toEqual([]);
    asks[0]?.resolve(`ws://127.0.0.1:41000/s/${TOKEN}`);
    await vi.advanceTimersByTimeAsync(10);
    expect(disconnects).toEqual(['m1']);
    expect(net.sockets).toHaveLength(0);
  });

  it('a re-pair under the same id closes, disconnects the old splice and dials after the teardown', async () => {
    const { connector, asks, disconnects } = scriptedConnector();
    const pool = new ConnectionPool(connector, net.deps);
    pool.sync([box]);
    asks[0]?.resolve(`ws://127.0.0.1:41000/s/${TOKEN}`);
    await vi.advanceTimersByTimeAsync(0);
    const first = net.last();
    pool.sync([{ ...box, caFingerprint: `sha256:${'b'.repeat(64)}` }]);
    expect(first.closedByClient).toBe(true);
    expect(asks).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(0);
    expect(disconnects).toEqual(['m1']);
    expect(asks).toHaveLength(2);
    expect(pool.getSnapshot().m1?.caFingerprint).toBe(`sha256:${'b'.repeat(64)}`);
    pool.dispose();
  });

  it('never disconnects a local machine', async () => {
    const disconnect = vi.fn();
    const pool = new ConnectionPool({ connect: () => 'ws://127.0.0.1:9700', disconnect }, net.deps);
    pool.sync([local]);
    pool.dispose();
    await vi.advanceTimersByTimeAsync(10);
    expect(disconnect).not.toHaveBeenCalled();
  });
});

describe('frames on the entry', () => {
  it('rebuilds plugins.changed, drops a vault sync without a time, keeps an uncertain running frame out of reach', async () => {
    const pool = new ConnectionPool(
      { connect: () => 'ws://127.0.0.1:9700', disconnect: () => {} },
      net.deps,
    );
    pool.sync([local]);
    const socket = net.last();
    await helloAndTree(pool, 'local', socket);
    socket.deliver({ type: 'event', event: 'plugins.changed', plugin: 7 });
    socket.deliver({ type: 'event', event: 'ssh.vault.synced', outcome: 'ok' });
    socket.deliver({
      type: 'event',
      event: 'provider.update',
      vendor: 'claude',
      phase: 'running',
      stopped: 2,
    });
    await vi.advanceTimersByTimeAsync(0);
    const entry = pool.getSnapshot().local;
    expect(entry?.pluginsChanged).toEqual({ type: 'event', event: 'plugins.changed' });
    expect(entry?.vaultSynced).toBeNull();
    expect(entry?.providerUpdate).toMatchObject({ phase: 'running', stopped: 2 });

    socket.drop();
    await vi.advanceTimersByTimeAsync(500);
    await helloAndTree(pool, 'local', net.last());
    const back = pool.getSnapshot().local;
    if (!back) throw new Error('no entry');
    expect(back.providerUpdate?.stopped).toBeUndefined();
    expect(back.providerUpdateUncertain).toBe(true);
    expect(liveProviderUpdate(back)).toBeNull();
    pool.dispose();
  });
});

describe('derived states', () => {
  it('merges the control connection into the native states, a native error outranking both', () => {
    const entries = {
      m1: { ...NO_CONNECTION, conn: 'connected' as const },
      m2: { ...NO_CONNECTION, conn: 'reconnecting' as const },
      local: { ...NO_CONNECTION, conn: 'disconnected' as const },
    };
    expect(mergeMachineStates({ m1: 'error', m2: 'connected', m3: 'connected' }, entries)).toEqual({
      m1: 'error',
      m2: 'connecting',
      m3: 'connected',
      local: 'disconnected',
    });
  });

  it.each([
    { name: 'nothing listed', machines: [], states: {}, first: true },
    { name: 'one paired machine never connected', machines: [box], states: {}, first: false },
    {
      name: 'the local machine disconnected',
      machines: [local],
      states: { local: 'disconnected' as const },
      first: true,
    },
    {
      name: 'the local machine connecting',
      machines: [local],
      states: { local: 'connecting' as const },
      first: false,
    },
  ])('first run: $name', ({ machines, states, first }) => {
    expect(isFirstRun(machines, states as Record<string, MachineConnState>)).toBe(first);
  });
});

describe('wake', () => {
  it('only a checking wake redials a waiting connect, and two checking wakes 1,500 ms apart check once', async () => {
    const { connector, asks } = scriptedConnector();
    const pool = new ConnectionPool(connector, net.deps);
    pool.sync([box]);
    asks[0]?.reject(new Error('offline'));
    await vi.advanceTimersByTimeAsync(0);
    pool.wake(false);
    expect(asks).toHaveLength(1);
    pool.wake(true);
    expect(asks).toHaveLength(2);
    asks[1]?.reject(new Error('offline'));
    await vi.advanceTimersByTimeAsync(0);
    expect(pool.getSnapshot().m1?.retry).toMatchObject({ attempt: 1, delayMs: 500 });
    await vi.advanceTimersByTimeAsync(200);
    pool.wake(true);
    expect(asks).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(300);
    expect(asks).toHaveLength(3);
    pool.dispose();
  });

  it('a paired machine that is up but silent gets its base asked again and a new splice replaces the client', async () => {
    const bases = [`ws://127.0.0.1:41000/s/${TOKEN}`, `ws://127.0.0.1:42000/s/${TOKEN}`];
    let asked = 0;
    const pool = new ConnectionPool(
      { connect: () => Promise.resolve(bases[Math.min(asked++, 1)] ?? ''), disconnect: () => {} },
      net.deps,
    );
    pool.sync([box]);
    await vi.advanceTimersByTimeAsync(0);
    await helloAndTree(pool, 'm1');
    const first = net.last();
    pool.wake(true);
    expect(first.lastFrame()).toMatchObject({ type: 'ping' });
    await vi.advanceTimersByTimeAsync(3_000);
    await vi.advanceTimersByTimeAsync(0);
    expect(asked).toBe(2);
    expect(first.closedByClient).toBe(true);
    expect(net.last().url).toBe(`ws://127.0.0.1:42000/s/${TOKEN}/ws/control`);
    expect(pool.getSnapshot().m1?.base).toBe(bases[1]);
    pool.dispose();
  });

  it('a checking wake whose control ping is answered checks the agent stream of that machine too', async () => {
    const base = `ws://127.0.0.1:41000/s/${TOKEN}`;
    const pool = new ConnectionPool(
      { connect: () => Promise.resolve(base), disconnect: () => {} },
      net.deps,
    );
    pool.sync([box]);
    await vi.advanceTimersByTimeAsync(0);
    await helloAndTree(pool, 'm1');
    const control = net.last();
    const stream = new AgentStream(
      { streamUrl: `${base}/ws/panes/p_agent`, ...streamSocketDeps(net.deps) },
      {},
      () => {},
    );
    stream.connect();
    const agent = net.last();
    agent.open();
    agent.deliver({ type: 'event', seq: 5, event: { type: 'turn.started', at: 1, turn: 1 } });

    pool.wake(true);
    const ping = control.lastFrame();
    expect(ping).toMatchObject({ type: 'ping' });
    expect(agent.frames().some((f) => f.type === 'ping')).toBe(false);
    control.deliver({ id: ping.id, type: 'ok', result: {} });
    await vi.advanceTimersByTimeAsync(0);
    expect(agent.lastFrame()).toEqual({ type: 'ping', t: -1 });
    // The control connection is alive but this socket heard nothing: it is replaced.
    await vi.advanceTimersByTimeAsync(3_000);
    expect(agent.closedByClient).toBe(true);
    expect(net.last().url).toBe(`${base}/ws/panes/p_agent?since=5`);
    expect(control.closedByClient).toBe(false);
    stream.close();
    pool.dispose();
  });
});
