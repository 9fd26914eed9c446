import { describe, expect, it } from 'vitest';
import type { KeePassRow } from './records';
import { buildTree, filterTerms, groupKey, visibleRows, type TreeGroup } from './tree';

const e = (id: string, group: string[], title = id, username?: string): KeePassRow => ({
  id,
  title,
  group,
  ...(username === undefined ? {} : { username }),
});

describe('buildTree and visibleRows', () => {
  const tree = buildTree(
    [['Root'], ['Root', 'a/b'], ['Root', 'Empty']],
    [
      e('1', ['Root', 'a/b'], 'Mail', 'ann'),
      e('2', ['Root']),
      e('3', []),
      e('4', ['Lost', 'Deep']),
    ],
  );
  const rows = (terms: string[], open: (g: TreeGroup) => boolean = () => true) =>
    visibleRows(tree, { terms, isExpanded: open }).map((r) =>
      r.kind === 'group'
        ? `${r.depth}:${r.name}${r.empty ? '∅' : ''}`
        : `${r.depth}:#${r.entry.id}`,
    );

  it('makes missing ancestors, keys by JSON path, and draws a groupless entry last at depth 0', () => {
    expect(rows([])).toEqual([
      '0:Root',
      '1:a/b',
      '2:#1',
      '1:Empty∅',
      '1:#2',
      '0:Lost',
      '1:Deep',
      '2:#4',
      '0:#3',
    ]);
    expect(tree.groups[0]?.groups[0]?.key).toBe(groupKey(['Root', 'a/b']));
  });

  it('while filtering leaves out groups without a match, the empty ones included', () => {
    expect(rows(filterTerms('  ANN  mail '))).toEqual(['0:Root', '1:a/b', '2:#1']);
    expect(rows(filterTerms('root/a/b'))).toEqual(['0:Root', '1:a/b', '2:#1']);
  });

  it('a shut group hides what is under it', () => {
    expect(rows([], (g) => g.name !== 'Root')).toEqual([
      '0:Root',
      '0:Lost',
      '1:Deep',
      '2:#4',
      '0:#3',
    ]);
  });
});
