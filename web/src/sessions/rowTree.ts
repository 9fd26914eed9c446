// What a session row reads of its machine's tree beyond its own tab: the title of the session it
// reports to and of the session its watch follows. Rows are kept between frames when these read
// the same, though the machine's workspace list is new with every frame.

import { locatePane } from '../core/stateTree';
import type { Tab, Workspace } from '../core/types/machineState';
import { drivenSessionPane, parentPaneId } from './awaits';
import { sessionWatch } from './watchRead';

/** The title of the session holding a pane: its name, else the pane's title; null when absent. */
function titleIn(workspaces: readonly Workspace[], paneId: string): string | null {
  const at = locatePane(workspaces, paneId);
  if (at === null) return null;
  return at.tab.name !== '' ? at.tab.name : at.pane.title;
}

/** Whether a row of `tab` reads the same from the machine's tree `a` as from `b`. */
export function sameRowTree(
  tab: Tab,
  a: readonly Workspace[] | undefined,
  b: readonly Workspace[] | undefined,
): boolean {
  if (a === b) return true;
  if (a === undefined || b === undefined) return false;
  const parent = parentPaneId(drivenSessionPane(tab) ?? undefined);
  if (parent !== undefined && titleIn(a, parent) !== titleIn(b, parent)) return false;
  const followed = sessionWatch(tab)?.watch.session?.pane;
  return followed === undefined || titleIn(a, followed) === titleIn(b, followed);
}
