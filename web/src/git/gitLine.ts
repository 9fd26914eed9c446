// How a workspace's git block reads: the sidebar's branch chip and the pane header's git line.
// Counts are never shortened; the chip's branch name is.

import type { WorkspaceGit } from '../core/types/machineState';
import { middleTruncate } from '../core/text';

/** The most characters of a branch name the sidebar chip draws. */
export const BRANCH_CHIP_MAX = 14;

export interface BranchChip {
  /** The whole name as git reports it. */
  branch: string;
  /** Capped for the chip: both ends kept, the middle elided. */
  short: string;
  /** Something is staged or modified. */
  dirty: boolean;
}

export type GitSegmentKind =
  | 'ahead'
  | 'behind'
  | 'added'
  | 'removed'
  | 'untracked'
  | 'modified'
  | 'staged'
  | 'clean'
  | 'worktrees';

export interface GitSegment {
  kind: GitSegmentKind;
  text: string;
}

export interface GitLine {
  branch: string;
  segments: GitSegment[];
}

/** The segments that are line totals; the pane header draws them apart. */
export const GIT_TOTAL_KINDS: readonly GitSegmentKind[] = ['added', 'removed', 'untracked'];

const count = (value: number | undefined) =>
  typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : 0;

export function formatBranchChip(git: WorkspaceGit): BranchChip {
  const branch = git.branch ?? '';
  return {
    branch,
    short: middleTruncate(branch, BRANCH_CHIP_MAX),
    dirty: count(git.modified) + count(git.staged) > 0,
  };
}

export function formatGitLine(git: WorkspaceGit): GitLine {
  const segments: GitSegment[] = [];
  const ahead = count(git.ahead);
  const behind = count(git.behind);
  const modified = count(git.modified);
  const staged = count(git.staged);
  const untracked = count(git.untracked);
  if (ahead > 0) segments.push({ kind: 'ahead', text: `↑${ahead}` });
  if (behind > 0) segments.push({ kind: 'behind', text: `↓${behind}` });
  const totals = git.lines_added !== undefined && git.lines_removed !== undefined;
  const added = count(git.lines_added);
  const removed = count(git.lines_removed);
  if (totals && (added > 0 || removed > 0)) {
    segments.push({ kind: 'added', text: `+${added}` });
    segments.push({ kind: 'removed', text: `\u2212${removed}` });
  } else {
    // An older daemon sends no totals; both 0 while files changed means it could not count.
    if (modified > 0) segments.push({ kind: 'modified', text: `${modified} modified` });
    if (staged > 0) segments.push({ kind: 'staged', text: `${staged} staged` });
  }
  if (untracked > 0) segments.push({ kind: 'untracked', text: `${untracked} new` });
  if (ahead === 0 && behind === 0 && modified + staged === 0 && untracked === 0)
    segments.push({ kind: 'clean', text: 'clean' });
  const worktrees = count(git.worktrees);
  if (worktrees > 1) segments.push({ kind: 'worktrees', text: `${worktrees} worktrees` });
  return { branch: git.branch ?? '', segments };
}
