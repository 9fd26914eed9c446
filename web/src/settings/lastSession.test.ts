import { act, renderHook } from '@testing-library/react';
import type { SessionRef, Trees, Workspace } from '../core/types/machineState';
import {
  LAST_SESSION_KEY,
  LAST_SESSION_WAIT_MS,
  decideWorkspaceRestore,
  lastWorkspaceKey,
  readLastSession,
  readLastWorkspace,
  useLastSessionRestore,
  useWorkspaceMemory,
  writeLastWorkspace,
  type RestoreMachines,
} from './lastSession';
import { resetPreferencesForTests } from './preferences';

const ws = (id: string, tabs: string[]): Workspace =>
  ({
    id,
    name: id,
    cwd: '/',
    tabs: tabs.map((t) => ({ id: t, name: t, panes: [] })),
  }) as unknown as Workspace;

beforeEach(() => {
  localStorage.clear();
  resetPreferencesForTests();
});

describe('the memories read over damaged text', () => {
  it.each([
    [null, null],
    ['not json', null],
    ['null', null],
    ['[]', null],
    ['["m","w","t"]', null],
    ['{"machineId":"m","workspaceId":"w"}', null],
    ['{"machineId":"m","workspaceId":"w","tabId":""}', null],
    ['{"machineId":"m","workspaceId":"w","tabId":7}', null],
    [
      '{"machineId":"m","workspaceId":"w","tabId":"t","x":1}',
      { machineId: 'm', workspaceId: 'w', tabId: 't' },
    ],
  ])('last session %j reads %j', (text, expected) => {
    if (text !== null) localStorage.setItem(LAST_SESSION_KEY, text);
    expect(readLastSession()).toEqual(expected);
  });

  it.each([
    ['', null],
    ['{', null],
    ['"w"', null],
    ['{"workspaceId":""}', null],
    ['{"workspaceId":"w"}', { workspaceId: 'w', tabId: null }],
    ['{"workspaceId":"w","tabId":""}', { workspaceId: 'w', tabId: null }],
    ['{"workspaceId":"w","tabId":"t"}', { workspaceId: 'w', tabId: 't' }],
  ])('workspace memory %j reads %j', (text, expected) => {
    localStorage.setItem(lastWorkspaceKey('m'), text);
    expect(readLastWorkspace('m')).toEqual(expected);
    expect(readLastWorkspace('other')).toBeNull();
  });

  it('a workspace shown with no tab is recorded and read back with a null tab', () => {
    writeLastWorkspace('m', { workspaceId: 'w', tabId: null });
    expect(localStorage.getItem('tarvo.lastWorkspace.m')).toBe('{"workspaceId":"w","tabId":null}');
    expect(readLastWorkspace('m')).toEqual({ workspaceId: 'w', tabId: null });
  });
});

describe('decideWorkspaceRestore', () => {
  const workspaces = [ws('a', ['t1']), ws('b', ['t2', 't3'])];
  it.each([
    ['preference off', { workspaceId: 'b', tabId: 't3' }, false, null],
    ['nothing remembered', null, true, null],
    ['the workspace is gone', { workspaceId: 'z', tabId: 't3' }, true, null],
    [
      'the tab is still there',
      { workspaceId: 'b', tabId: 't3' },
      true,
      { workspaceId: 'b', tabId: 't3' },
    ],
    ['the tab is gone', { workspaceId: 'b', tabId: 't9' }, true, { workspaceId: 'b', tabId: null }],
    ['no tab was open', { workspaceId: 'a', tabId: null }, true, { workspaceId: 'a', tabId: null }],
  ] as const)('%s', (_, memory, enabled, expected) => {
    expect(decideWorkspaceRestore(memory, workspaces, enabled)).toEqual(expected);
  });
});

describe('the last-session restore', () => {
  const stored: SessionRef = { machineId: 'far', workspaceId: 'w1', tabId: 't7' };
  interface Props {
    trees: Trees;
    machines: RestoreMachines;
    selection: unknown;
  }
  function mount(initial: Props) {
    const select = vi.fn();
    const view = renderHook(
      (p: Props) => useLastSessionRestore(p.trees, p.machines, p.selection, select),
      { initialProps: initial },
    );
    return { select, ...view };
  }
  const notReady: RestoreMachines = { listed: [], admitted: [], ready: false };

  beforeEach(() => {
    vi.useFakeTimers();
    localStorage.setItem(LAST_SESSION_KEY, JSON.stringify(stored));
  });
  afterEach(() => vi.useRealTimers());

  it('selects the tab where it now is, once the machine is admitted and its tree holds it', () => {
    const { result, rerender, select } = mount({ trees: {}, machines: notReady, selection: null });
    expect(result.current).toBe(true);
    const machines = { listed: ['far'], admitted: ['far'], ready: true };
    rerender({ trees: {}, machines, selection: null });
    expect(select).not.toHaveBeenCalled();
    // The tab moved to another workspace of the same machine.
    rerender({ trees: { far: [ws('w1', []), ws('w2', ['t7'])] }, machines, selection: null });
    expect(select).toHaveBeenCalledWith({ machineId: 'far', workspaceId: 'w2', tabId: 't7' });
    expect(result.current).toBe(false);
    rerender({ trees: { far: [ws('w1', ['t7'])] }, machines, selection: null });
    expect(select).toHaveBeenCalledTimes(1);
  });

  it('a removed machine ends it as soon as the list is final', () => {
    const { result, rerender, select } = mount({ trees: {}, machines: notReady, selection: null });
    rerender({
      trees: {},
      machines: { listed: ['here'], admitted: ['here'], ready: true },
      selection: null,
    });
    expect(result.current).toBe(false);
    expect(select).not.toHaveBeenCalled();
  });

  it('a machine listed but never admitted ends it at 15 s', () => {
    const machines = { listed: ['far'], admitted: [], ready: true };
    const { result, rerender, select } = mount({ trees: {}, machines, selection: null });
    act(() => vi.advanceTimersByTime(LAST_SESSION_WAIT_MS - 1));
    expect(result.current).toBe(true);
    act(() => vi.advanceTimersByTime(1));
    expect(result.current).toBe(false);
    // Admitted later: too late.
    rerender({
      trees: { far: [ws('w1', ['t7'])] },
      machines: { ...machines, admitted: ['far'] },
      selection: null,
    });
    expect(select).not.toHaveBeenCalled();
  });

  it("a person's pick before it arrives wins", () => {
    const machines = { listed: ['far'], admitted: ['far'], ready: true };
    const { result, rerender, select } = mount({ trees: {}, machines, selection: null });
    const picked = { machineId: 'here', workspaceId: 'x', tabId: 'y' };
    rerender({ trees: {}, machines, selection: picked });
    rerender({ trees: { far: [ws('w1', ['t7'])] }, machines, selection: picked });
    expect(select).not.toHaveBeenCalled();
    expect(result.current).toBe(false);
  });

  it('with the preference off nothing is pending', () => {
    localStorage.setItem('tarvo.general.reopenLastWorkspace', 'off');
    resetPreferencesForTests();
    const { result } = mount({ trees: {}, machines: notReady, selection: null });
    expect(result.current).toBe(false);
  });
});

describe('the workspace memory', () => {
  interface Props {
    machineId: string;
    workspaces: Workspace[];
    shownWorkspace: string | null;
    shownTab: string | null;
    onRestore: (w: string, t: string | null) => boolean;
  }
  const mount = (p: Props) =>
    renderHook(
      (q: Props) =>
        useWorkspaceMemory(q.machineId, q.workspaces, q.shownWorkspace, q.shownTab, q.onRestore),
      { initialProps: p },
    );
  const workspaces = [ws('a', ['t1']), ws('b', ['t2', 't3'])];

  it('restores once, waits for the focus, then records', () => {
    writeLastWorkspace('m', { workspaceId: 'b', tabId: 't3' });
    const onRestore = vi.fn(() => true);
    const base = {
      machineId: 'm',
      workspaces: [],
      shownWorkspace: null,
      shownTab: null,
      onRestore,
    };
    const { rerender } = mount(base);
    expect(onRestore).not.toHaveBeenCalled();
    // The fallback the fresh connection lands on does not overwrite the memory.
    rerender({ ...base, workspaces, shownWorkspace: 'a', shownTab: 't1' });
    expect(onRestore).toHaveBeenCalledWith('b', 't3');
    expect(readLastWorkspace('m')).toEqual({ workspaceId: 'b', tabId: 't3' });
    rerender({ ...base, workspaces, shownWorkspace: 'b', shownTab: 't3' });
    rerender({ ...base, workspaces, shownWorkspace: 'b', shownTab: 't2' });
    expect(onRestore).toHaveBeenCalledTimes(1);
    expect(readLastWorkspace('m')).toEqual({ workspaceId: 'b', tabId: 't2' });
  });

  it('declines with an explicit selection, is over at once and records tabId null', () => {
    writeLastWorkspace('m', { workspaceId: 'b', tabId: 't3' });
    const onRestore = vi.fn(() => false);
    mount({
      machineId: 'm',
      workspaces: [ws('a', [])],
      shownWorkspace: 'a',
      shownTab: null,
      onRestore,
    });
    // The remembered workspace is gone from this tree: no restore is asked.
    expect(onRestore).not.toHaveBeenCalled();
    expect(localStorage.getItem('tarvo.lastWorkspace.m')).toBe('{"workspaceId":"a","tabId":null}');
    writeLastWorkspace('n', { workspaceId: 'b', tabId: 't3' });
    mount({ machineId: 'n', workspaces, shownWorkspace: 'a', shownTab: 't1', onRestore });
    expect(onRestore).toHaveBeenCalledWith('b', 't3');
    expect(readLastWorkspace('n')).toEqual({ workspaceId: 'a', tabId: 't1' });
  });

  it('with the preference off it restores nothing, yet records', () => {
    localStorage.setItem('tarvo.general.reopenLastWorkspace', 'off');
    resetPreferencesForTests();
    writeLastWorkspace('m', { workspaceId: 'b', tabId: 't3' });
    const onRestore = vi.fn(() => true);
    mount({ machineId: 'm', workspaces, shownWorkspace: 'a', shownTab: 't1', onRestore });
    expect(onRestore).not.toHaveBeenCalled();
    expect(readLastWorkspace('m')).toEqual({ workspaceId: 'a', tabId: 't1' });
  });
});

describe('the workspace memory written', () => {
  it('once for each place shown, not for each change of the tree', () => {
    const writes: string[] = [];
    const real = Storage.prototype.setItem;
    const spy = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(function (
      this: Storage,
      key: string,
      value: string,
    ) {
      if (key === lastWorkspaceKey('m')) writes.push(value);
      real.call(this, key, value);
    });
    try {
      const onRestore = () => true;
      const place = { machineId: 'm', shownWorkspace: 'a', shownTab: 't1', onRestore };
      const { rerender } = renderHook(
        (q: typeof place & { workspaces: Workspace[] }) =>
          useWorkspaceMemory(q.machineId, q.workspaces, q.shownWorkspace, q.shownTab, q.onRestore),
        { initialProps: { ...place, workspaces: [ws('a', ['t1']), ws('b', ['t2'])] } },
      );
      expect(writes).toEqual(['{"workspaceId":"a","tabId":"t1"}']);
      // Frames of the machine: a new tree each time, the same place shown.
      for (let i = 0; i < 10; i++)
        rerender({ ...place, workspaces: [ws('a', ['t1']), ws('b', ['t2', `n${i}`])] });
      expect(writes).toHaveLength(1);
      const tree = [ws('a', ['t1']), ws('b', ['t2'])];
      rerender({ ...place, workspaces: tree, shownWorkspace: 'b', shownTab: 't2' });
      rerender({ ...place, workspaces: tree, shownWorkspace: 'a', shownTab: 't1' });
      expect(writes).toEqual([
        '{"workspaceId":"a","tabId":"t1"}',
        '{"workspaceId":"b","tabId":"t2"}',
        '{"workspaceId":"a","tabId":"t1"}',
      ]);
      expect(readLastWorkspace('m')).toEqual({ workspaceId: 'a', tabId: 't1' });
    } finally {
      spy.mockRestore();
    }
  });
});
