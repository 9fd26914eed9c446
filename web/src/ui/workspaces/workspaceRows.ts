// The rows of a workspace list: one machine's (the start sheet's picker) or every machine's (the
// rail's Workspaces popover), read as "name · folder", kept to the names that hold the query.

import { refKey } from '../../core/stateTree';
import { groupProjects, type MachineSlice } from '../sidebar/machineTree';
import { shortPath } from '../sidebar/shortPath';

export const NO_WORKSPACE_MATCHES = 'No workspace matches.';
export const NO_WORKSPACES = 'No workspaces yet.';
/** A folderless workspace's sessions start in the home folder. */
export const NO_FOLDER = 'no folder';
export const WORKSPACES_LABEL = 'Workspaces';
export const SEARCH_WORKSPACES = 'Search workspaces';

export interface RowSource {
  id: string;
  name: string;
  cwd?: string;
}

export interface WorkspaceRow {
  id: string;
  name: string;
  folder: string;
}

export interface WorkspaceRowAcross extends WorkspaceRow {
  key: string;
  machineId: string;
  machineName: string;
  chip?: string;
}

/** Whether the name holds the query, case and the query's outer blanks aside. */
export function nameMatches(name: string, query: string): boolean {
  const q = query.trim().toLocaleLowerCase();
  return q === '' || name.toLocaleLowerCase().includes(q);
}

const folderOf = (cwd: string | undefined, home?: string | null) =>
  cwd === undefined || cwd === '' ? NO_FOLDER : shortPath(cwd, home);

export function workspaceRowLabel(row: WorkspaceRow): string {
  return `${row.name} · ${row.folder}`;
}

/** One machine's rows in the order given: two of one name are told apart by their folder. */
export function workspaceRows(
  workspaces: readonly RowSource[],
  query: string,
  home?: string | null,
): WorkspaceRow[] {
  return workspaces
    .filter((w) => nameMatches(w.name, query))
    .map((w) => ({ id: w.id, name: w.name, folder: folderOf(w.cwd, home) }));
}

export function workspaceRowAcrossLabel(row: WorkspaceRowAcross): string {
  const label = workspaceRowLabel(row);
  return row.chip === undefined ? label : `${label} · ${row.chip}`;
}

/** Every machine's rows in project order, each with its machine and, where the tree names it, its chip. */
export function workspaceRowsAcross(
  slices: readonly MachineSlice[],
  query: string,
  homeOf?: (machineId: string) => string | null | undefined,
): WorkspaceRowAcross[] {
  return groupProjects(slices).flatMap((group) =>
    group.members
      .filter((m) => nameMatches(m.workspace.name, query))
      .map((m) => ({
        key: refKey(m.machineId, m.workspace.id),
        id: m.workspace.id,
        name: m.workspace.name,
        folder: folderOf(m.workspace.cwd, homeOf?.(m.machineId)),
        machineId: m.machineId,
        machineName: m.machineName,
        ...(m.chip !== undefined ? { chip: m.chip } : {}),
      })),
  );
}

/** An option's id: the list's id, "-" and the key with every other character than a letter, digit or "-" written as "_" and its code, "_" included, so distinct keys stay distinct. */
export function workspaceOptionId(listId: string, key: string): string {
  return `${listId}-${key.replace(/[^A-Za-z0-9-]/g, (c) => `_${c.charCodeAt(0)}`)}`;
}
