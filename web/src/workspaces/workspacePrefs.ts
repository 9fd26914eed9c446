// A workspace's client-only preferences are keyed by its project id once it is shared, so every
// member workspace of a project reads the same entry; moves carry the entries across when a
// workspace becomes shared, or back when a first share is undone.

import type { Workspace } from '../core/types/machineState';
import { preferences, writePreferences, type Preferences } from '../settings/preferences';
import { MAX_WORKSPACE_ID_LENGTH } from '../settings/workspaceMap';
import { isProjectId, projectIdOf } from './projects';

export const WORKSPACE_PREF_MAPS = [
  'workspaceChatView',
  'workspaceKeywords',
  'workspaceDonePresets',
] as const;

export function workspacePrefKey(workspace: Pick<Workspace, 'id' | 'project'>): string {
  return projectIdOf(workspace) ?? workspace.id;
}

function usableId(id: string): boolean {
  return id !== '' && id !== '__proto__' && id.length <= MAX_WORKSPACE_ID_LENGTH;
}

/**
 * The three maps with `from`'s entries moved to `to` (an entry `to` already has is kept and the
 * moved one dropped), or null when nothing moves.
 */
export function movedPrefs(p: Preferences, from: string, to: string): Preferences | null {
  if (!usableId(from) || !usableId(to) || from === to) return null;
  if (!WORKSPACE_PREF_MAPS.some((key) => Object.hasOwn(p[key], from))) return null;
  const next: Preferences = { ...p };
  for (const key of WORKSPACE_PREF_MAPS) {
    const map: Record<string, unknown> = p[key];
    if (!Object.hasOwn(map, from)) continue;
    const entries = Object.entries(map).filter(([id]) => id !== from);
    if (!Object.hasOwn(map, to)) entries.push([to, map[from]]);
    (next as unknown as Record<string, unknown>)[key] = Object.fromEntries(entries);
  }
  return next;
}

function movePrefs(from: string, to: string): boolean {
  const next = movedPrefs(preferences(), from, to);
  if (next === null) return false;
  writePreferences(next);
  return true;
}

/** When a workspace becomes shared: its entries move under the project id, in one write. */
export function moveWorkspacePrefs(fromId: string, toProjectId: string): boolean {
  return isProjectId(toProjectId) && movePrefs(fromId, toProjectId);
}

/** When a first share is undone before another machine joined: the entries move back. */
export function moveProjectPrefsBack(projectId: string, workspaceId: string): boolean {
  return isProjectId(projectId) && movePrefs(projectId, workspaceId);
}
