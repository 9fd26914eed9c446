// The Active list's workspace filter: the workspaces that have rows as choices keyed by machine
// and workspace id (a rename keeps the choice, a deleted workspace's choice matches nothing),
// their labels and counts, and which rows the hidden ones leave out. A row that needs the person
// always shows.

import { refKey } from '../../core/stateTree';
import { readStored, writeStored } from '../../settings/storage';
import { governed, labelList, type FilterableRow } from './sessionStatusFilter';

export const HIDDEN_WORKSPACES_KEY = 'tarvo.hiddenSessionWorkspaces';

export function workspaceKey(machineId: string, workspaceId: string): string {
  return refKey(machineId, workspaceId);
}

function pairOf(key: string): [string, string] | null {
  try {
    const pair: unknown = JSON.parse(key);
    if (Array.isArray(pair) && pair.length === 2 && pair.every((p) => typeof p === 'string'))
      return [pair[0] as string, pair[1] as string];
  } catch {
    // Not one of ours.
  }
  return null;
}

/** The saved hidden workspaces; anything unreadable reads as none. */
export function storedHiddenWorkspaces(
  read: (key: string) => string | null = readStored,
): Set<string> {
  const out = new Set<string>();
  const text = read(HIDDEN_WORKSPACES_KEY);
  if (text === null) return out;
  try {
    const list: unknown = JSON.parse(text);
    if (!Array.isArray(list)) return out;
    for (const pair of list) {
      if (Array.isArray(pair) && pair.length === 2 && pair.every((p) => typeof p === 'string'))
        out.add(workspaceKey(pair[0] as string, pair[1] as string));
    }
  } catch {
    // Unreadable: nothing hidden.
  }
  return out;
}

/** A JSON list of [machine id, workspace id] pairs, sorted. */
export function serializeHiddenWorkspaces(hidden: Iterable<string>): string {
  const pairs = [...hidden].map(pairOf).filter((p): p is [string, string] => p !== null);
  pairs.sort((a, b) => (a[0] === b[0] ? cmp(a[1], b[1]) : cmp(a[0], b[0])));
  return JSON.stringify(pairs);
}

function cmp(a: string, b: string): number {
  return a < b ? -1 : a > b ? 1 : 0;
}

export function saveHiddenWorkspaces(hidden: Iterable<string>): void {
  writeStored(HIDDEN_WORKSPACES_KEY, serializeHiddenWorkspaces(hidden));
}

export interface WorkspaceRow extends FilterableRow {
  machineId: string;
  workspaceId: string;
  workspaceName: string;
}

export interface WorkspaceChoice {
  key: string;
  label: string;
}

/**
 * The workspaces that have rows, labelled by name. A name two choices share reads
 * "<name> on <machine>", or, where a machine has no name, the later ones are numbered
 * "<name> (2)"; sorted by label.
 */
export function workspaceChoices(
  rows: readonly WorkspaceRow[],
  machineName: (machineId: string) => string | undefined,
): WorkspaceChoice[] {
  const seen = new Map<string, { machineId: string; name: string }>();
  for (const row of rows) {
    const key = workspaceKey(row.machineId, row.workspaceId);
    if (!seen.has(key)) seen.set(key, { machineId: row.machineId, name: row.workspaceName });
  }
  const byName = new Map<string, number>();
  for (const { name } of seen.values()) byName.set(name, (byName.get(name) ?? 0) + 1);
  const named = [...seen].map(([key, { machineId, name }]) => {
    const machine = machineName(machineId);
    const shared = (byName.get(name) ?? 0) > 1;
    return { key, label: shared && machine ? `${name} on ${machine}` : name };
  });
  // What is still shared (no machine name, or one machine name twice) is numbered in turn.
  const taken = new Map<string, number>();
  const choices = named.map(({ key, label }) => {
    const n = (taken.get(label) ?? 0) + 1;
    taken.set(label, n);
    return { key, label: n === 1 ? label : `${label} (${n})` };
  });
  return choices.sort((a, b) => a.label.localeCompare(b.label) || cmp(a.key, b.key));
}

/** Per choice, the rows its tick governs (not needing the person, not open). */
export function workspaceRowCounts<T extends WorkspaceRow>(
  rows: readonly T[],
  isOpen: (row: T) => boolean,
): Map<string, number> {
  const counts = new Map<string, number>();
  for (const row of rows) {
    if (!governed(row, isOpen)) continue;
    const key = workspaceKey(row.machineId, row.workspaceId);
    counts.set(key, (counts.get(key) ?? 0) + 1);
  }
  return counts;
}

/**
 * Keeps the rows of shown workspaces and every row that needs the person; `hiddenBy` names the
 * hidden workspaces that left a row out, in the choices' order.
 */
export function filterRowsByWorkspace<T extends WorkspaceRow>(
  rows: readonly T[],
  hidden: ReadonlySet<string>,
  choices: readonly WorkspaceChoice[],
): { rows: T[]; hiddenBy: string[] } {
  if (hidden.size === 0) return { rows: [...rows], hiddenBy: [] };
  const kept: T[] = [];
  const left = new Set<string>();
  for (const row of rows) {
    const key = workspaceKey(row.machineId, row.workspaceId);
    if (row.needsYou || !hidden.has(key)) kept.push(row);
    else left.add(key);
  }
  return { rows: kept, hiddenBy: choices.filter((c) => left.has(c.key)).map((c) => c.label) };
}

/** The listed choices that are hidden; a saved one no longer listed does not count. */
export function hiddenChoices(
  choices: readonly WorkspaceChoice[],
  hidden: ReadonlySet<string>,
): WorkspaceChoice[] {
  return choices.filter((c) => hidden.has(c.key));
}

/** The filter button's words with hidden statuses and listed hidden workspaces. */
export function filterControlLabel(statusLabel: string, workspaces: readonly string[]): string {
  if (workspaces.length === 0) return statusLabel;
  const joint = statusLabel.includes(', hiding ') ? '; ' : ', ';
  const noun = workspaces.length === 1 ? 'the workspace' : 'the workspaces';
  return `${statusLabel}${joint}hiding ${noun} ${labelList(workspaces)}`;
}
