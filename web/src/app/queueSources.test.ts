import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CardQueue } from '../queues/queue';
import { ONE_TAB_TREE, pooledMachine, type PooledMachine } from '../testing/pooledMachine';
import { machineQueues } from './queueSources';

const A = `m_${'a'.repeat(32)}`;

describe("a machine's queue source", () => {
  let machine: PooledMachine;
  beforeEach(async () => {
    vi.useFakeTimers();
    machine = pooledMachine();
    await machine.greet({ machine_id: A, scopes: ['agent', 'view'] }, ONE_TAB_TREE);
  });
  afterEach(() => {
    machine.pool.dispose();
    vi.useRealTimers();
  });

  it('stays the same object while its queues and means stay, so kept rows stay kept', () => {
    const deps = { pool: machine.pool, facadeId: 'local', ids: { m1: A } };
    const queues: CardQueue[] = [];
    const catalog = { agents: [] };
    const first = machineQueues(deps, 'm1', queues, catalog);
    expect(first).toMatchObject({ queues, canDrive: true });
    expect(first?.request).not.toBeNull();
    expect(machineQueues(deps, 'm1', queues, catalog)).toBe(first);
    // A changed list, or a changed catalog, is a new source.
    const other: CardQueue[] = [];
    const moved = machineQueues(deps, 'm1', other, catalog);
    expect(moved).not.toBe(first);
    expect(machineQueues(deps, 'm1', other, { agents: [] })).not.toBe(moved);
  });

  it('a machine without queues has none, and a machine whose identity fails cannot drive', () => {
    const deps = { pool: machine.pool, facadeId: 'local', ids: { m1: `m_${'b'.repeat(32)}` } };
    expect(machineQueues(deps, 'm1', undefined, null)).toBeUndefined();
    expect(machineQueues(deps, 'm1', [], null)).toMatchObject({ request: null, canDrive: false });
  });
});
