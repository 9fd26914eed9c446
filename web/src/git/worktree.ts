// Worktree readings of a pane: the daemon places every worktree it makes under
// one folder segment inside the workspace, so the cwd is the whole signal.

import { isPlainObject } from '../core/read';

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

/** One record of a workspace's worktree registry, as far as the client reads it. */
export interface Worktree {
  id: string;
  path: string;
  branch: string | null;
  /** The whole record as the daemon sent it. */
  raw: Record<string, unknown>;
}

/** The readable records of a workspace's `worktrees` list; a record without a path is dropped. */
export function readWorktrees(value: unknown): Worktree[] {
  if (!Array.isArray(value)) return [];
  const out: Worktree[] = [];
  for (const item of value) {
    if (!isPlainObject(item)) continue;
    const { id, path, branch } = item;
    if (typeof path !== 'string' || path === '') continue;
    out.push({
      id: typeof id === 'string' ? id : '',
      path,
      branch: typeof branch === 'string' && branch !== '' ? branch : null,
      raw: item,
    });
  }
  return out;
}

/** A folder without its trailing slashes; the root stays "/". */
export function trimSlashes(path: string): string {
  let end = path.length;
  while (end > 1 && path[end - 1] === '/') end -= 1;
  return path.slice(0, end);
}

export interface PaneCheckout {
  branch: string;
  worktree?: Worktree;
}

/**
 * The checkout a pane runs in: the registry record whose path is the pane's folder, else the
 * folder's worktree segment, else null (the workspace's own folder). The folder moves while an
 * agent takes or releases a worktree, so callers read it each time.
 */
export function paneCheckout(
  worktrees: unknown,
  cwd: string | null | undefined,
): PaneCheckout | null {
  if (typeof cwd !== 'string' || cwd === '') return null;
  const folder = trimSlashes(cwd);
  const record = readWorktrees(worktrees).find((w) => trimSlashes(w.path) === folder);
  if (record !== undefined) {
    const branch = record.branch ?? worktreeBranch(record.path);
    if (branch !== null) return { branch, worktree: record };
  }
  const branch = worktreeBranch(cwd);
  return branch === null ? null : { branch };
}
