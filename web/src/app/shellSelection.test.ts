import { act, renderHook } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import type { SessionRef, Trees, Workspace } from '../core/types/machineState';
import {
  noteRecent,
  shownTabOf,
  shownWorkspaceOf,
  useShellSelection,
  viewMachineOf,
  type ShellSelection,
} from './shellSelection';
import { readLastSession } from '../settings/lastSession';

const ws = (id: string, tabs: string[], system?: true): Workspace => ({
  id,
  name: id,
  cwd: '/',
  tabs: tabs.map((t) => ({ id: t, name: t, panes: [] })),
  ...(system ? { system } : {}),
});

const trees: Trees = {
  local: [ws('w_sys', ['task'], true), ws('w_empty', []), ws('w_a', ['t1', 't2'])],
  far: [ws('w_far', ['t1'])],
  bare: [ws('w_bare', [])],
};
const pick = (machineId: string, workspaceId: string, tabId: string | null): ShellSelection => ({
  machineId,
  workspaceId,
  tabId,
});
const ref = (machineId: string, workspaceId: string, tabId: string): SessionRef => ({
  machineId,
  workspaceId,
  tabId,
});

describe('the view', () => {
  const listed = ['local', 'far', 'bare', 'new'];
  it.each([
    [
      'nothing selected: the facade machine’s first session',
      null,
      null,
      'local',
      ['local', 'w_a', 't1'],
    ],
    ['a tab of another machine', pick('far', 'w_far', 't1'), null, 'local', ['far', 'w_far', 't1']],
    [
      'the same tab id on the facade',
      pick('local', 'w_a', 't1'),
      null,
      'local',
      ['local', 'w_a', 't1'],
    ],
    [
      'a tab no longer in its workspace: its first',
      pick('far', 'w_far', 'gone'),
      null,
      'local',
      ['far', 'w_far', 't1'],
    ],
    [
      'a machine no longer listed: the last opened',
      pick('old', 'w', 't'),
      'far',
      'local',
      ['far', 'w_far', 't1'],
    ],
    ['neither listed: the facade', pick('old', 'w', 't'), 'gone', 'local', ['local', 'w_a', 't1']],
    ['a facade without tabs', null, null, 'bare', ['bare', 'w_bare', null]],
    ['a facade without a tree yet', null, null, 'new', ['new', null, null]],
  ] as const)('%s', (_, selection, lastOpened, facade, want) => {
    const machine = viewMachineOf(selection, lastOpened, facade, listed);
    const here = selection !== null && selection.machineId === machine ? selection : null;
    const tree = Object.hasOwn(trees, machine) ? (trees[machine] ?? []) : [];
    const workspace = shownWorkspaceOf(tree, here);
    const tab =
      workspace === null
        ? null
        : shownTabOf({
            tabs: workspace.tabs,
            selection: here,
            recent: [],
            workspaceId: workspace.id,
          });
    expect([machine, workspace?.id ?? null, tab?.id ?? null]).toEqual(want);
  });

  it('a closed selected session gives way to the most recent one still in the workspace', () => {
    const tabs = ws('w', ['a', 'b', 'c']).tabs;
    const recent = [
      ref('m', 'w', 'gone'),
      ref('n', 'w', 'b'),
      ref('m', 'w', 'c'),
      ref('m', 'w', 'a'),
    ];
    const selection = pick('m', 'w', 'gone');
    expect(shownTabOf({ tabs, selection, recent, workspaceId: 'w' })?.id).toBe('c');
    // A tab held back while its archive can be undone is never shown.
    expect(
      shownTabOf({ tabs, selection, recent, workspaceId: 'w', isHeld: (t) => t.id === 'c' })?.id,
    ).toBe('a');
  });

  it('the recent list: the shown session in front, once, at most 10', () => {
    let list: readonly SessionRef[] = [];
    for (let i = 0; i < 12; i++) list = noteRecent(list, ref('m', 'w', `t${i}`));
    expect(list).toHaveLength(10);
    expect(noteRecent(list, ref('m', 'w', 't11'))).toBe(list);
    const moved = noteRecent(list, ref('m', 'w', 't5'));
    expect(moved.map((r) => r.tabId).slice(0, 2)).toEqual(['t5', 't11']);
    expect(moved).toHaveLength(10);
  });
});

describe('useShellSelection', () => {
  it('selects on listed machines only, and follows the view machine', () => {
    const { result, rerender } = renderHook(({ listed }) => useShellSelection('local', listed), {
      initialProps: { listed: ['local', 'far'] },
    });
    expect(result.current.viewMachineId).toBe('local');
    act(() => void result.current.selectSessionOn(ref('stranger', 'w', 't')));
    expect(result.current.selection).toBeNull();
    act(() => void result.current.selectSessionOn(ref('far', 'w_far', 't1')));
    expect(result.current.viewMachineId).toBe('far');
    expect(result.current.selectionHere).toEqual(pick('far', 'w_far', 't1'));
    expect(result.current.phoneSession).toBe(true);
    act(() => result.current.noteShown(ref('far', 'w_far', 't1')));
    act(() => result.current.noteShown(ref('local', 'w_a', 't1')));
    expect(result.current.recentHere).toEqual([ref('far', 'w_far', 't1')]);
    // The machine stops being listed: the view falls back, and nothing is looked up there.
    rerender({ listed: ['local'] });
    expect(result.current.viewMachineId).toBe('local');
    expect(result.current.selectionHere).toBeNull();
    act(() => result.current.setSelection(pick('far', 'w_far', 'tX')));
    expect(result.current.selection).toEqual(pick('far', 'w_far', 't1'));
    act(() => void result.current.selectSession('w_a', 't2'));
    expect(result.current.selection).toEqual(pick('local', 'w_a', 't2'));
    act(() => void result.current.setSelectionWithPane(ref('local', 'w_a', 't1'), 'p9'));
    expect(result.current.phonePaneHere).toBe('p9');
  });
});

describe('the last session remembered', () => {
  it('a person pick is stored; a Machine tasks tab and a restore are not', () => {
    localStorage.removeItem('tarvo.lastSession');
    const { result } = renderHook(() => useShellSelection('local', ['far']));
    act(
      () =>
        void result.current.selectSessionOn({
          machineId: 'far',
          workspaceId: 'w_far',
          tabId: 't1',
        }),
    );
    expect(readLastSession()).toEqual({ machineId: 'far', workspaceId: 'w_far', tabId: 't1' });
    act(
      () =>
        void result.current.selectSessionOn(
          { machineId: 'local', workspaceId: 'w_sys', tabId: 'task' },
          { remember: false },
        ),
    );
    act(() => result.current.setSelection(pick('local', 'w_a', 't2')));
    expect(readLastSession()).toEqual({ machineId: 'far', workspaceId: 'w_far', tabId: 't1' });
    expect(result.current.selection).toEqual(pick('local', 'w_a', 't2'));
  });
});
