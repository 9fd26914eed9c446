// A row's latency: the shell's own measurement where it keeps one, else a ping loop of the row's
// own over the machine's pinned quiet request function, run only while the row is on screen.

import { useMemo } from 'react';
import type { DaemonInfo } from '../../core/hello';
import type { MachineConnState } from '../../machines/records';
import { useControlLatency, type LatencySnapshot } from '../../machines/seen';
import type { MachineLookups } from './lookups';

export function useRowLatency(
  lookups: MachineLookups,
  id: string,
  hello: DaemonInfo | null,
  state: MachineConnState,
): LatencySnapshot | null {
  const shell = lookups.latencyOf(id);
  const measured = shell !== undefined;
  const { probeFor } = lookups;
  // Pinned once per machine, hello and state, so the loop does not start over on every render.
  const pinned = useMemo(
    () => (measured || state !== 'connected' || hello === null ? null : probeFor(id)),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [id, hello, state, measured],
  );
  const own = useControlLatency(pinned, pinned === null ? 'connecting' : 'connected', id);
  return measured ? shell : own;
}
