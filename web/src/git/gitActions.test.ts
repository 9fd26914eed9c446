import { describe, expect, it } from 'vitest';
import type { Pane, Workspace } from '../core/types/machineState';
import {
  GIT_BUSY,
  GIT_DIRTY,
  GIT_WORKTREE_TIED,
  agentRunningOn,
  gitFacts,
  gitKey,
  gitMenuItems,
  type GitMenuInput,
} from './gitActions';

const noop = () => {};
const input = (over: Partial<GitMenuInput>): GitMenuInput => ({
  branch: 'main',
  worktree: false,
  dirty: false,
  denial: null,
  busy: false,
  onFetch: noop,
  onPull: noop,
  onPush: noop,
  onSwitch: noop,
  onNewBranch: noop,
  onChanges: noop,
  onHistory: noop,
  onCopy: noop,
  ...over,
});
const labels = (over: Partial<GitMenuInput>) =>
  gitMenuItems(input(over))
    .filter((r) => !r.separator)
    .map((r) => (r.disabled ? `~${r.label}` : r.label));

describe('the git menu', () => {
  const denial = 'This device may not change workspaces';
  it.each([
    [
      'open',
      {},
      [
        'Changes',
        'Commit history',
        'Fetch',
        'Pull',
        'Push',
        'Switch branch…',
        'New branch…',
        'Copy branch name',
      ],
    ],
    [
      'denied',
      { denial },
      [
        'Changes',
        'Commit history',
        `~Fetch (${denial})`,
        `~Pull (${denial})`,
        `~Push (${denial})`,
        `~Switch branch… (${denial})`,
        `~New branch… (${denial})`,
        'Copy branch name',
      ],
    ],
    [
      'busy',
      { busy: true, worktree: true },
      [
        'Changes',
        'Commit history',
        `~Fetch (${GIT_BUSY})`,
        `~Pull (${GIT_BUSY})`,
        `~Push (${GIT_BUSY})`,
        `~Switch branch… (${GIT_BUSY})`,
        `~New branch… (${GIT_BUSY})`,
        'Copy branch name',
      ],
    ],
    [
      'worktree',
      { worktree: true, dirty: true },
      [
        'Changes',
        'Commit history',
        'Fetch',
        'Pull',
        'Push',
        `~Switch branch… (${GIT_WORKTREE_TIED})`,
        `~New branch… (${GIT_WORKTREE_TIED})`,
        'Copy branch name',
      ],
    ],
    [
      'dirty',
      { dirty: true },
      [
        'Changes',
        'Commit history',
        'Fetch',
        'Pull',
        'Push',
        `~Switch branch… (${GIT_DIRTY})`,
        'New branch…',
        'Copy branch name',
      ],
    ],
    [
      'detached HEAD',
      { branch: null },
      ['Changes', 'Commit history', 'Fetch', 'Pull', 'Push', 'Switch branch…', 'New branch…'],
    ],
  ] as const)('%s', (_name, over, expected) => {
    expect(labels(over)).toEqual(expected);
  });
});

const pane = (id: string, cwd: string, over: Partial<Pane> = {}): Pane => ({
  id,
  kind: 'agent',
  title: id,
  status: 'running',
  cwd,
  agent: { vendor: 'claude', turn: 'running' },
  ...over,
});
const ws = (panes: Pane[]): Workspace => ({
  id: 'w1',
  name: 'app',
  cwd: '/src/app',
  git: { branch: 'main', modified: 1 },
  worktrees: [{ id: 'wt1', path: '/src/app/.tarvo-worktrees/feat/x', branch: 'feat/x' }],
  tabs: panes.map((p) => ({ id: `t-${p.id}`, name: p.id, panes: [p] })),
});
const WT = '/src/app/.tarvo-worktrees/feat/x';

describe('whether an agent turn runs on a checkout', () => {
  it.each([
    ['own folder, turn there', [pane('a', '/src/app')], null, true],
    ['own folder, turn only in a worktree', [pane('a', WT)], null, false],
    ['worktree, turn there (trailing slash)', [pane('a', `${WT}/`)], WT, true],
    ['worktree, turn in the own folder', [pane('a', '/src/app')], `${WT}/`, false],
    [
      'idle turn',
      [pane('a', '/src/app', { agent: { vendor: 'claude', turn: 'idle' } })],
      null,
      false,
    ],
    ['exited pane', [pane('a', '/src/app', { status: 'exited' })], null, false],
    [
      'observed session',
      [pane('a', '/src/app', { agent: { vendor: 'claude', turn: 'running', observed: true } })],
      null,
      false,
    ],
    ['another worktree', [pane('a', '/src/app/.tarvo-worktrees/other')], WT, false],
  ] as const)('%s', (_name, panes, path, expected) => {
    expect(agentRunningOn(ws([...panes]), path)).toBe(expected);
  });
});

describe('the facts a chip or crumb acts on', () => {
  it('a worktree pane names itself, and the same workspace chip names the workspace', () => {
    const w = ws([pane('a', WT)]);
    expect(gitFacts({ workspace: w, paneId: 'a', paneCwd: WT })).toEqual({
      target: { pane_id: 'a' },
      branch: 'feat/x',
      worktree: true,
      dirty: false,
      worktreePath: WT,
    });
    expect(gitFacts({ workspace: w })).toMatchObject({
      target: { workspace_id: 'w1' },
      branch: 'main',
      dirty: true,
      worktree: false,
    });
  });

  it('keys change with the block and name the pane', () => {
    const w = ws([]);
    expect(gitKey({ ...w, git: undefined })).toBe('');
    expect(gitKey(w, 'p1')).toBe('w1|p1|main|||1||||');
    expect(gitKey(w)).not.toBe(gitKey({ ...w, git: { ...w.git, untracked: 2 } }));
  });
});
