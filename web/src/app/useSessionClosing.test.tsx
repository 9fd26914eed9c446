import { act, renderHook } from '@testing-library/react';
import type { Mock } from 'vitest';
import { hasDraft, writeDraft } from '../agent/drafts';
import { ControlError } from '../core/controlError';
import type { Pane, Tab, Trees } from '../core/types/machineState';
import { CONTROL_UNAVAILABLE } from '../core/types/connection';
import {
  NOT_CONNECTED_SENT,
  OLD_DAEMON_RESTART,
  PANE_GONE_CLOSE,
  PANE_GONE_RESTART,
  SESSION_CHANGED_CLOSE,
  useSessionClosing,
  worktreeBody,
  type ClosingDeps,
} from './useSessionClosing';

type Send = (type: string, params: Record<string, unknown>) => Promise<unknown>;

const pane = (id: string, kind: Pane['kind'], over: Partial<Pane> = {}): Pane => ({
  id,
  kind,
  title: id,
  status: 'running',
  ...(kind === 'agent' ? { agent: { vendor: 'claude' } } : {}),
  ...over,
});
const tab = (id: string, ...panes: Pane[]): Tab => ({ id, name: id, panes });
const treesOf = (...tabs: Tab[]): Trees => ({ m1: [{ id: 'w', name: 'w', cwd: '/', tabs }] });

function mount(
  trees: Trees,
  request: Mock<Send> = vi.fn<Send>(() => Promise.resolve({})),
  over: Partial<ClosingDeps> = {},
) {
  const noteErrorOn = vi.fn();
  const deps = (t: Trees): ClosingDeps => ({
    requestFor: () => request,
    trees: t,
    daemonFor: () => ({ machineId: 'm_daemon' }) as never,
    noteErrorOn,
    confirmClosePane: true,
    ...over,
  });
  const view = renderHook(({ t }: { t: Trees }) => useSessionClosing(deps(t)), {
    initialProps: { t: trees },
  });
  return { view, request, noteErrorOn };
}

describe('useSessionClosing', () => {
  it('archives agent-only sessions at once and drops their drafts; a terminal asks first', async () => {
    writeDraft({ machineId: 'm1', paneId: 'a1' }, { text: 'unsent words', skills: [] });
    const trees = treesOf(
      tab('agents', pane('a1', 'agent'), pane('a2', 'agent')),
      tab('shell', pane('s', 'terminal')),
    );
    const { view, request } = mount(trees);
    let answer: boolean | undefined;
    await act(async () => {
      answer = await view.result.current.archiveSession({ machineId: 'm1', tabId: 'agents' });
    });
    expect(answer).toBe(true);
    expect(request.mock.calls).toEqual([['tab.delete', { tab_id: 'agents' }]]);
    expect(hasDraft({ machineId: 'm1', paneId: 'a1' })).toBe(false);
    await act(async () => {
      answer = await view.result.current.archiveSession({ machineId: 'm1', tabId: 'shell' });
    });
    expect(answer).toBe(false);
    expect(view.result.current.closing?.name).toBe('shell');
    expect(request).toHaveBeenCalledTimes(1);
    await act(() => view.result.current.confirmClose());
    expect(request.mock.calls.at(-1)).toEqual(['tab.delete', { tab_id: 'shell' }]);
  });

  it.each<[string, Trees | 'other daemon']>([
    ['a pane was added', treesOf(tab('shell', pane('s', 'terminal'), pane('s2', 'terminal')))],
    ['the machine answers as another daemon', 'other daemon'],
  ])('a close confirmed after %s sends nothing and says so', async (_, changed) => {
    let daemonId = 'm_daemon';
    const { view, request, noteErrorOn } = mount(
      treesOf(tab('shell', pane('s', 'terminal'))),
      undefined,
      {
        daemonFor: () => ({ machineId: daemonId }) as never,
      },
    );
    await act(async () => {
      await view.result.current.archiveSession({ machineId: 'm1', tabId: 'shell' });
    });
    if (changed === 'other daemon') daemonId = 'm_other';
    else view.rerender({ t: changed });
    await act(() => view.result.current.confirmClose());
    expect(request).not.toHaveBeenCalled();
    expect(noteErrorOn).toHaveBeenCalledWith('m1', SESSION_CHANGED_CLOSE);
  });

  it('the dialog closes by itself when its session leaves the tree', async () => {
    const { view } = mount(treesOf(tab('shell', pane('s', 'terminal'))));
    await act(async () => {
      await view.result.current.archiveSession({ machineId: 'm1', tabId: 'shell' });
    });
    view.rerender({ t: treesOf() });
    expect(view.result.current.closing).toBeNull();
  });

  it('closes an exited pane without asking; a running one asks; a gone one says so', async () => {
    const trees = treesOf(
      tab('t', pane('done', 'terminal', { status: 'exited', exit_code: 0 }), pane('live', 'agent')),
    );
    const { view, request, noteErrorOn } = mount(trees);
    await act(async () => view.result.current.onClosePane({ machineId: 'm1', paneId: 'done' }));
    expect(request.mock.calls).toEqual([['pane.close', { pane_id: 'done' }]]);
    act(() => view.result.current.onClosePane({ machineId: 'm1', paneId: 'live' }));
    expect(view.result.current.closingPane?.kind).toBe('agent');
    act(() => view.result.current.onClosePane({ machineId: 'm1', paneId: 'nobody' }));
    expect(noteErrorOn).toHaveBeenCalledWith('m1', PANE_GONE_CLOSE);
  });

  it('restarts a pane still in the tree, and refuses one that is gone', async () => {
    const { view, request, noteErrorOn } = mount(treesOf(tab('t', pane('a', 'agent'))));
    await act(async () => {
      await view.result.current.onRestartPane({ machineId: 'm1', paneId: 'a' });
      await expect(
        view.result.current.onRestartPane({ machineId: 'm1', paneId: 'gone' }),
      ).rejects.toThrow(PANE_GONE_RESTART);
    });
    expect(request.mock.calls).toEqual([['pane.restart', { pane_id: 'a' }]]);
    expect(noteErrorOn.mock.calls).toEqual([['m1', PANE_GONE_RESTART]]);
  });

  it('a forced restart an older daemon refuses as still running names the update', async () => {
    const request = vi.fn<Send>(() =>
      Promise.reject(new ControlError('invalid_state', 'pane p_agent is still running')),
    );
    const { view, noteErrorOn } = mount(treesOf(tab('t', pane('a', 'agent'))), request);
    await act(async () => {
      await expect(
        view.result.current.onRestartPane({ machineId: 'm1', paneId: 'a' }, { force: true }),
      ).rejects.toThrow();
    });
    expect(request).toHaveBeenCalledWith('pane.restart', { pane_id: 'a', force: true });
    expect(noteErrorOn).toHaveBeenCalledWith('m1', OLD_DAEMON_RESTART);
  });

  it('an unreachable machine is told as such, and nothing was sent', async () => {
    const request = vi.fn<Send>(() => Promise.reject(new Error(CONTROL_UNAVAILABLE)));
    const { view, noteErrorOn } = mount(treesOf(tab('t', pane('a', 'agent'))), request);
    await act(async () => {
      await view.result.current.archiveSession({ machineId: 'm1', tabId: 't' });
    });
    expect(noteErrorOn).toHaveBeenCalledWith('m1', NOT_CONNECTED_SENT);
  });

  it('removes a Codex conversation: archived, drafts dropped, a refused delete reported', async () => {
    writeDraft({ machineId: 'm1', paneId: 'c' }, { text: 'keep?', skills: [] });
    const codex = pane('c', 'agent', { agent: { vendor: 'codex', session_id: 's-1' } });
    const request = vi.fn<Send>((type) =>
      type === 'agent.session.delete'
        ? Promise.reject(new ControlError('busy', 'try later'))
        : Promise.resolve({}),
    );
    const { view, noteErrorOn } = mount(treesOf(tab('t', codex)), request);
    expect(view.result.current.canRemove({ machineId: 'm1', tabId: 't' })).toBe(true);
    act(() => void view.result.current.openRemove({ machineId: 'm1', tabId: 't' }));
    await act(() => view.result.current.confirmRemove());
    expect(request.mock.calls.map((c) => c[0])).toEqual(['tab.delete', 'agent.session.delete']);
    expect(hasDraft({ machineId: 'm1', paneId: 'c' })).toBe(false);
    expect(noteErrorOn).toHaveBeenCalledWith(
      'm1',
      'The session was archived. Deletion was not verified. The conversation may still be available. try later',
    );
  });
});

describe('worktree words', () => {
  it.each<[string | null, number, string]>([
    [
      '/home/dev/demo/.tarvo-worktrees/feat/x',
      2,
      'Deletes /home/dev/demo/.tarvo-worktrees/feat/x from disk and closes 2 panes.',
    ],
    [null, 1, 'Deletes the worktree from disk and closes 1 pane.'],
  ])('%s', (cwd, panes, start) => {
    expect(worktreeBody(cwd, panes).startsWith(start)).toBe(true);
  });
});
