// The fleet an agent's session-start card picks its machine from when it lets Tarvo pick: every
// admitted machine's tree and hello, its CLIs as placement reads them, and resources read
// while some workspace is shared across machines (only then can a pick have a choice).

import { useMemo } from 'react';
import type { DaemonInfo } from '../core/hello';
import type { Workspace } from '../core/types/machineState';
import type { AutoFleet } from '../fleet/autoPick';
import type { MachineClis } from '../fleet/placement';
import { useMachineResources, type ResourcesRequester } from '../machines/resources';
import { sharedProjects } from '../workspaces/projects';

export interface AutoFleetInput {
  admitted: readonly string[];
  /** Every machine's CLI readiness as placement reads it. */
  clis: Readonly<Record<string, MachineClis>>;
  trees: Readonly<Record<string, Workspace[] | undefined>>;
  connected: (machineId: string) => boolean;
  helloOf: (machineId: string) => DaemonInfo | null;
  requesterOf: (machineId: string) => ResourcesRequester | null;
}

export function useAutoFleet(input: AutoFleetInput): AutoFleet {
  const { admitted, trees, connected, helloOf, clis: known, requesterOf } = input;
  const slices = useMemo(
    () =>
      admitted.map((id) => ({ machineId: id, workspaces: trees[id] ?? [], live: connected(id) })),
    [admitted, trees, connected],
  );
  const spanning = useMemo(
    () => sharedProjects(slices).some((p) => p.members.length > 1),
    [slices],
  );
  const resources = useMachineResources(admitted, spanning, requesterOf);
  const clis = useMemo(() => {
    const out: Record<string, MachineClis> = {};
    for (const id of admitted) if (Object.hasOwn(known, id)) out[id] = known[id]!;
    return out;
  }, [admitted, known]);
  return useMemo(
    () => ({ slices, daemonFor: helloOf, clis, resources }),
    [slices, helloOf, clis, resources],
  );
}
