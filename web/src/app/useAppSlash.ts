// The palette's "/" group as the shell feeds it: the extensions list of the machine in view, read
// while the palette is open and that machine is connected (a machine other than the facade only
// over its verified connection), and the focused agent pane's composer as where its rows write.

import { useMemo } from 'react';
import { attachSkillToComposer, insertIntoComposer } from '../agent/composerRegistry';
import type { ControlRequester } from '../core/controlRequester';
import type { Pane } from '../core/types/machineState';
import { useExtensions } from '../hooks/useExtensions';
import { slashGroup, type SlashGroup } from '../ui/palette/paletteItems';
import { sendToMachine, type SendDeps } from './appTrees';

export function useAppSlash({
  open,
  deps,
  machineId,
  workspaceId,
  focusedPane,
}: {
  /** The palette is open: the list is read only then. */
  open: boolean;
  deps: SendDeps;
  /** The machine in view, whose focused pane the rows write to. */
  machineId: string;
  workspaceId: string | null;
  focusedPane: Pane | null;
}): SlashGroup {
  const connected = deps.pool.getSnapshot()[machineId]?.conn === 'connected';
  const request = useMemo<ControlRequester | null>(
    () => (connected ? (type, params) => sendToMachine(deps, machineId, type, params) : null),
    [connected, deps, machineId],
  );
  const state = useExtensions(request, workspaceId, open, 0, machineId);
  const agent = focusedPane?.kind === 'agent' ? focusedPane : null;
  const paneId = agent?.id ?? null;
  // An agent pane that does not name its vendor is read as Claude's, the default CLI.
  const vendor = agent === null ? null : (agent.agent?.vendor ?? 'claude');
  return useMemo(() => {
    if (paneId === null) return slashGroup(state, { vendor: null });
    const pane = { machineId, paneId };
    return slashGroup(state, {
      vendor,
      insert: (text) => void insertIntoComposer(pane, text),
      attachSkill: (skill) => void attachSkillToComposer(pane, skill),
    });
  }, [state, machineId, paneId, vendor]);
}
