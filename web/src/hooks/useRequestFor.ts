// A lookup from machine id to that machine's request functions. The active machine answers the
// functions its control hook hands out; every other machine one object that stays the same while
// the pool holds it, so a consumer keyed on it does not start over on every frame.

import { useCallback, useEffect, useMemo } from 'react';
import { MachineRequestCache, type ConnectionPool, type MachineRequests } from '../machines/pool';

export function useRequestFor(
  pool: ConnectionPool,
  active: MachineRequests | null,
): (id: string) => MachineRequests {
  const cache = useMemo(() => new MachineRequestCache(pool), [pool]);
  useEffect(() => pool.subscribe(() => cache.prune()), [pool, cache]);
  return useCallback(
    (id: string) => (active !== null && id === active.machineId ? active : cache.lookup(id)),
    [cache, active],
  );
}
