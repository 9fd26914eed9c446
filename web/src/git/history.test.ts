import { describe, expect, it } from 'vitest';
import type { GitCommit } from './gitAnswers';
import { appendCommits, layoutGraph, refreshPages } from './history';

const c = (hash: string, ...parents: string[]): GitCommit => ({
  hash,
  parents,
  refs: [],
  subject: hash,
  author: 'ann',
  author_time: 0,
});
const nodes = (commits: GitCommit[]) => layoutGraph(commits).rows.map((r) => r.node);

describe('the graph lanes', () => {
  it('a linear history sits on lane 0, width 1', () => {
    const layout = layoutGraph([c('c', 'b'), c('b', 'a'), c('a')]);
    expect(layout.lanes).toBe(1);
    expect(layout.rows.map((r) => r.node)).toEqual([0, 0, 0]);
    expect(layout.rows[0]?.segs).toEqual([{ x1: 0, x2: 0, y1: 0.5, y2: 1, col: 0 }]);
  });

  it('a merge opens lane 1 with the next colour, and the branch ends where it meets its base', () => {
    const layout = layoutGraph([c('m', 'a2', 'b1'), c('b1', 'a1'), c('a2', 'a1'), c('a1')]);
    const [merge, branch, main, base] = layout.rows;
    expect(merge).toMatchObject({ node: 0, merge: true, col: 0 });
    expect(merge?.segs).toContainEqual({ x1: 0, x2: 1, y1: 0.5, y2: 1, col: 1 });
    expect(branch).toMatchObject({ node: 1, col: 1 });
    // The main line bends into the lane already waiting for the base, where the branch ends.
    expect(main).toMatchObject({ node: 0 });
    expect(main?.segs).toContainEqual({ x1: 0, x2: 1, y1: 0.5, y2: 1, col: 1 });
    expect(base).toMatchObject({ node: 1 });
    expect(base?.segs).toEqual([{ x1: 1, x2: 1, y1: 0, y2: 0.5, col: 1 }]);
    expect(layout.lanes).toBe(2);
  });

  it('two children of one parent: the second takes lane 1 and bends into lane 0 in its row', () => {
    const layout = layoutGraph([c('one', 'p'), c('two', 'p'), c('p')]);
    expect(layout.rows.map((r) => r.node)).toEqual([0, 1, 0]);
    expect(layout.rows[1]?.segs).toContainEqual({ x1: 1, x2: 0, y1: 0.5, y2: 1, col: 0 });
    expect(layout.rows[1]?.col).toBe(1);
  });

  it('an appended page leaves the drawn rows as they were', () => {
    const first = [c('m', 'a2', 'b1'), c('b1', 'a1'), c('a2', 'a1')];
    const more = [...first, c('a1', 'a0'), c('a0')];
    expect(layoutGraph(more).rows.slice(0, 3)).toEqual(layoutGraph(first).rows);
  });

  it('more than ten lanes keep widening; drawing caps them', () => {
    const parents = Array.from({ length: 12 }, (_, i) => `p${i}`);
    const commits = [c('m', ...parents), ...parents.map((p) => c(p))];
    expect(layoutGraph(commits).lanes).toBe(12);
    expect(nodes(commits)).toEqual([0, ...parents.map((_, i) => i)]);
  });
});

describe('pages of the history', () => {
  it('appends without repeats, within the page too', () => {
    const held = [c('a'), c('b')];
    expect(appendCommits(held, [c('b'), c('c'), c('c')]).map((x) => x.hash)).toEqual([
      'a',
      'b',
      'c',
    ]);
  });

  const held = { commits: ['e', 'd', 'c', 'b', 'a'].map((h) => c(h)), cursor: 'k3' };
  it.each([
    [
      'a refresh with three pages held keeps every row and the cursor',
      ['f', 'e', 'd'],
      'k1',
      ['f', 'e', 'd', 'c', 'b', 'a'],
      'k3',
    ],
    [
      'a refresh holding every held row takes the new cursor',
      ['f', 'e', 'd', 'c', 'b', 'a'],
      'k9',
      ['f', 'e', 'd', 'c', 'b', 'a'],
      'k9',
    ],
    [
      'a rewritten history replaces the held rows and their cursor',
      ['x', 'y', 'z'],
      'n1',
      ['x', 'y', 'z'],
      'n1',
    ],
  ])('%s', (_name, page, cursor, rows, kept) => {
    const next = refreshPages(
      held,
      page.map((h) => c(h)),
      cursor,
    );
    expect(next.commits.map((x) => x.hash)).toEqual(rows);
    expect(next.cursor).toBe(kept);
  });
});
