// The application's one machine access, for windows that ask machines other than the active one:
// peeks are placed the way the machines list places them, and the active machine is asked over
// its quiet live request, so a window's reads never flash the error line.

import { useMemo } from 'react';
import type { SocketDeps } from '../core/reconnectingSocket';
import type { ControlRequester } from '../core/types/connection';
import type { MachinesApi } from '../hooks/useMachines';
import { useMachineAccess, type MachineAccess } from '../machines/access';
import type { MachineIds } from '../machines/identities';
import type { Machine } from '../machines/records';
import { browserRefreshDeps, peekTarget } from '../machines/refresh';
import { detectTransport } from '../machines/transport';

export function useAppMachineAccess(
  api: MachinesApi,
  ids: MachineIds,
  quietLive: ControlRequester | null,
  sockets: SocketDeps,
): MachineAccess {
  const { peekBase } = api;
  const place = useMemo(() => {
    const deps = browserRefreshDeps(peekBase, detectTransport(), sockets);
    return (machine: Machine) => peekTarget(machine, deps);
  }, [peekBase, sockets]);
  return useMachineAccess({
    machines: api.machines,
    activeId: api.facadeId,
    ids,
    liveRequest: quietLive,
    place,
    sockets,
    pool: api.pool,
  });
}
