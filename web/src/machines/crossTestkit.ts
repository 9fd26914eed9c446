// Machines, ids and hellos for the tests of calls carried across machines.

import type { DaemonInfo } from '../core/hello';
import type { Machine } from './records';

/** A machine id made of one repeated hex digit. */
export const ID = (c: string) => `m_${c.repeat(32)}`;

export const machine = (id: string, name: string): Machine => ({
  id,
  name,
  host: 'h',
  port: 1,
  caFingerprint: 'f',
});

export const hello = (machineId?: string): DaemonInfo => ({
  name: 'tarvod',
  protocol: 2,
  build: null,
  ...(machineId ? { machineId } : {}),
});
