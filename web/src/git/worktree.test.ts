import { canRemoveWorktree, paneCheckout, worktreeBranch } from './worktree';

describe('the checkout a pane runs in', () => {
  const registry = [
    { id: 'wt1', path: '/src/app/.tarvo-worktrees/feat/x/', branch: 'feat/x' },
    { id: 'wt2', path: '/elsewhere/fix', branch: 'fix' },
    { id: 'bad' },
  ];
  it.each<[string, string | undefined, { branch: string; record?: string } | null]>([
    [
      'a registered worktree, trailing slash aside',
      '/src/app/.tarvo-worktrees/feat/x',
      { branch: 'feat/x', record: 'wt1' },
    ],
    [
      'a registered checkout outside the segment',
      '/elsewhere/fix/',
      { branch: 'fix', record: 'wt2' },
    ],
    [
      'the segment alone names the branch',
      '/src/app/.tarvo-worktrees/agent/api',
      { branch: 'agent/api' },
    ],
    ['the segment with nothing after it', '/src/app/.tarvo-worktrees/', null],
    ['the workspace folder', '/src/app', null],
    ['no folder', undefined, null],
  ])('%s', (_, cwd, want) => {
    const found = paneCheckout(registry, cwd);
    if (want === null) return expect(found).toBeNull();
    expect(found?.branch).toBe(want.branch);
    expect(found?.worktree?.id).toBe(want.record);
  });

  it('reads no registry from a value that is not a list', () => {
    expect(paneCheckout({ path: '/elsewhere/fix' }, '/elsewhere/fix')).toBeNull();
  });

  it.each<[unknown, unknown, boolean]>([
    ['exited', undefined, true],
    ['running', { state: 'merged' }, true],
    ['running', { state: 'open' }, false],
  ])('a %s pane with pull request %j may remove its worktree: %s', (status, pr, want) => {
    expect(canRemoveWorktree(status, '/a/.tarvo-worktrees/b', pr)).toBe(want);
    expect(canRemoveWorktree(status, '/a/b', pr)).toBe(false);
    expect(worktreeBranch('/a/.tarvo-worktrees/b')).toBe('b');
  });
});
