// A workspace's sessions split into its own checkout and one group per worktree, read from the
// panes' folders and the worktree registry, with the pane through which a worktree may be removed
// and the words for where automatic cleanup stands.

import { isPlainObject } from '../../core/read';
import type { Pane, Tab, Workspace } from '../../core/types/machineState';
import { paneMerged } from '../../git/pullRequest';
import { paneCheckout, trimSlashes, worktreeBranch, type Worktree } from '../../git/worktree';
import { wakeLabel } from '../sessionActions/snooze';

export const MAX_PATHS = 5;

/** A workspace's worktree actions, bound to its machine; the worktree sections use them. */
export interface WorktreeHandlers {
  onNewSessionIn?: (workspaceId: string, branch: string) => void;
  onRemoveWorktree?: (paneId: string) => void;
  onKeepWorktree?: (workspaceId: string, worktreeId: string, keep: boolean) => void;
  onCheckWorktree?: (workspaceId: string, worktreeId: string) => void;
}

export interface WorktreeGroup {
  branch: string;
  path: string;
  record?: Worktree;
  tabs: Tab[];
  allExited: boolean;
  removePaneId?: string;
  runningSession?: string;
  mergedRunning?: boolean;
}

export interface WorktreeGroups {
  main: Tab[];
  worktrees: WorktreeGroup[];
}

const collator = new Intl.Collator(undefined, { sensitivity: 'base', numeric: true });

export function groupTabsByWorktree(workspace: Workspace): WorktreeGroups {
  const main: Tab[] = [];
  const groups = new Map<string, WorktreeGroup>();
  for (const tab of workspace.tabs) {
    let home: { pane: Pane; checkout: NonNullable<ReturnType<typeof paneCheckout>> } | null = null;
    for (const pane of tab.panes) {
      const checkout = paneCheckout(workspace.worktrees, pane.cwd);
      if (checkout !== null) {
        home = { pane, checkout };
        break;
      }
    }
    if (home === null || home.pane.cwd === undefined || home.pane.cwd === '') {
      main.push(tab);
      continue;
    }
    const path = home.checkout.worktree?.path ?? home.pane.cwd;
    const key = trimSlashes(path);
    let group = groups.get(key);
    if (group === undefined) {
      group = { branch: home.checkout.branch, path, tabs: [], allExited: true };
      if (home.checkout.worktree !== undefined) group.record = home.checkout.worktree;
      groups.set(key, group);
    }
    group.tabs.push(tab);
  }
  for (const [key, group] of groups) {
    const inside: { pane: Pane; tab: Tab }[] = [];
    for (const tab of group.tabs)
      for (const pane of tab.panes) {
        const checkout = paneCheckout(workspace.worktrees, pane.cwd);
        const recordPath = checkout?.worktree?.path;
        if (
          (recordPath !== undefined && trimSlashes(recordPath) === key) ||
          pane.cwd === group.path
        )
          inside.push({ pane, tab });
      }
    const blocker = inside.find(({ pane }) => pane.status !== 'exited' && !paneMerged(pane));
    if (blocker !== undefined) {
      group.allExited = false;
      group.runningSession = blocker.tab.name !== '' ? blocker.tab.name : 'Session';
    } else if (worktreeBranch(group.path) !== null) {
      const handle = inside.find(({ pane }) => pane.status === 'exited') ?? inside[0];
      if (handle !== undefined) group.removePaneId = handle.pane.id;
      group.mergedRunning = inside.some(({ pane }) => pane.status !== 'exited');
    }
  }
  const worktrees = [...groups.values()].sort((a, b) => collator.compare(a.branch, b.branch));
  return { main, worktrees };
}

export type WorktreeStateKind = 'removed' | 'in_use' | 'attention' | 'pending' | 'retained';

export interface WorktreeStateView {
  state: WorktreeStateKind;
  word: string;
  title: string;
}

/** Where automatic cleanup stands with a worktree's record, the most telling state first. */
export function worktreeState(
  tabs: readonly Tab[],
  record: Worktree,
  now: number,
): WorktreeStateView {
  const raw = record.raw;
  if (typeof raw.removed_at === 'number' || typeof raw.removed_at === 'string')
    return {
      state: 'removed',
      word: 'Removed',
      title: 'The checkout is gone; its conversations stay listed',
    };
  const folder = trimSlashes(record.path);
  const users = Array.isArray(raw.users) && raw.users.length > 0;
  const standing = tabs.some((tab) =>
    tab.panes.some(
      (pane) =>
        pane.status !== 'exited' &&
        typeof pane.cwd === 'string' &&
        trimSlashes(pane.cwd) === folder,
    ),
  );
  if (users || standing)
    return { state: 'in_use', word: 'In use', title: 'Sessions are using this worktree' };
  const cleanup = isPlainObject(raw.cleanup) ? raw.cleanup : {};
  if (cleanup.state === 'attention') {
    const reason = typeof cleanup.reason === 'string' ? cleanup.reason.trim() : '';
    const paths = Array.isArray(cleanup.paths)
      ? cleanup.paths.filter((p): p is string => typeof p === 'string').slice(0, MAX_PATHS)
      : [];
    const title =
      reason === ''
        ? 'Tarvo could not remove this worktree'
        : paths.length === 0
          ? reason
          : `${reason} ${paths.join(', ')}`;
    return { state: 'attention', word: 'Needs attention', title };
  }
  if (cleanup.state === 'pending') {
    const due = cleanup.due_at;
    const when =
      typeof due === 'number' && Number.isFinite(due) ? `at ${wakeLabel(due, now)}` : 'soon';
    return {
      state: 'pending',
      word: 'Cleanup pending',
      title: `Tarvo removes this worktree ${when} if nothing changes; its branch is kept`,
    };
  }
  const kept = raw.keep === true;
  const title = kept
    ? 'Kept: Tarvo will not remove this worktree automatically'
    : raw.origin === 'adopted'
      ? 'Tarvo did not make this worktree, so it is never removed automatically'
      : raw.released_at === undefined
        ? 'No session has released this worktree yet'
        : 'Waiting for automatic cleanup';
  return { state: 'retained', word: kept ? 'Kept' : 'Retained', title };
}

export interface SortedGroups {
  main: Tab[];
  worktrees: WorktreeGroup[];
}

/**
 * A member's sessions split into the checkout's and each worktree's, each list most urgent first
 * by the given priority (equal ones keep the workspace's order).
 */
export function sortedGroups(workspace: Workspace, priority?: (tab: Tab) => number): SortedGroups {
  const { main, worktrees } = groupTabsByWorktree(workspace);
  if (!priority) return { main, worktrees };
  const rank = new Map(workspace.tabs.map((tab, i) => [tab.id, { p: priority(tab), i }]));
  const sort = (tabs: Tab[]) =>
    [...tabs].sort((a, b) => {
      const x = rank.get(a.id);
      const y = rank.get(b.id);
      return (y?.p ?? 0) - (x?.p ?? 0) || (x?.i ?? 0) - (y?.i ?? 0);
    });
  return { main: sort(main), worktrees: worktrees.map((g) => ({ ...g, tabs: sort(g.tabs) })) };
}
