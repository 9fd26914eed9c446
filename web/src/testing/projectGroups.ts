// Project groups made from machines' trees as the sidebar makes them, every machine connected
// unless its meta says otherwise and confirmed under a daemon id of its own.

import type { Workspace } from '../core/types/machineState';
import { groupProjects, machineSlices, type MachineMeta } from '../ui/sidebar/machineTree';

export function groupsOf(
  trees: Record<string, Workspace[]>,
  meta: Record<string, Partial<MachineMeta>> = {},
) {
  const ids = Object.keys(trees);
  return groupProjects(
    machineSlices({
      machines: ids.map((id) => ({ id, name: `${id} name` })),
      trees,
      meta: Object.fromEntries(
        ids.map((id) => [
          id,
          { conn: 'connected', lastConnectedAt: 1, ...meta[id], treeMachineId: `d-${id}` },
        ]),
      ),
      confirmedIds: Object.fromEntries(ids.map((id) => [id, `d-${id}`])),
      facadeId: ids[0] ?? 'm',
    }),
  );
}
