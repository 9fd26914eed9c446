// The sidebar as an inbox: it lists the sessions not settled, or, behind its two toggles, the
// settled or the snoozed ones of every machine. A view hides rows only; the trees, the selection
// and what runs are kept elsewhere.

import { useState } from 'react';
import {
  attentionWorkspaces,
  listedAsSettled,
  snoozedUntil,
  supportsSettle,
  type InboxView,
} from '../../sessions/settle';
import type { MachineSlice, ProjectGroup } from './machineTree';

export interface InboxCounts {
  /** Some session of some machine can be settled. */
  supported: boolean;
  /** Settled and not waiting to wake. */
  settled: number;
  /** Settled until a wake time. */
  snoozed: number;
}

export function inboxCounts(slices: readonly MachineSlice[]): InboxCounts {
  const counts: InboxCounts = { supported: false, settled: 0, snoozed: 0 };
  for (const slice of slices)
    for (const workspace of slice.workspaces)
      for (const tab of workspace.tabs) {
        if (supportsSettle(tab)) counts.supported = true;
        if (snoozedUntil(tab) > 0) counts.snoozed += 1;
        else if (listedAsSettled(tab)) counts.settled += 1;
      }
  return counts;
}

/** Every slice with only the sessions the view lists; the same list when the view hides none. */
export function inboxSlices(
  slices: readonly MachineSlice[],
  view: InboxView,
): readonly MachineSlice[] {
  const out = slices.map((slice) => {
    const workspaces = attentionWorkspaces(slice.workspaces, view);
    return workspaces.every((w, i) => w === slice.workspaces[i]) ? slice : { ...slice, workspaces };
  });
  return out.every((slice, i) => slice === slices[i]) ? slices : out;
}

/** What a settled view's empty tree says. */
export function inboxEmptyText(view: InboxView): string | null {
  if (view === 'settled') return 'No settled sessions.';
  if (view === 'snoozed') return 'No snoozed sessions.';
  return null;
}

/** In a settled view a section is drawn only with rows; the inbox draws every one. */
export function inboxGroups(groups: ProjectGroup[], view: InboxView): ProjectGroup[] {
  if (view === 'inbox') return groups;
  return groups.filter((group) => group.members.some((m) => m.workspace.tabs.length > 0));
}

/** The view in force: back to the inbox when the facade changes or settling stops being offered. */
export function useInboxView(
  facadeId: string,
  supported: boolean,
): [InboxView, (view: InboxView) => void] {
  const [held, setHeld] = useState<{ view: InboxView; facadeId: string }>({
    view: 'inbox',
    facadeId,
  });
  const view = held.facadeId === facadeId && supported ? held.view : 'inbox';
  if (held.view !== view || held.facadeId !== facadeId) setHeld({ view, facadeId });
  return [view, (next) => setHeld({ view: next, facadeId })];
}
