import { describe, expect, it } from 'vitest';
import type { Pane, Tab, Workspace } from '../../core/types/machineState';
import { readWorktrees } from '../../git/worktree';
import { wakeLabel } from '../sessionActions/snooze';
import { groupTabsByWorktree, worktreeState } from './worktreeGroups';

const ROOT = '/src/app';
const WT = `${ROOT}/.tarvo-worktrees`;
const pane = (id: string, cwd: string | undefined, over: Partial<Pane> = {}): Pane => ({
  id,
  kind: 'agent',
  title: id,
  status: 'running',
  ...(cwd === undefined ? {} : { cwd }),
  ...over,
});
const tab = (id: string, ...panes: Pane[]): Tab => ({ id, name: id, panes });
const ws = (tabs: Tab[], worktrees: unknown[] = []): Workspace => ({
  id: 'w1',
  name: 'app',
  cwd: ROOT,
  worktrees,
  tabs,
});
const exited = { status: 'exited' } as const;
const merged = { pr: { state: 'merged' } };

describe('sessions by worktree', () => {
  it.each([
    ['a folder ending at the segment is the checkout', [tab('a', pane('a1', `${WT}/`))], ['a'], []],
    [
      'no panes or no folder stay in the checkout',
      [tab('a'), tab('b', pane('b1', undefined))],
      ['a', 'b'],
      [],
    ],
    [
      'a branch with slashes is kept whole',
      [tab('a', pane('a1', `${WT}/agent/api`, exited))],
      [],
      ['agent/api'],
    ],
    [
      'a first pane in the checkout and a second in a worktree belongs to the worktree',
      [tab('a', pane('a1', ROOT), pane('a2', `${WT}/feat/x`))],
      [],
      ['feat/x'],
    ],
    [
      'groups sort by branch',
      [
        tab('a', pane('a1', `${WT}/zeta`)),
        tab('b', pane('b1', `${WT}/Alpha`)),
        tab('c', pane('c1', ROOT)),
      ],
      ['c'],
      ['Alpha', 'zeta'],
    ],
  ])('%s', (_name, tabs, main, branches) => {
    const groups = groupTabsByWorktree(ws(tabs));
    expect(groups.main.map((t) => t.id)).toEqual(main);
    expect(groups.worktrees.map((g) => g.branch)).toEqual(branches);
  });

  it.each([
    ['running unmerged blocks removal', [pane('a1', `${WT}/x`)], undefined, false, 'a'],
    [
      'only a running merged pane offers removal with the merged title',
      [pane('a1', `${WT}/x`, merged)],
      'a1',
      true,
      undefined,
    ],
    [
      'an exited pane is the handle over a running merged one',
      [pane('a1', `${WT}/x`, merged), pane('a2', `${WT}/x`, exited)],
      'a2',
      true,
      undefined,
    ],
    [
      'a second pane in the checkout does not block',
      [pane('a1', `${WT}/x`, exited), pane('a2', ROOT)],
      'a1',
      false,
      undefined,
    ],
  ])('%s', (_name, panes, removePaneId, mergedRunning, runningSession) => {
    const [group] = groupTabsByWorktree(ws([tab('a', ...panes)])).worktrees;
    expect(group?.removePaneId).toBe(removePaneId);
    expect(group?.runningSession).toBe(runningSession);
    if (removePaneId !== undefined) expect(group?.mergedRunning).toBe(mergedRunning);
  });

  it('a record off the convention still groups its panes but has no removal pane', () => {
    const record = { id: 'r1', path: '/elsewhere/x', branch: 'x' };
    const [group] = groupTabsByWorktree(
      ws([tab('a', pane('a1', '/elsewhere/x', exited))], [record]),
    ).worktrees;
    expect(group).toMatchObject({ branch: 'x', path: '/elsewhere/x', allExited: true });
    expect(group?.record?.id).toBe('r1');
    expect(group?.removePaneId).toBeUndefined();
  });
});

describe('where cleanup stands', () => {
  const now = Date.UTC(2026, 5, 1, 12);
  const state = (raw: Record<string, unknown>, tabs: Tab[] = []) => {
    const [record] = readWorktrees([{ id: 'r', path: `${WT}/x`, branch: 'x', ...raw }]);
    return worktreeState(tabs, record!, now);
  };
  const paths = ['a', 'b', 'c', 'd', 'e', 'f', 'g'];
  it.each([
    [
      { removed_at: 5, users: ['p'], keep: true },
      'removed',
      'Removed',
      'The checkout is gone; its conversations stay listed',
    ],
    [{ users: ['p1'] }, 'in_use', 'In use', 'Sessions are using this worktree'],
    [
      { cleanup: { state: 'attention', reason: 'Uncommitted files:', paths } },
      'attention',
      'Needs attention',
      'Uncommitted files: a, b, c, d, e',
    ],
    [
      { cleanup: { state: 'attention' } },
      'attention',
      'Needs attention',
      'Tarvo could not remove this worktree',
    ],
    [
      { cleanup: { state: 'pending' } },
      'pending',
      'Cleanup pending',
      'Tarvo removes this worktree soon if nothing changes; its branch is kept',
    ],
    [
      { cleanup: { state: 'pending', due_at: now + 3_600_000 } },
      'pending',
      'Cleanup pending',
      `Tarvo removes this worktree at ${wakeLabel(now + 3_600_000, now)} if nothing changes; its branch is kept`,
    ],
    [
      { keep: true, origin: 'adopted' },
      'retained',
      'Kept',
      'Kept: Tarvo will not remove this worktree automatically',
    ],
    [
      { origin: 'adopted' },
      'retained',
      'Retained',
      'Tarvo did not make this worktree, so it is never removed automatically',
    ],
    [{ origin: 'created' }, 'retained', 'Retained', 'No session has released this worktree yet'],
    [
      { origin: 'created', released_at: 3 },
      'retained',
      'Retained',
      'Waiting for automatic cleanup',
    ],
  ])('%j reads %s', (raw, kind, word, title) => {
    expect(state(raw)).toEqual({ state: kind, word, title });
  });

  it('a pane standing in the folder reads in use, even before the daemon says so', () => {
    expect(state({ keep: true }, [tab('a', pane('a1', `${WT}/x/`))]).state).toBe('in_use');
    expect(state({ keep: true }, [tab('a', pane('a1', `${WT}/x`, exited))]).state).toBe('retained');
  });
});
