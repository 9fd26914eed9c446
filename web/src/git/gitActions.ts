// The git menu's rows and the facts it is built from: which checkout a chip or crumb acts on,
// whether an agent turn runs there, and the key that changes whenever the workspace's git block
// does. The daemon runs git; these rules only decide what is offered and where it is sent.

import type { Pane, Workspace } from '../core/types/machineState';
import { paneCheckout, trimSlashes } from './worktree';

export const GIT_WORKTREE_TIED = 'This worktree is tied to its branch';
export const GIT_DIRTY = 'Commit or stash your changes first';
export const GIT_BUSY = 'A git action is running';
export const GIT_TOO_OLD = "This machine's daemon is too old for git actions; update it.";

export type GitAction = 'git.fetch' | 'git.pull' | 'git.push' | 'git.switch' | 'git.branch.create';

/** Each action's toast title on success and its name in a failure. */
export const GIT_ACTION_WORDS: Readonly<Record<GitAction, { done: string; name: string }>> = {
  'git.fetch': { done: 'Fetched', name: 'Fetch' },
  'git.pull': { done: 'Pulled', name: 'Pull' },
  'git.push': { done: 'Pushed', name: 'Push' },
  'git.switch': { done: 'Switched branch', name: 'Switch' },
  'git.branch.create': { done: 'Created branch', name: 'New branch' },
};

export interface GitMenuInput {
  /** The branch to copy; null on a detached HEAD. */
  branch: string | null;
  worktree: boolean;
  dirty: boolean;
  /** The "workspace" scope's refusal on a device that lacks it. */
  denial: string | null;
  busy: boolean;
  onFetch: () => void;
  onPull: () => void;
  onPush: () => void;
  onSwitch: () => void;
  onNewBranch: () => void;
  onChanges: () => void;
  onHistory: () => void;
  onCopy: () => void;
}

export interface GitMenuRow {
  label: string;
  onSelect?: () => void;
  disabled?: boolean;
  separator?: boolean;
}

const row = (label: string, onSelect: () => void, reason: string | null): GitMenuRow =>
  reason === null ? { label, onSelect } : { label: `${label} (${reason})`, disabled: true };

/** The git menu, labelled "Git actions": reading first, then the actions, then the copy. */
export function gitMenuItems(input: GitMenuInput): GitMenuRow[] {
  const blocked = input.denial ?? (input.busy ? GIT_BUSY : null);
  const moving = blocked ?? (input.worktree ? GIT_WORKTREE_TIED : null);
  const rows: GitMenuRow[] = [
    { label: 'Changes', onSelect: input.onChanges },
    { label: 'Commit history', onSelect: input.onHistory },
    { label: '', separator: true },
    row('Fetch', input.onFetch, blocked),
    row('Pull', input.onPull, blocked),
    row('Push', input.onPush, blocked),
    row('Switch branch…', input.onSwitch, moving ?? (input.dirty ? GIT_DIRTY : null)),
    row('New branch…', input.onNewBranch, moving),
  ];
  if (input.branch !== null && input.branch !== '') {
    rows.push(
      { label: '', separator: true },
      { label: 'Copy branch name', onSelect: input.onCopy },
    );
  }
  return rows;
}

/** What a chip or crumb acts on: a workspace, and the pane whose header it is. */
export interface GitSource {
  workspace: Workspace;
  paneId?: string;
  paneCwd?: string;
}

export type GitTarget = { workspace_id: string } | { pane_id: string };

export interface GitFacts {
  target: GitTarget;
  branch: string | null;
  worktree: boolean;
  dirty: boolean;
  /** The checkout's folder when it is a worktree, else null (the workspace's own folder). */
  worktreePath: string | null;
}

/** The facts of a source as it is now: a pane in a worktree names itself, else the workspace. */
export function gitFacts(source: GitSource): GitFacts {
  const { workspace } = source;
  const checkout =
    source.paneId === undefined ? null : paneCheckout(workspace.worktrees, source.paneCwd);
  const git = workspace.git;
  if (checkout !== null && source.paneId !== undefined) {
    return {
      target: { pane_id: source.paneId },
      branch: checkout.branch,
      worktree: true,
      dirty: false,
      worktreePath: trimSlashes(checkout.worktree?.path ?? source.paneCwd ?? ''),
    };
  }
  const dirty = git !== undefined && (git.modified ?? 0) + (git.staged ?? 0) > 0;
  const branch = typeof git?.branch === 'string' && git.branch !== '' ? git.branch : null;
  return {
    target: { workspace_id: workspace.id },
    branch,
    worktree: false,
    dirty,
    worktreePath: null,
  };
}

const livePane = (pane: Pane) =>
  pane.status !== 'exited' && pane.agent?.observed !== true && pane.agent?.turn === 'running';

/**
 * Whether a daemon-driven agent turn runs on a checkout: the workspace's own folder for null,
 * else the worktree at that path. A pane in a worktree counts only for its own worktree.
 */
export function agentRunningOn(workspace: Workspace, worktreePath: string | null): boolean {
  const wanted = worktreePath === null ? null : trimSlashes(worktreePath);
  return workspace.tabs.some((tab) =>
    tab.panes.some((pane) => {
      if (!livePane(pane)) return false;
      const checkout = paneCheckout(workspace.worktrees, pane.cwd);
      if (wanted === null) return checkout === null;
      if (checkout === null) return false;
      const folder = checkout.worktree?.path ?? pane.cwd ?? '';
      return trimSlashes(folder) === wanted;
    }),
  );
}

/** A text that changes with the workspace's git block; empty without one. */
export function gitKey(workspace: Workspace, paneId?: string): string {
  const git = workspace.git;
  if (git === undefined) return '';
  return [
    workspace.id,
    paneId ?? '',
    git.branch ?? '',
    git.ahead ?? '',
    git.behind ?? '',
    git.modified ?? '',
    git.staged ?? '',
    git.untracked ?? '',
    git.lines_added ?? '',
    git.lines_removed ?? '',
  ].join('|');
}
