// How sessions wait on one another, read from the machine tree. Every wait, watch and pill of a
// session is read from one pane of its tab: the agent the daemon drives there.

import type { Pane, Tab } from '../core/types/machineState';

/**
 * The agent session the daemon drives in a tab: the first pane of kind "agent" that has an
 * agent block and whose agent is not only observed. A session without one cannot be woken.
 */
export function drivenSessionPane(tab: Tab): Pane | null {
  for (const pane of tab.panes)
    if (pane.kind === 'agent' && pane.agent !== undefined && pane.agent.observed !== true)
      return pane;
  return null;
}
