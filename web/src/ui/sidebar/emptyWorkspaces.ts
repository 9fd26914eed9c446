// The Projects view's choice to hide workspaces without sessions: which sections it leaves out
// (never one holding the selection, nor one made while the sidebar was open that has no session
// yet), and whether the toggle has anything to do. The choice is stored on this device.

import { useCallback, useState } from 'react';
import { refKey } from '../../core/stateTree';
import type { SessionRef } from '../../core/types/machineState';
import { readStored, writeStored } from '../../settings/storage';
import type { ProjectGroup } from './machineTree';

export const HIDE_EMPTY_KEY = 'tarvo.hideEmptyWorkspaces';

export interface EmptyWorkspaces {
  /** The sections the tree draws. */
  groups: readonly ProjectGroup[];
  /** Some section has no session. */
  anyEmpty: boolean;
  /** Some section is left out. */
  anyHidden: boolean;
}

/**
 * With `hide`, a section is drawn only when it has sessions or one of its members is kept;
 * without, every section is.
 */
export function hideEmptyWorkspaces(
  groups: readonly ProjectGroup[],
  hide: boolean,
  kept: (machineId: string, workspaceId: string) => boolean,
): EmptyWorkspaces {
  const empty = (group: ProjectGroup) => group.members.every((m) => m.workspace.tabs.length === 0);
  const anyEmpty = groups.some(empty);
  if (!hide || !anyEmpty) return { groups, anyEmpty, anyHidden: false };
  const shown = groups.filter(
    (group) => !empty(group) || group.members.some((m) => kept(m.machineId, m.workspace.id)),
  );
  return { groups: shown, anyEmpty, anyHidden: shown.length < groups.length };
}

export interface FreshWorkspaces {
  /** Per machine, the workspace ids seen so far. */
  known: ReadonlyMap<string, ReadonlySet<string>>;
  /** The workspaces (machine and id keys) a machine made after its tree was first seen. */
  fresh: ReadonlySet<string>;
}

export const NO_WORKSPACES_SEEN: FreshWorkspaces = { known: new Map(), fresh: new Set() };

/**
 * What the groups add to the workspaces seen: a machine's first tree is what it already had,
 * anything it shows later is fresh. The same object when nothing is new.
 */
export function noteFreshWorkspaces(
  seen: FreshWorkspaces,
  groups: readonly ProjectGroup[],
): FreshWorkspaces {
  // Each machine's set is copied once per call and grown in place: copying it for every new
  // workspace made a tree that brings thousands at once cost their square.
  const grown = new Map<string, Set<string>>();
  let fresh: Set<string> | null = null;
  const firstSeen = new Map<string, Set<string>>();
  for (const group of groups)
    for (const { machineId, workspace } of group.members) {
      const before = seen.known.get(machineId);
      if (before === undefined) {
        const list = firstSeen.get(machineId) ?? new Set<string>();
        list.add(workspace.id);
        firstSeen.set(machineId, list);
        continue;
      }
      if (before.has(workspace.id)) continue;
      let ids = grown.get(machineId);
      if (ids === undefined) grown.set(machineId, (ids = new Set(before)));
      else if (ids.has(workspace.id)) continue;
      ids.add(workspace.id);
      fresh ??= new Set(seen.fresh);
      fresh.add(refKey(machineId, workspace.id));
    }
  if (grown.size === 0 && firstSeen.size === 0) return seen;
  const known = new Map<string, ReadonlySet<string>>(seen.known);
  for (const [machineId, ids] of grown) known.set(machineId, ids);
  for (const [machineId, ids] of firstSeen) known.set(machineId, ids);
  return { known, fresh: fresh ?? seen.fresh };
}

export function useHideEmptyWorkspaces(
  groups: readonly ProjectGroup[],
  shown: SessionRef | null,
  active: boolean,
): EmptyWorkspaces & { hide: boolean; toggle: () => void } {
  const [hide, setHide] = useState(() => readStored(HIDE_EMPTY_KEY) === '1');
  const toggle = useCallback(() => {
    setHide(!hide);
    writeStored(HIDE_EMPTY_KEY, hide ? '0' : '1');
  }, [hide]);
  const [seen, setSeen] = useState(NO_WORKSPACES_SEEN);
  const next = noteFreshWorkspaces(seen, groups);
  if (next !== seen) setSeen(next);
  const kept = (machineId: string, workspaceId: string) =>
    (shown !== null && shown.machineId === machineId && shown.workspaceId === workspaceId) ||
    next.fresh.has(refKey(machineId, workspaceId));
  return { ...hideEmptyWorkspaces(groups, active && hide, kept), hide, toggle };
}
