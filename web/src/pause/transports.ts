// The pause's way to each machine: its pooled control connection, its hello's features, a request
// through the machine's pinned requester at call time, and the pool's "pause.changed" frames.

import { useMemo } from 'react';
import type { EventFrame } from '../core/controlEvents';
import { useDrawnSnapshot } from '../hooks/drawnSnapshot';
import { isLocalMachineId } from '../machines/localIds';
import type { ConnectionPool } from '../machines/pool';
import type { PauseTransport } from './usePauseState';

export const NOT_CONNECTED = 'This machine is not connected.';

type Entries = ReturnType<ConnectionPool['getSnapshot']>;

export function pauseTransportsFor(
  pool: ConnectionPool,
  machines: readonly { id: string; name: string }[],
  entries: Entries = pool.getSnapshot(),
): PauseTransport[] {
  return machines.map((m) => {
    const entry = entries[m.id];
    const name = m.name !== '' ? m.name : isLocalMachineId(m.id) ? 'this computer' : m.id;
    return {
      id: m.id,
      name,
      up: entry?.conn === 'connected',
      features: entry?.daemon?.features ?? null,
      request: (type, params) => {
        const pinned = pool.pinRequester(m.id);
        return pinned ? pinned.request(type, params) : Promise.reject(new Error(NOT_CONNECTED));
      },
      subscribe: (listener: (frame: EventFrame) => void) =>
        pool.onPauseChanged((id, frame) => {
          if (id === m.id) listener(frame);
        }),
    };
  });
}

export function usePoolPauseTransports(
  pool: ConnectionPool,
  machines: readonly { id: string; name: string }[],
): PauseTransport[] {
  // Read as the page draws the pool, so a state frame reaches the pause with the sidebar.
  const entries = useDrawnSnapshot(pool);
  return useMemo(() => pauseTransportsFor(pool, machines, entries), [pool, machines, entries]);
}
