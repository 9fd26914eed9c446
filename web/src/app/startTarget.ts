// Where a new session starts when the person asks from the palette or the rail without naming a
// workspace: the workspace in view, unless it is its machine's system workspace, else the first
// workspace that machine lists. Such a sheet names nothing, so "Tarvo picks" may move it.

import type { Workspace } from '../core/types/machineState';

export interface StartTargetRef {
  machineId: string;
  workspaceId: string;
  plain: true;
}

export function startTargetOf(
  machineId: string,
  shown: Workspace | null,
  tree: readonly Workspace[],
): StartTargetRef | null {
  const workspace =
    shown !== null && shown.system !== true ? shown : tree.find((w) => w.system !== true);
  return workspace === undefined ? null : { machineId, workspaceId: workspace.id, plain: true };
}
