import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeNet, type FakeNet } from '../core/testkit';
import { ConnectionPool } from '../machines/pool';
import type { Machine } from '../machines/records';
import { scopeDenial } from '../core/trust';
import { NOT_CONNECTED } from '../ui/sessionActions/SessionActions';
import { makeRowActions } from './buildSidebarProps';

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
const tree = {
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

describe('row actions of a paired machine', () => {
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

  async function greet(hello: Record<string, unknown>) {
    pool.sync([box]);
    await vi.advanceTimersByTimeAsync(0);
    const socket = net.last();
    socket.open();
    socket.deliver({ id: 1, type: 'ok', result: { daemon: 'tarvod', protocol: 2, ...hello } });
    await vi.advanceTimersByTimeAsync(0);
    socket.deliver({ id: 2, type: 'ok', result: { state: tree } });
    await vi.advanceTimersByTimeAsync(0);
    return socket;
  }

  it.each([
    ['its identity holds', A, ['workspace', 'agent', 'terminal', 'view'], true, true],
    ['its identity fails', B, ['workspace', 'agent', 'terminal', 'view'], false, false],
    ['it grants no workspace scope', A, ['view'], true, false],
  ])('when %s', async (_, stated, scopes, connected, canEdit) => {
    const socket = await greet({ machine_id: stated, scopes });
    const before = socket.frames().length;
    const { rows, renameWorkspace } = makeRowActions('m1', {
      pool,
      facadeId: 'local',
      ids: { m1: A },
    });
    const outcome = (p: Promise<unknown>) =>
      p.then(
        () => 'sent',
        (e: Error) => e.message,
      );
    const rename = outcome(rows.renameSession('t1', 'x'));
    const renameWs = outcome(renameWorkspace('w1', 'y'));
    rows.archive('t1');
    rows.settle?.('t1', true);
    rows.restartPane?.('p1');
    await vi.advanceTimersByTimeAsync(0);
    const sent = socket
      .frames()
      .slice(before)
      .map((f) => f.type);
    if (!connected) {
      expect([await rename, await renameWs]).toEqual([NOT_CONNECTED, NOT_CONNECTED]);
      expect(sent).toEqual([]);
      expect(pool.getSnapshot().m1?.lastError).toBe(NOT_CONNECTED);
      return;
    }
    expect(sent).toEqual(
      canEdit
        ? ['tab.rename', 'workspace.rename', 'tab.delete', 'pane.settle', 'pane.restart']
        : ['tab.rename', 'workspace.rename', 'pane.restart'],
    );
    if (!canEdit)
      expect(pool.getSnapshot().m1?.lastError).toBe(
        scopeDenial({ name: '', protocol: 2, build: null, scopes: ['view'] }, 'workspace'),
      );
  });
});
