// The Projects view's choice to hide workspaces without sessions: which sections it leaves out
// (never one holding the selection, nor one made while the sidebar was open that has no session
// yet), and whether the toggle has anything to do. The choice is stored on this device.

import { useCallback, useMemo, useState } from 'react';
import { refKey } from '../../core/stateTree';
import type { SessionRef } from '../../core/types/machineState';
import { readStored, writeStored } from '../../settings/storage';
import type { MachineSlice, ProjectGroup } from './machineTree';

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
  /** Per machine seen, the workspace ids seen so far. */
  known: ReadonlyMap<string, ReadonlySet<string>>;
  /** The workspaces (machine and id keys) a machine made after it was first seen, still empty. */
  fresh: ReadonlySet<string>;
}

export const NO_WORKSPACES_SEEN: FreshWorkspaces = { known: new Map(), fresh: new Set() };

/**
 * What the machines' slices add to the workspaces seen: a machine's first drawn tree is what it
 * already had, anything it shows later is fresh until it has a session. A machine not reached
 * yet, or whose tree is still empty, is not seen, so its whole tree seeds when it comes. The
 * same object when nothing changed.
 */
export function noteFreshWorkspaces(
  seen: FreshWorkspaces,
  slices: readonly MachineSlice[],
): FreshWorkspaces {
  let known: Map<string, ReadonlySet<string>> | null = null;
  let fresh: Set<string> | null = null;
  for (const slice of slices) {
    if (slice.reach === 'never' || slice.reach === 'pending' || slice.workspaces.length === 0)
      continue;
    const before = seen.known.get(slice.machineId);
    // The set is copied once per slice and grown in place: a tree that brings thousands of
    // workspaces at once must not cost their square.
    let ids = null as Set<string> | null;
    for (const workspace of slice.workspaces) {
      if (before?.has(workspace.id) === true || ids?.has(workspace.id) === true) continue;
      ids ??= new Set(before);
      ids.add(workspace.id);
      if (before !== undefined && workspace.tabs.length === 0) {
        fresh ??= new Set(seen.fresh);
        fresh.add(refKey(slice.machineId, workspace.id));
      }
    }
    if (ids !== null) (known ??= new Map(seen.known)).set(slice.machineId, ids);
  }
  // A fresh workspace that has a session now is not new any more.
  for (const slice of slices)
    for (const workspace of slice.workspaces) {
      if (workspace.tabs.length === 0) continue;
      const key = refKey(slice.machineId, workspace.id);
      if (!(fresh ?? seen.fresh).has(key)) continue;
      fresh ??= new Set(seen.fresh);
      fresh.delete(key);
    }
  if (known === null && fresh === null) return seen;
  return { known: known ?? seen.known, fresh: fresh ?? seen.fresh };
}

export interface FreshWorkspacesView {
  fresh: ReadonlySet<string>;
  /** Whether the machine has been seen at all, or with a key whether that workspace has. */
  seenOn(machineId: string, key?: string): boolean;
}

/** The workspaces made while the sidebar was open; fed every machine's slice, unfiltered. */
export function useFreshWorkspaces(slices: readonly MachineSlice[]): FreshWorkspacesView {
  const [seen, setSeen] = useState(NO_WORKSPACES_SEEN);
  const next = noteFreshWorkspaces(seen, slices);
  if (next !== seen) setSeen(next);
  const { known, fresh } = next;
  const seenOn = useCallback(
    (machineId: string, key?: string) => {
      const ids = known.get(machineId);
      return ids !== undefined && (key === undefined || ids.has(key));
    },
    [known],
  );
  return useMemo(() => ({ fresh, seenOn }), [fresh, seenOn]);
}

export function useHideEmptyWorkspaces(
  groups: readonly ProjectGroup[],
  shown: SessionRef | null,
  active: boolean,
  fresh: ReadonlySet<string>,
): EmptyWorkspaces & { hide: boolean; toggle: () => void } {
  const [hide, setHide] = useState(() => readStored(HIDE_EMPTY_KEY) === '1');
  const toggle = useCallback(() => {
    setHide(!hide);
    writeStored(HIDE_EMPTY_KEY, hide ? '0' : '1');
  }, [hide]);
  const kept = (machineId: string, workspaceId: string) =>
    (shown !== null && shown.machineId === machineId && shown.workspaceId === workspaceId) ||
    fresh.has(refKey(machineId, workspaceId));
  return { ...hideEmptyWorkspaces(groups, active && hide, kept), hide, toggle };
}
