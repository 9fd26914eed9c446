// One paired machine in a real connection pool over scripted sockets, greeted by the test with
// the hello and tree it chooses. The caller runs fake timers.

import { vi } from 'vitest';
import { fakeNet, type FakeNet } from '../core/testkit';
import { ConnectionPool } from '../machines/pool';
import type { Machine } from '../machines/records';

export const BOX: Machine = {
  id: 'm1',
  name: 'box',
  host: 'box',
  port: 9701,
  caFingerprint: 'f'.repeat(64),
};

/** A tree of one workspace "w1" holding one tab "t1" with one terminal pane "p1". */
export const ONE_TAB_TREE = {
  workspaces: [
    {
      id: 'w1',
      name: 'w',
      cwd: '/',
      tabs: [
        {
          id: 't1',
          name: 'one',
          panes: [{ id: 'p1', kind: 'terminal', title: '', status: 'running' }],
        },
      ],
    },
  ],
};

export interface PooledMachine {
  net: FakeNet;
  pool: ConnectionPool;
  /** Dials the machine and answers its hello and first state pull; gives its socket. */
  greet(hello: Record<string, unknown>, tree?: unknown): Promise<ReturnType<FakeNet['last']>>;
}

export function pooledMachine(): PooledMachine {
  const net = fakeNet();
  const token = 'e'.repeat(64);
  const pool = new ConnectionPool(
    { connect: () => `ws://127.0.0.1:41000/s/${token}`, disconnect: () => {} },
    net.deps,
  );
  return {
    net,
    pool,
    async greet(hello, tree = { workspaces: [] }) {
      pool.sync([BOX]);
      await vi.advanceTimersByTimeAsync(0);
      const socket = net.last();
      socket.open();
      socket.deliver({ id: 1, type: 'ok', result: { daemon: 'tarvod', protocol: 2, ...hello } });
      await vi.advanceTimersByTimeAsync(0);
      socket.deliver({ id: 2, type: 'ok', result: { state: tree } });
      await vi.advanceTimersByTimeAsync(0);
      return socket;
    },
  };
}
