// The entry tree the KeePass window draws: groups by path (a name may hold any character, a slash
// included, so a group is keyed by its path as JSON), the filter, and the flat rows of what is
// open.

import type { KeePassRow } from './records';

export interface TreeGroup {
  key: string;
  name: string;
  path: string[];
  groups: TreeGroup[];
  entries: KeePassRow[];
}

export interface Tree {
  groups: TreeGroup[];
  /** Entries with an empty group path: drawn rather than lost. */
  entries: KeePassRow[];
}

export type TreeRow =
  | {
      kind: 'group';
      key: string;
      name: string;
      path: string[];
      depth: number;
      expanded: boolean;
      empty: boolean;
      parent: string | null;
    }
  | { kind: 'entry'; key: string; entry: KeePassRow; depth: number; parent: string | null };

export function groupKey(path: readonly string[]): string {
  return JSON.stringify(path);
}

export function buildTree(groups: readonly string[][], entries: readonly KeePassRow[]): Tree {
  const tree: Tree = { groups: [], entries: [] };
  const byKey = new Map<string, TreeGroup>();
  const make = (path: readonly string[]): TreeGroup => {
    const key = groupKey(path);
    const known = byKey.get(key);
    if (known !== undefined) return known;
    const group: TreeGroup = {
      key,
      name: path[path.length - 1] ?? '',
      path: [...path],
      groups: [],
      entries: [],
    };
    byKey.set(key, group);
    if (path.length === 1) tree.groups.push(group);
    else make(path.slice(0, -1)).groups.push(group);
    return group;
  };
  for (const path of groups) if (path.length > 0) make(path);
  for (const entry of entries) {
    if (entry.group.length === 0) tree.entries.push(entry);
    else make(entry.group).entries.push(entry);
  }
  return tree;
}

export function filterTerms(text: string): string[] {
  const trimmed = text.trim().toLowerCase();
  return trimmed === '' ? [] : trimmed.split(/\s+/u);
}

export function entryMatches(entry: KeePassRow, terms: readonly string[]): boolean {
  const text = [entry.title, entry.username ?? '', entry.group.join('/')].join('\n').toLowerCase();
  return terms.every((t) => text.includes(t));
}

function holdsMatch(group: TreeGroup, terms: readonly string[]): boolean {
  return (
    group.entries.some((e) => entryMatches(e, terms)) ||
    group.groups.some((g) => holdsMatch(g, terms))
  );
}

export function visibleRows(
  tree: Tree,
  options: { terms: readonly string[]; isExpanded: (group: TreeGroup) => boolean },
): TreeRow[] {
  const { terms, isExpanded } = options;
  const filtering = terms.length > 0;
  const rows: TreeRow[] = [];
  const walk = (group: TreeGroup, depth: number, parent: string | null) => {
    if (filtering && !holdsMatch(group, terms)) return;
    const expanded = isExpanded(group);
    rows.push({
      kind: 'group',
      key: group.key,
      name: group.name,
      path: group.path,
      depth,
      expanded,
      empty: group.groups.length === 0 && group.entries.length === 0,
      parent,
    });
    if (!expanded) return;
    for (const child of group.groups) walk(child, depth + 1, group.key);
    for (const entry of group.entries)
      if (!filtering || entryMatches(entry, terms))
        rows.push({ kind: 'entry', key: entry.id, entry, depth: depth + 1, parent: group.key });
  };
  for (const group of tree.groups) walk(group, 0, null);
  for (const entry of tree.entries)
    if (!filtering || entryMatches(entry, terms))
      rows.push({ kind: 'entry', key: entry.id, entry, depth: 0, parent: null });
  return rows;
}
