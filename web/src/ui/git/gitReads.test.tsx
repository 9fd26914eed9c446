import { act, cleanup, fireEvent, render, renderHook, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ControlError } from '../../core/controlError';
import type { ControlRequester } from '../../core/controlRequester';
import type { Workspace } from '../../core/types/machineState';
import type { GitCommit } from '../../git/gitAnswers';
import { GIT_TOO_OLD } from '../../git/gitActions';
import { ContextMenuHost } from '../kit/ContextMenu';
import { DialogStackProvider } from '../kit/dialogStack';
import { ToastHost, ToastProvider } from '../kit/toast';
import { GitChangesView } from './GitChangesView';
import { GitMenuButton } from './GitMenuButton';
import { useGitChangesList, useGitDiff, type FileChoice } from './useGitChanges';
import { useGitHistory } from './useGitHistory';

interface Call {
  type: string;
  params: Record<string, unknown>;
  resolve: (value: unknown) => void;
  reject: (error: unknown) => void;
}

/** A requester whose every answer the test gives by hand. */
function manualRequester() {
  const calls: Call[] = [];
  const request = ((type: string, params: Record<string, unknown> = {}) =>
    new Promise((resolve, reject) =>
      calls.push({ type, params, resolve, reject }),
    )) as ControlRequester;
  return { calls, request, of: (type: string) => calls.filter((c) => c.type === type) };
}

const flush = () => act(async () => {});
const WS = { workspace_id: 'w1' } as const;
const file = (path: string) => ({ path, status: 'modified' });
const changes = (unstaged: string[]) => ({
  staged: [],
  unstaged: unstaged.map(file),
  untracked: [],
  totals: { added: 1, removed: 0, files: unstaged.length },
});

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('reading the changes', () => {
  it('three key changes within 400 ms after the first answer send one more read', async () => {
    const { request, of } = manualRequester();
    const { rerender } = renderHook(({ k }) => useGitChangesList(request, WS, k), {
      initialProps: { k: 'a' },
    });
    expect(of('git.changes')).toHaveLength(1);
    of('git.changes')[0]!.resolve(changes(['x']));
    await flush();
    rerender({ k: 'b' });
    vi.advanceTimersByTime(150);
    rerender({ k: 'c' });
    vi.advanceTimersByTime(150);
    rerender({ k: 'd' });
    vi.advanceTimersByTime(399);
    expect(of('git.changes')).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(of('git.changes')).toHaveLength(2);
  });

  it('drops a superseded answer, and a committed file takes the selection with it', async () => {
    const { request, of } = manualRequester();
    const { result, rerender } = renderHook(({ k }) => useGitChangesList(request, WS, k), {
      initialProps: { k: 'a' },
    });
    of('git.changes')[0]!.resolve(changes(['kept.txt', 'gone.txt']));
    await flush();
    rerender({ k: 'b' });
    vi.advanceTimersByTime(400);
    rerender({ k: 'c' });
    vi.advanceTimersByTime(400);
    const [, older, newer] = of('git.changes');
    newer!.resolve(changes(['kept.txt']));
    await flush();
    older!.resolve(changes(['stale.txt']));
    await flush();
    expect(result.current.changes?.unstaged.map((f) => f.path)).toEqual(['kept.txt']);
  });
});

describe('the changes view', () => {
  it('a file committed while selected leaves the list and takes the selection with it', async () => {
    const { request, of } = manualRequester();
    const view = (k: string) => <GitChangesView request={request} target={WS} refreshKey={k} />;
    const { rerender } = render(view('a'));
    of('git.changes')[0]!.resolve(changes(['done.txt', 'open.txt']));
    await flush();
    fireEvent.click(screen.getByTitle('done.txt'));
    expect(of('git.diff').map((c) => c.params)).toEqual([
      { ...WS, path: 'done.txt', list: 'unstaged' },
    ]);
    rerender(view('b'));
    vi.advanceTimersByTime(400);
    of('git.changes')[1]!.resolve(changes(['open.txt']));
    await flush();
    expect(screen.queryByTitle('done.txt')).toBeNull();
    expect(screen.getByText('Select a file to see its changes.')).toBeTruthy();
  });
});

describe('the diff', () => {
  const pick: FileChoice = { path: 'a.txt', list: 'unstaged' };
  const diff = { path: 'a.txt', hunks: [{ header: '@@', lines: [{ kind: 'add', text: 'x' }] }] };

  it('"forbidden" hides the contents; "not_found" keeps the last diff, marked stale', async () => {
    const { request, of } = manualRequester();
    const { result, rerender } = renderHook(
      ({ k, choice }) => useGitDiff(request, WS, choice, k, false),
      { initialProps: { k: 'a', choice: pick as FileChoice | null } },
    );
    expect(result.current.kind).toBe('loading');
    of('git.diff')[0]!.resolve(diff);
    await flush();
    expect(result.current.kind).toBe('ready');
    rerender({ k: 'b', choice: { ...pick } });
    expect(result.current.kind).toBe('ready');
    vi.advanceTimersByTime(400);
    of('git.diff')[1]!.reject(new ControlError('not_found', 'gone'));
    await flush();
    expect(result.current).toMatchObject({ kind: 'ready', stale: true });
    rerender({ k: 'b', choice: { path: 'b.txt', list: 'unstaged' } });
    of('git.diff')[2]!.reject(new ControlError('forbidden', 'no'));
    await flush();
    expect(result.current.kind).toBe('denied');
  });
});

describe('the history pages', () => {
  const commit = (hash: string): GitCommit => ({
    hash,
    parents: [],
    refs: [],
    subject: hash,
    author: 'a',
    author_time: 0,
  });
  const page = (hashes: string[], next?: string) => ({
    commits: hashes.map(commit),
    head: hashes[0] ?? null,
    ...(next === undefined ? {} : { next_cursor: next }),
  });

  it('a branch change drops the page in flight; a refresh keeps three pages and their cursor', async () => {
    const { request, of } = manualRequester();
    const { result, rerender } = renderHook(
      ({ branch, k }) => useGitHistory(request, WS, branch, k),
      { initialProps: { branch: '', k: 'a' } },
    );
    of('git.log')[0]!.resolve(page(['c6', 'c5'], 'p2'));
    await flush();
    act(() => result.current.loadMore());
    of('git.log')[1]!.resolve(page(['c4', 'c3'], 'p3'));
    await flush();
    act(() => result.current.loadMore());
    of('git.log')[2]!.resolve(page(['c2', 'c1'], 'p4'));
    await flush();
    expect(result.current.commits).toHaveLength(6);
    rerender({ branch: '', k: 'b' });
    of('git.log')[3]!.resolve(page(['c7', 'c6', 'c5'], 'n2'));
    await flush();
    expect(result.current.commits.map((c) => c.hash)).toEqual([
      'c7',
      'c6',
      'c5',
      'c4',
      'c3',
      'c2',
      'c1',
    ]);
    act(() => result.current.loadMore());
    expect(of('git.log')[4]!.params).toMatchObject({ cursor: 'p4' });
    rerender({ branch: 'feat', k: 'b' });
    expect(result.current.commits).toEqual([]);
    of('git.log')[4]!.resolve(page(['old'], 'p5'));
    of('git.log')[5]!.resolve(page(['f1']));
    await flush();
    expect(result.current.commits.map((c) => c.hash)).toEqual(['f1']);
    expect(result.current.hasMore).toBe(false);
    expect(of('git.log')[5]!.params).toEqual({ workspace_id: 'w1', branch: 'feat' });
  });
});

describe('the git menu', () => {
  const workspace: Workspace = {
    id: 'w1',
    name: 'app',
    cwd: '/src/app',
    git: { branch: 'main' },
    tabs: [
      {
        id: 't1',
        name: 'agent',
        panes: [
          {
            id: 'p1',
            kind: 'agent',
            title: 'agent',
            status: 'running',
            cwd: '/src/app',
            agent: { vendor: 'claude', turn: 'running' },
          },
        ],
      },
    ],
  };
  const mount = (request: ControlRequester) =>
    render(
      <DialogStackProvider>
        <ToastProvider>
          <ContextMenuHost>
            <GitMenuButton source={{ request, workspace }} className="branch-chip" title="On main">
              main
            </GitMenuButton>
          </ContextMenuHost>
          <ToastHost />
        </ToastProvider>
      </DialogStackProvider>,
    );
  const choose = (name: string) => {
    fireEvent.click(screen.getByRole('button', { name: 'main' }));
    fireEvent.click(screen.getByRole('menuitem', { name }));
  };

  it('cancelling the Pull guard sends nothing; confirming sends it', () => {
    const { request, of } = manualRequester();
    mount(request);
    choose('Pull');
    expect(screen.getByRole('dialog', { name: 'Pull while an agent is working?' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(of('git.pull')).toHaveLength(0);
    choose('Pull');
    fireEvent.click(screen.getByRole('button', { name: 'Pull anyway' }));
    expect(of('git.pull').map((c) => c.params)).toEqual([{ workspace_id: 'w1' }]);
  });

  it('an older daemon refusing the request reads as too old', async () => {
    const { request, of } = manualRequester();
    mount(request);
    choose('Fetch');
    of('git.fetch')[0]!.reject(new ControlError('bad_request', 'unknown request type "git.fetch"'));
    await flush();
    expect(screen.getByText('Fetch failed')).toBeTruthy();
    expect(screen.getByText(GIT_TOO_OLD)).toBeTruthy();
  });
});
