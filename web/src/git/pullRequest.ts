// A session's pull request outcome, read from its panes' `pr` blocks, and why a machine does
// not check merged pull requests.

import { isPlainObject } from '../core/read';
import type { Pane, Tab } from '../core/types/machineState';

export type PullRequestState = 'merged' | 'closed';

export interface PullRequestLink {
  state: PullRequestState;
  url: string;
  /** Merged, but its cards still wait for acceptance before the session settles. */
  acceptancePending: boolean;
}

const prOf = (pane: Pane) => (isPlainObject(pane.pr) ? pane.pr : null);

export function paneMerged(pane: Pane): boolean {
  return prOf(pane)?.state === 'merged';
}

/** "merged" when any pane's pull request merged, else "closed" when any closed, else null. */
export function tabPullRequest(tab: Tab): PullRequestState | null {
  if (tab.panes.some((p) => prOf(p)?.state === 'merged')) return 'merged';
  if (tab.panes.some((p) => prOf(p)?.state === 'closed')) return 'closed';
  return null;
}

export function tabPullRequestLink(tab: Tab): PullRequestLink | null {
  const state = tabPullRequest(tab);
  if (state === null) return null;
  const pr = tab.panes.map(prOf).find((p) => p?.state === state);
  if (pr === null || pr === undefined) return null;
  return {
    state,
    url: typeof pr.url === 'string' ? pr.url : '',
    acceptancePending: state === 'merged' && pr.acceptance === 'pending',
  };
}

/** Why merged pull requests are not checked on a machine, from its `pr_check`; null when they are. */
export function prCheckReason(check: unknown): string | null {
  if (check === 'no_gh')
    return 'The GitHub CLI (gh) was not found on this machine, so merged pull requests are not checked.';
  if (check === 'signed_out')
    return 'The GitHub CLI (gh) is not signed in on this machine. Run gh auth login there to check merged pull requests.';
  return null;
}
