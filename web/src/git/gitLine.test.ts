import type { WorkspaceGit } from '../core/types/machineState';
import { formatBranchChip, formatGitLine } from './gitLine';

const line = (git: WorkspaceGit) => formatGitLine(git).segments.map((s) => `${s.kind}:${s.text}`);

describe('the git line of a pane header', () => {
  it.each<[string, WorkspaceGit, string[]]>([
    ['a clean checkout', { branch: 'main', ahead: 0, behind: 0 }, ['clean:clean']],
    [
      'a clean checkout of two worktrees',
      { branch: 'main', worktrees: 2 },
      ['clean:clean', 'worktrees:2 worktrees'],
    ],
    [
      'ahead, behind and line totals',
      { ahead: 2, behind: 1, lines_added: 12, lines_removed: 3, modified: 2 },
      ['ahead:↑2', 'behind:↓1', 'added:+12', 'removed:\u22123'],
    ],
    [
      'totals both 0 while files changed',
      { lines_added: 0, lines_removed: 0, modified: 3 },
      ['modified:3 modified'],
    ],
    [
      'no totals from an older daemon',
      { modified: 1, staged: 4, untracked: 2 },
      ['modified:1 modified', 'staged:4 staged', 'untracked:2 new'],
    ],
    ['one total missing', { lines_added: 5, staged: 1 }, ['staged:1 staged']],
    ['untracked files alone', { untracked: 1200 }, ['untracked:1200 new']],
  ])('%s', (_, git, want) => {
    expect(line(git)).toEqual(want);
  });
});

describe('the branch chip', () => {
  it('keeps both ends of a long name and marks staged or modified files', () => {
    const chip = formatBranchChip({
      branch: 'feature/very-long-branch-name',
      modified: 0,
      staged: 1,
    });
    expect(chip.short).toBe('feature…h-name');
    expect([...chip.short]).toHaveLength(14);
    expect(chip.dirty).toBe(true);
    expect(formatBranchChip({ branch: 'main', untracked: 3 })).toEqual({
      branch: 'main',
      short: 'main',
      dirty: false,
    });
  });
});
