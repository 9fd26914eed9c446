// Worktree readings of a pane: the daemon places every worktree it makes under
// one folder segment inside the workspace, so the cwd is the whole signal.

import { isPlainObject } from '../../core/read';

const WORKTREE_SEGMENT = '/.tarvo-worktrees/';

/** The branch after the worktree segment of a cwd, or null. */
export function worktreeBranch(cwd: string | null | undefined): string | null {
  if (typeof cwd !== 'string') return null;
  const at = cwd.indexOf(WORKTREE_SEGMENT);
  if (at < 0) return null;
  const branch = cwd.slice(at + WORKTREE_SEGMENT.length);
  return branch === '' ? null : branch;
}

/** A worktree can be removed once its pane exited or its pull request merged. */
export function canRemoveWorktree(status: unknown, cwd: unknown, pr: unknown): boolean {
  const merged = isPlainObject(pr) && pr.state === 'merged';
  return (
    (status === 'exited' || merged) && worktreeBranch(typeof cwd === 'string' ? cwd : null) !== null
  );
}
