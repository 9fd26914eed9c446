import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ConnectionPool } from '../machines/pool';
import { ONE_TAB_TREE as tree, pooledMachine, type PooledMachine } from '../testing/pooledMachine';
import { ALL_SCOPES, hasScope } from '../core/trust';
import { NOT_CONNECTED } from '../core/text';
import {
  READ_ONLY_DAEMON,
  READ_ONLY_ROW_ACTIONS,
  rowScopes,
  sidebarRowActions,
  type SidebarRowActions,
} from './rowActions';

const A = `m_${'a'.repeat(32)}`;
const B = `m_${'b'.repeat(32)}`;

/** Which optional entries a bundle offers. */
const offered = (bundle: SidebarRowActions) =>
  (['babysit', 'schedule', 'handoff', 'gitRequest', 'toolApprovals', 'worktrees'] as const).filter(
    (entry) => bundle[entry] !== undefined,
  );

describe('a machine’s sidebar row actions', () => {
  let pool: ConnectionPool;
  let machine: PooledMachine;
  beforeEach(() => {
    vi.useFakeTimers();
    machine = pooledMachine();
    pool = machine.pool;
  });
  afterEach(() => {
    pool.dispose();
    vi.useRealTimers();
  });

  it.each<[string, string | null, string[], string[]]>([
    [
      'connected with every scope',
      A,
      ['workspace', 'agent', 'view'],
      ['babysit', 'schedule', 'handoff', 'gitRequest', 'toolApprovals', 'worktrees'],
    ],
    ['connected with the view scope only', A, ['view'], ['handoff', 'gitRequest', 'toolApprovals']],
    ['never connected', null, [], []],
  ])('offers its own entries when %s', async (_, stated, scopes, entries) => {
    if (stated === null) pool.sync([]);
    else await machine.greet({ machine_id: stated, scopes }, tree);
    const deps = { pool, facadeId: 'local', ids: { m1: A } };
    const bundle = sidebarRowActions('m1', deps);
    expect(bundle).not.toBe(READ_ONLY_ROW_ACTIONS);
    expect(offered(bundle)).toEqual(entries);
    // Scheduling snoozes only with the workspace scope.
    expect(bundle.schedule?.snooze !== undefined).toBe(scopes.includes('workspace'));
    if (stated === null)
      await expect(bundle.rows.renameSession('t1', 'x')).rejects.toThrow(NOT_CONNECTED);
    // Read again with nothing changed, the rows get the very same bundle.
    expect(sidebarRowActions('m1', deps)).toBe(bundle);
  });

  it('gives a machine whose identity fails the read-only bundle and no scopes', async () => {
    const socket = await machine.greet(
      { machine_id: B, scopes: ['workspace', 'agent', 'view'] },
      tree,
    );
    const deps = { pool, facadeId: 'local', ids: { m1: A } };
    const bundle = sidebarRowActions('m1', deps, () => {
      throw new Error('the read-only bundle is not finished');
    });
    expect(bundle).toBe(READ_ONLY_ROW_ACTIONS);
    expect(offered(bundle)).toEqual([]);
    expect(bundle.rows.settle).toBeUndefined();
    expect(bundle.rows.snooze).toBeUndefined();
    const before = socket.frames().length;
    expect(await bundle.rows.archive('t1')).toBe(false);
    await expect(bundle.rows.renameSession('t1', 'x')).rejects.toThrow(NOT_CONNECTED);
    await expect(bundle.deleteWorkspace('w1')).rejects.toThrow(NOT_CONNECTED);
    await vi.advanceTimersByTimeAsync(0);
    expect(socket.frames().length).toBe(before);
    const scopes = rowScopes(deps, 'm1');
    expect(scopes).toBe(READ_ONLY_DAEMON);
    expect(ALL_SCOPES.filter((scope) => hasScope(scopes, scope))).toEqual([]);
  });

  it('is finished once and made again when the machine drops', async () => {
    const socket = await machine.greet({ machine_id: A, scopes: ['workspace', 'agent'] }, tree);
    const deps = { pool, facadeId: 'local', ids: { m1: A } };
    const finish = vi.fn((_: string, actions: SidebarRowActions) => ({ ...actions }));
    const live = sidebarRowActions('m1', deps, finish);
    expect(sidebarRowActions('m1', deps, finish)).toBe(live);
    expect(finish).toHaveBeenCalledTimes(1);
    socket.drop();
    await vi.advanceTimersByTimeAsync(0);
    const away = sidebarRowActions('m1', deps, finish);
    expect(away).not.toBe(live);
    expect(finish).toHaveBeenCalledTimes(2);
    expect(offered(away)).toEqual([]);
    await expect(away.rows.renameSession('t1', 'x')).rejects.toThrow(NOT_CONNECTED);
  });
});
