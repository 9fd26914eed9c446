// @vitest-environment node
import { afterEach, describe, expect, it, vi } from 'vitest';
import { deadPort, nodeSocketDeps, startWsServer, type Listener } from '../core/loopbackTestkit';
import { ConnectionPool, type Connector } from './pool';
import type { Machine } from './records';

// A paired machine's base is the loopback port of a native splice, which the shell can stop or
// build anew after it handed the port out (another page disconnected the machine, or the splice
// was found dead and replaced). Real sockets on 127.0.0.1: the redial must reach the machine
// through the base the shell answers now, not dial the old port for ever.

const box: Machine = {
  id: 'm1',
  name: 'box',
  host: 'box.tail',
  port: 9701,
  caFingerprint: `sha256:${'a'.repeat(64)}`,
};

const base = (port: number) => `ws://127.0.0.1:${port}/s/${'e'.repeat(64)}`;

/** The shell's splices as the page sees them: `connect` answers the splice that lives now. */
function shellSplices(current: () => string | Error) {
  const answers: string[] = [];
  const connector: Connector = {
    connect: async () => {
      const now = current();
      if (now instanceof Error) throw now;
      answers.push(now);
      return now;
    },
    disconnect: () => {},
  };
  return { connector, answers };
}

let pool: ConnectionPool | null = null;
const listeners: Listener[] = [];
afterEach(async () => {
  pool?.dispose();
  pool = null;
  await Promise.all(listeners.splice(0).map((l) => l.close()));
});

async function server(): Promise<Listener> {
  const listener = await startWsServer();
  listeners.push(listener);
  return listener;
}

describe('a paired machine whose splice went away', () => {
  it('reaches the machine through the splice built again after its first port was stopped', async () => {
    const stopped = await deadPort();
    const rebuilt = await server();
    let live = base(stopped);
    const { connector, answers } = shellSplices(() => live);
    pool = new ConnectionPool(connector, nodeSocketDeps);
    pool.sync([box]);
    // The first dial goes to the port that was handed out and is already closed; only then does
    // the shell, asked again, build a new splice.
    await vi.waitFor(() => expect(pool?.getSnapshot().m1?.conn).toBe('reconnecting'));
    live = base(rebuilt.port);
    await vi.waitFor(() => expect(pool?.getSnapshot().m1?.conn).toBe('connected'), {
      timeout: 15_000,
    });
    expect(pool.getSnapshot().m1?.base).toBe(base(rebuilt.port));
    expect(rebuilt.seen).toEqual([`/s/${'e'.repeat(64)}/ws/control`]);
    expect(answers[0]).toBe(base(stopped));
  });

  it('comes back on a new splice after a connection that was up loses its splice', async () => {
    const first = await server();
    const second = await server();
    let live = base(first.port);
    const { connector } = shellSplices(() => live);
    pool = new ConnectionPool(connector, nodeSocketDeps);
    pool.sync([box]);
    await vi.waitFor(() => expect(pool?.getSnapshot().m1?.conn).toBe('connected'));
    live = base(second.port);
    await first.close();
    await vi.waitFor(() => expect(pool?.getSnapshot().m1?.base).toBe(base(second.port)), {
      timeout: 15_000,
    });
    await vi.waitFor(() => expect(pool?.getSnapshot().m1?.conn).toBe('connected'));
    expect(second.seen).toHaveLength(1);
  });

  it('says on the machine why the shell cannot give it a splice, and clears it once connected', async () => {
    const stopped = await deadPort();
    const later = await server();
    let live: string | Error = base(stopped);
    const { connector } = shellSplices(() => live);
    pool = new ConnectionPool(connector, nodeSocketDeps);
    pool.sync([box]);
    live = new Error('the machine could not be reached: connecting to box.tail:9701');
    await vi.waitFor(() =>
      expect(pool?.getSnapshot().m1?.connectError).toBe(
        'the machine could not be reached: connecting to box.tail:9701',
      ),
    );
    expect(pool.getSnapshot().m1?.conn).toBe('reconnecting');
    live = base(later.port);
    await vi.waitFor(() => expect(pool?.getSnapshot().m1?.conn).toBe('connected'), {
      timeout: 15_000,
    });
    expect(pool.getSnapshot().m1?.connectError).toBeNull();
  });
});
