import { describe, expect, it } from 'vitest';
import type { Pane, Tab } from '../core/types/machineState';
import { prCheckReason, tabPullRequestLink } from './pullRequest';

const pane = (id: string, pr?: unknown): Pane => ({
  id,
  kind: 'agent',
  title: id,
  status: 'running',
  pr,
});
const tab = (...panes: Pane[]): Tab => ({ id: 't', name: 't', panes });

describe('a session pull request', () => {
  it.each([
    ['none', tab(pane('a')), null],
    ['open shows nothing', tab(pane('a', { state: 'open', url: 'u0' })), null],
    [
      'merged and closed reads merged, with the merged one url',
      tab(pane('a', { state: 'closed', url: 'u1' }), pane('b', { state: 'merged', url: 'u2' })),
      { state: 'merged', url: 'u2', acceptancePending: false },
    ],
    [
      'merged with cards waiting',
      tab(pane('a', { state: 'merged', url: 'u3', acceptance: 'pending' })),
      { state: 'merged', url: 'u3', acceptancePending: true },
    ],
    [
      'closed',
      tab(pane('a', { state: 'closed', url: 'u4' })),
      { state: 'closed', url: 'u4', acceptancePending: false },
    ],
    ['a malformed block', tab(pane('a', 'merged')), null],
  ])('%s', (_name, t, expected) => {
    expect(tabPullRequestLink(t)).toEqual(expected);
  });

  it.each([
    [
      'no_gh',
      'The GitHub CLI (gh) was not found on this machine, so merged pull requests are not checked.',
    ],
    [
      'signed_out',
      'The GitHub CLI (gh) is not signed in on this machine. Run gh auth login there to check merged pull requests.',
    ],
    ['ok', null],
    [undefined, null],
  ])('pr_check %s', (check, reason) => {
    expect(prCheckReason(check)).toBe(reason);
  });
});
