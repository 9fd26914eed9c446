// The commit history's pages and graph. Pages are appended without repeats; a refresh of the same
// branch keeps the rows already loaded only when its first page still holds the first of them
// (a force-push rewrites the history, and then the old rows and their cursor go). The graph's lanes
// are laid out top-down, so a row depends only on the rows above it and a new page never moves a
// drawn row.

import type { GitCommit } from './gitAnswers';

export const MAX_LANES = 10;
export const LANE_COLOURS = 6;

/** The held commits, then the page's commits not yet held (a repeat within the page too). */
export function appendCommits(held: readonly GitCommit[], page: readonly GitCommit[]): GitCommit[] {
  const seen = new Set(held.map((c) => c.hash));
  const out = [...held];
  for (const commit of page) {
    if (seen.has(commit.hash)) continue;
    seen.add(commit.hash);
    out.push(commit);
  }
  return out;
}

export interface HeldPages {
  commits: GitCommit[];
  cursor: string | null;
}

/**
 * A refresh's first page of the branch already shown. When the page holds the first held commit,
 * the page leads and the held rows follow; the cursor is the page's only when every held commit
 * is within it. Otherwise the history was rewritten and the page replaces everything.
 */
export function refreshPages(
  held: HeldPages,
  page: readonly GitCommit[],
  pageCursor: string | null,
): HeldPages {
  const first = held.commits[0];
  const inPage = new Set(page.map((c) => c.hash));
  if (first === undefined || !inPage.has(first.hash)) {
    return { commits: appendCommits([], page), cursor: pageCursor };
  }
  const all = held.commits.every((c) => inPage.has(c.hash));
  return {
    commits: appendCommits(page, held.commits),
    cursor: all ? pageCursor : held.cursor,
  };
}

export interface GraphSegment {
  x1: number;
  x2: number;
  y1: number;
  y2: number;
  col: number;
}

export interface GraphRow {
  node: number;
  segs: GraphSegment[];
  col: number;
  merge: boolean;
}

export interface GraphLayout {
  rows: GraphRow[];
  lanes: number;
}

/** Lays out the lanes of commits given newest first, each child above its parents. */
export function layoutGraph(commits: readonly GitCommit[]): GraphLayout {
  const lanes: (string | null)[] = [];
  const colours: number[] = [];
  let counter = 0;
  let width = 1;
  const rows: GraphRow[] = [];
  const nextColour = () => {
    const c = counter % LANE_COLOURS;
    counter += 1;
    return c;
  };
  for (const commit of commits) {
    const before = [...lanes];
    const matching = before.flatMap((h, i) => (h === commit.hash ? [i] : []));
    let node = matching[0] ?? -1;
    if (node < 0) {
      node = lanes.indexOf(null);
      if (node < 0) {
        node = lanes.length;
        lanes.push(null);
      }
      colours[node] = nextColour();
    }
    const segs: GraphSegment[] = [];
    before.forEach((hash, slot) => {
      if (hash === null) return;
      const col = colours[slot] ?? 0;
      if (hash === commit.hash) segs.push({ x1: slot, x2: node, y1: 0, y2: 0.5, col });
      else segs.push({ x1: slot, x2: slot, y1: 0, y2: 1, col });
    });
    for (const slot of matching) lanes[slot] = null;
    commit.parents.forEach((parent, index) => {
      const found = lanes.indexOf(parent);
      if (index === 0) {
        if (found >= 0) {
          segs.push({ x1: node, x2: found, y1: 0.5, y2: 1, col: colours[found] ?? 0 });
          lanes[node] = null;
        } else {
          lanes[node] = parent;
          segs.push({ x1: node, x2: node, y1: 0.5, y2: 1, col: colours[node] ?? 0 });
        }
        return;
      }
      if (found >= 0) {
        segs.push({ x1: node, x2: found, y1: 0.5, y2: 1, col: colours[found] ?? 0 });
        return;
      }
      let slot = lanes.indexOf(null);
      if (slot < 0 || slot === node) {
        slot = lanes.length;
        lanes.push(null);
      }
      lanes[slot] = parent;
      colours[slot] = nextColour();
      segs.push({ x1: node, x2: slot, y1: 0.5, y2: 1, col: colours[slot] ?? 0 });
    });
    while (lanes.length > 0 && lanes[lanes.length - 1] === null) lanes.pop();
    width = Math.max(width, node + 1, ...segs.flatMap((s) => [s.x1 + 1, s.x2 + 1]));
    rows.push({ node, segs, col: colours[node] ?? 0, merge: commit.parents.length > 1 });
  }
  return { rows, lanes: width };
}
