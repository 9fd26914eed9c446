import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ConnectionPool } from '../machines/pool';
import { ONE_TAB_TREE as tree, pooledMachine, type PooledMachine } from '../testing/pooledMachine';
import { ALL_SCOPES, hasScope, scopeDenial } from '../core/trust';
import { NOT_CONNECTED } from '../ui/sessionActions/SessionActions';
import { makeRowActions, rowScopes } from './rowActions';

const A = `m_${'a'.repeat(32)}`;
const B = `m_${'b'.repeat(32)}`;

describe('row actions of a paired machine', () => {
  let pool: ConnectionPool;
  let greet: (hello: Record<string, unknown>) => ReturnType<PooledMachine['greet']>;
  beforeEach(() => {
    vi.useFakeTimers();
    const machine = pooledMachine();
    pool = machine.pool;
    greet = (hello) => machine.greet(hello, tree);
  });
  afterEach(() => {
    pool.dispose();
    vi.useRealTimers();
  });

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

  it.each<[string, string, string[]]>([
    ['its identity holds', A, ['workspace', 'view']],
    ['its identity fails', B, []],
  ])('judges its rows by the scopes it grants when %s', async (_, stated, granted) => {
    await greet({ machine_id: stated, scopes: ['workspace', 'view'] });
    const deps = { pool, facadeId: 'local', ids: { m1: A } };
    const scopes = rowScopes(deps, 'm1');
    expect(ALL_SCOPES.filter((scope) => hasScope(scopes, scope))).toEqual(
      ALL_SCOPES.filter((scope) => granted.includes(scope)),
    );
    // The facade without a hello yet is the one machine read as full trust.
    expect(rowScopes(deps, 'local')).toBeNull();
  });

  it.each([
    ['its identity holds and it grants agent', A, ['agent', 'view'], true],
    ['its identity fails', B, ['agent', 'view'], false],
    ['it grants no agent scope', A, ['workspace', 'view'], false],
  ])('offers babysitting only when %s', async (_, stated, scopes, offered) => {
    const socket = await greet({ machine_id: stated, scopes });
    const deps = { pool, facadeId: 'local', ids: { m1: A } };
    const actions = makeRowActions('m1', deps);
    expect(actions.babysit !== undefined).toBe(offered);
    if (!offered) return;
    // The same object for every reading while its limits and name stay.
    expect(makeRowActions('m1', deps).babysit).toBe(actions.babysit);
    const before = socket.frames().length;
    actions.babysit?.request('pane.watch.pause', { pane_id: 'p1' }).catch(() => {});
    await vi.advanceTimersByTimeAsync(0);
    expect(
      socket
        .frames()
        .slice(before)
        .map((f) => [f.type, f.pane_id]),
    ).toEqual([['pane.watch.pause', 'p1']]);
  });
  it.each([
    ['it grants the workspace scope', ['workspace', 'view'], true],
    ['it grants no workspace scope', ['view'], false],
  ])('offers worktree Keep and Check again only when %s', async (_, scopes, offered) => {
    const socket = await greet({ machine_id: A, scopes });
    const actions = makeRowActions('m1', { pool, facadeId: 'local', ids: { m1: A } });
    expect(actions.gitRequest).toBeDefined();
    expect(actions.worktrees !== undefined).toBe(offered);
    if (!offered) return;
    const before = socket.frames().length;
    actions.worktrees?.onKeepWorktree?.('w1', 'wt1', true);
    actions.worktrees?.onCheckWorktree?.('w1', 'wt1');
    await vi.advanceTimersByTimeAsync(0);
    const sent = socket.frames().slice(before);
    expect(sent.map((f) => [f.type, f.worktree_id, f.keep])).toEqual([
      ['worktree.keep', 'wt1', true],
      ['worktree.cleanup', 'wt1', undefined],
    ]);
    // A refused Keep lands on the machine's error line; a refused check stays quiet.
    const [keep, check] = sent;
    socket.deliver({ id: check?.id, error: { code: 'conflict', message: 'busy' } });
    await vi.advanceTimersByTimeAsync(0);
    expect(pool.getSnapshot().m1?.lastError ?? null).toBeNull();
    socket.deliver({ id: keep?.id, error: { code: 'forbidden', message: 'no \u001b[31mred' } });
    await vi.advanceTimersByTimeAsync(0);
    expect(pool.getSnapshot().m1?.lastError).toMatch(/^Could not keep the worktree: /);
    expect(pool.getSnapshot().m1?.lastError).not.toContain('\u001b');
  });

  it('offers no git reads while the machine is not connected', () => {
    expect(
      makeRowActions('m1', { pool, facadeId: 'local', ids: { m1: A } }).gitRequest,
    ).toBeUndefined();
  });
});
