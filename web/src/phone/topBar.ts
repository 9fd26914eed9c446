// What the phone's top bar says of the open session: its name and state, the shown pane's own
// title, and the line of workspace, branch and model.

import type { Pane, Tab, Workspace } from '../core/types/machineState';
import { formatBranchChip } from '../git/gitLine';
import { sessionState, STATE_TITLE, type SessionState } from '../sessions/sessionState';

export interface PhoneTopBarFacts {
  name: string;
  /** The shown pane's title, when it says something the name does not. */
  paneTitle: string | null;
  state: SessionState;
  stateTitle: string;
  workspace: string;
  branch: string | null;
  /** Something is staged or modified. */
  dirty: boolean;
  model: string | null;
  /** The shown pane is a terminal. */
  terminal: boolean;
}

/** The pane the phone shows of a tab: the one picked while it is there, else the first. */
export function phonePaneOf(tab: Tab | null, paneId: string | null): Pane | null {
  if (tab === null) return null;
  return tab.panes.find((p) => p.id === paneId) ?? tab.panes[0] ?? null;
}

export function phoneTopBarFacts(
  tab: Tab,
  workspace: Workspace | null,
  pane: Pane | null,
): PhoneTopBarFacts {
  const name = tab.name !== '' ? tab.name : 'Session';
  const state = sessionState(tab);
  const title = pane?.title ?? '';
  const git = workspace?.git;
  const chip = git !== undefined && (git.branch ?? '') !== '' ? formatBranchChip(git) : null;
  return {
    name,
    paneTitle: title !== '' && title !== name ? title : null,
    state,
    stateTitle: state === 'idle' ? 'Idle' : STATE_TITLE[state],
    workspace: workspace?.name ?? 'No workspace',
    branch: chip?.branch ?? null,
    dirty: chip?.dirty ?? false,
    model: pane?.kind === 'agent' ? (pane.agent?.model ?? null) : null,
    terminal: pane?.kind === 'terminal',
  };
}
