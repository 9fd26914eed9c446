// The title of the session a watch follows, resolved where the watch is drawn: from the row's
// own machine's workspaces when given (a pane id is unique only per machine), else through the
// pane focus, and remembered so a target that left the tree keeps its last name.

import { locatePane } from '../core/stateTree';
import type { Tab, Workspace } from '../core/types/machineState';
import { paneFoundFor, usePaneFocus, type PaneFocusApi } from '../sessions/paneFocus';
import { rememberSessionTitle } from './sessionTarget';
import { sessionWatch, watchHold, type HoldReason, type PaneWatch } from './watch';

export function resolveTargetTitle(
  watch: PaneWatch,
  machineId: string,
  workspaces: readonly Workspace[] | undefined,
  focus: PaneFocusApi | null,
): string | undefined {
  const pane = watch.session?.pane;
  if (pane === undefined) return undefined;
  let resolved: string | null = null;
  if (workspaces !== undefined) {
    const at = locatePane(workspaces, pane);
    resolved = at === null ? null : paneFoundFor(at).title;
  } else if (focus !== null) resolved = focus.find(pane)?.title ?? null;
  return rememberSessionTitle(machineId, pane, resolved);
}

/** The followed session's title for a surface of one machine. */
export function useSessionTargetTitle(
  watch: PaneWatch | undefined,
  machineId: string,
  workspaces?: readonly Workspace[],
  focus?: PaneFocusApi | null,
): string | undefined {
  const shared = usePaneFocus();
  if (watch === undefined) return undefined;
  return resolveTargetTitle(watch, machineId, workspaces, focus === undefined ? shared : focus);
}

/** A session row's watch, the holds on it and the followed session's title; nothing without one. */
export function useTabWatch(
  tab: Tab,
  machineId: string,
  workspaces?: readonly Workspace[],
): { watch: PaneWatch; hold: HoldReason[]; title: string | undefined } | undefined {
  const found = sessionWatch(tab);
  const title = useSessionTargetTitle(found?.watch, machineId, workspaces);
  return found === undefined
    ? undefined
    : { watch: found.watch, hold: watchHold(found.watch, found.pane), title };
}
