// How the Projects section draws its sessions: dense tree rows or airy ones, a project tree or
// one flat list. The choice is kept on this device only, never among the synced preferences.

import { useCallback, useMemo, useState } from 'react';
import type { Tab } from '../../core/types/machineState';
import { readStored, writeStored } from '../../settings/storage';
import type { ContextMenuItem } from '../kit/ContextMenu';
import type { SectionMember } from './WorkspaceSection';
import { sortedGroups } from './worktreeGroups';
import type { ProjectDensity, ProjectLayout, ProjectRowsView } from './projectRowsView';

export * from './projectRowsView';

export const PROJECT_DENSITY_KEY = 'tarvo.projectRows.density';
export const PROJECT_LAYOUT_KEY = 'tarvo.projectRows.layout';

export interface ProjectRowPrefs extends ProjectRowsView {
  setDensity: (density: ProjectDensity) => void;
  setLayout: (layout: ProjectLayout) => void;
}

export function readProjectRowPrefs(): ProjectRowsView {
  return {
    density: readStored(PROJECT_DENSITY_KEY) === 'airy' ? 'airy' : 'dense',
    layout: readStored(PROJECT_LAYOUT_KEY) === 'flat' ? 'flat' : 'tree',
  };
}

export function useProjectRowPrefs(): ProjectRowPrefs {
  const [view, setView] = useState(readProjectRowPrefs);
  const setDensity = useCallback((density: ProjectDensity) => {
    writeStored(PROJECT_DENSITY_KEY, density);
    setView((now) => (now.density === density ? now : { ...now, density }));
  }, []);
  const setLayout = useCallback((layout: ProjectLayout) => {
    writeStored(PROJECT_LAYOUT_KEY, layout);
    setView((now) => (now.layout === layout ? now : { ...now, layout }));
  }, []);
  return useMemo(() => ({ ...view, setDensity, setLayout }), [view, setDensity, setLayout]);
}

/** The view menu's rows: the two densities, a separator, the two layouts. */
export function projectViewItems(prefs: ProjectRowPrefs): ContextMenuItem[] {
  return [
    {
      label: 'Dense rows',
      checked: prefs.density === 'dense',
      onSelect: () => prefs.setDensity('dense'),
    },
    {
      label: 'Airy rows',
      checked: prefs.density === 'airy',
      onSelect: () => prefs.setDensity('airy'),
    },
    { label: '', separator: true },
    {
      label: 'Project tree',
      checked: prefs.layout === 'tree',
      onSelect: () => prefs.setLayout('tree'),
    },
    {
      label: 'Flat list',
      checked: prefs.layout === 'flat',
      onSelect: () => prefs.setLayout('flat'),
    },
  ];
}

export interface FlatGroup {
  group: { name: string };
  members: readonly SectionMember[];
}

export interface FlatProjectRow {
  member: SectionMember;
  tab: Tab;
  projectName: string;
}

/**
 * The flat list: per group in the given order, every member's checkout sessions first, then
 * every member's worktree sessions (worktrees in branch order), each list most urgent first.
 */
export function flatProjectRows(
  groups: readonly FlatGroup[],
  priority?: (tab: Tab) => number,
): FlatProjectRow[] {
  const rows: FlatProjectRow[] = [];
  for (const { group, members } of groups) {
    const split = members.map((member) => ({
      member,
      groups: sortedGroups(member.workspace, priority),
    }));
    for (const { member, groups: g } of split)
      for (const tab of g.main) rows.push({ member, tab, projectName: group.name });
    for (const { member, groups: g } of split)
      for (const worktree of g.worktrees)
        for (const tab of worktree.tabs) rows.push({ member, tab, projectName: group.name });
  }
  return rows;
}
