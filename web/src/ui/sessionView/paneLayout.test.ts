import { act, renderHook } from '@testing-library/react';
import type { Pane, Tab, Workspace } from '../../core/types/machineState';
import { subscribeStored } from '../../settings/storage';
import {
  layoutKey,
  orderedPanes,
  orderKey,
  placeNewPane,
  readLayout,
  readOrder,
  swap,
  tabsToSplit,
  useAutoSplit,
  useSessionLayout,
  type LayoutId,
  type SessionLayoutOptions,
  type SwapDirection,
} from './paneLayout';

const pane = (id: string, over: Partial<Pane> = {}): Pane => ({
  id,
  kind: 'terminal',
  title: id,
  status: 'running',
  ...over,
});
const tab = (ids: string[], id = 't1'): Tab => ({ id, name: id, panes: ids.map((p) => pane(p)) });
const ids = (panes: readonly Pane[]) => panes.map((p) => p.id);

/** Every storage write and removal while `run` runs, by key. */
function writesDuring(run: () => void): string[] {
  const keys: string[] = [];
  const stop = subscribeStored((key) => keys.push(key));
  try {
    run();
  } finally {
    stop();
  }
  return keys;
}

beforeEach(() => localStorage.clear());

describe('the order a tab is dealt in', () => {
  it.each<[string, string[], string[], string[]]>([
    ['no order keeps the tree order', ['a', 'b', 'c'], [], ['a', 'b', 'c']],
    ['the stored order', ['a', 'b', 'c'], ['c', 'a', 'b'], ['c', 'a', 'b']],
    ['a closed pane is dropped', ['a', 'b'], ['x', 'b', 'a'], ['b', 'a']],
    ['a new pane is dealt last', ['a', 'b', 'n'], ['b', 'a'], ['b', 'a', 'n']],
    ['a repeated id counts once', ['a', 'b'], ['b', 'b', 'a'], ['b', 'a']],
  ])('%s', (_, tree, order, want) => {
    expect(
      ids(
        orderedPanes(
          tree.map((id) => pane(id)),
          order,
        ),
      ),
    ).toEqual(want);
  });
});

describe('swap', () => {
  it.each<[string, string[], LayoutId, string, SwapDirection, string[] | null]>([
    ['right in split-h', ['a', 'b'], 'split-h', 'a', 'right', ['b', 'a']],
    ['right from slot 1 of split-h', ['a', 'b'], 'split-h', 'b', 'right', null],
    ['down in split-h', ['a', 'b'], 'split-h', 'a', 'down', null],
    ['down in split-v', ['a', 'b'], 'split-v', 'a', 'down', ['b', 'a']],
    ['down in a grid of four', ['a', 'b', 'c', 'd'], 'grid', 'b', 'down', ['a', 'd', 'c', 'b']],
    [
      'down from slot 1 of a grid of three (slot 3 is empty)',
      ['a', 'b', 'c'],
      'grid',
      'b',
      'down',
      null,
    ],
    ['left from the first column', ['a', 'b', 'c'], 'grid', 'c', 'left', null],
    ['a pane off screen', ['a', 'b', 'c'], 'split-h', 'c', 'left', null],
    ['a pane the order lacks', ['a', 'b'], 'split-h', 'x', 'right', null],
  ])('%s', (_, order, layout, acting, direction, want) => {
    expect(swap(order, layout, acting, direction)).toEqual(want);
  });

  it('writes nothing for a swap that changes nothing, and the order for one that does', () => {
    const { result } = renderHook(() => useSessionLayout(tab(['a', 'b']), 'm1'));
    act(() => result.current.chooseLayout('split-h'));
    act(() => result.current.setFocused('b'));
    expect(writesDuring(() => act(() => result.current.onSwap('right')))).toEqual([]);
    expect(writesDuring(() => act(() => result.current.onSwap('down')))).toEqual([]);
    expect(writesDuring(() => act(() => result.current.onSwap('left')))).toEqual([
      orderKey({ machineId: 'm1', tabId: 't1' }),
    ]);
    expect(ids(result.current.ordered)).toEqual(['b', 'a']);
  });
});

describe('placing a new pane', () => {
  it.each<[string, LayoutId, string | null, 'focused' | 'split-right', string[], LayoutId]>([
    ['focused on slot 0', 'single', 'a', 'focused', ['c', 'a', 'b'], 'single'],
    [
      'split-right on slot 0 splits a single',
      'single',
      'a',
      'split-right',
      ['a', 'c', 'b'],
      'split-h',
    ],
    ['split-right keeps a grid', 'grid', 'b', 'split-right', ['a', 'b', 'c'], 'grid'],
    ['no focus goes last', 'split-v', null, 'focused', ['a', 'b', 'c'], 'split-v'],
  ])('%s', (_, layout, focused, placement, order, wantLayout) => {
    // The tree usually delivers the pane first, appended at the end; either way the same.
    for (const before of [
      ['a', 'b'],
      ['a', 'b', 'c'],
    ])
      expect(placeNewPane(before, layout, focused, 'c', placement)).toEqual({
        order,
        layout: wantLayout,
        focusedId: 'c',
      });
  });
});

describe('stored values', () => {
  const ref = { machineId: 'm1', tabId: 't1' };
  it.each<[string, string | null, LayoutId, string[]]>([
    ['nothing stored', null, 'single', []],
    ['an unknown layout and an order that is not JSON', '{', 'single', []],
    ['a layout id in another case and an order that is not a list', '"grid"', 'single', []],
  ])('%s reads as no opinion', (_, value, layout, order) => {
    if (value !== null) {
      localStorage.setItem(layoutKey(ref), value);
      localStorage.setItem(orderKey(ref), value);
    }
    expect(readLayout(ref)).toBe(layout);
    expect(readOrder(ref)).toEqual(order);
  });

  it.each([['["a", 1]'], ['[null]'], ['{"0":"a"}']])('an order %s reads as none', (value) => {
    localStorage.setItem(orderKey(ref), value);
    expect(readOrder(ref)).toEqual([]);
  });

  it('reads "single" and nothing for a tab without an id, and for storage that throws', () => {
    expect(readLayout({ machineId: 'm1', tabId: '' })).toBe('single');
    localStorage.setItem(layoutKey(ref), 'grid');
    const spy = vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('blocked');
    });
    try {
      expect(readLayout(ref)).toBe('single');
      expect(readOrder(ref)).toEqual([]);
    } finally {
      spy.mockRestore();
    }
  });

  it('keeps two machines with the same tab id apart', () => {
    localStorage.setItem(layoutKey({ machineId: 'm1', tabId: 't1' }), 'grid');
    expect(readLayout({ machineId: 'm2', tabId: 't1' })).toBe('single');
  });

  it('takes a legacy value once by claim, leaves it in place by peek, and lets a new value win', () => {
    localStorage.setItem('tarvo.layout.t1', 'split-v');
    localStorage.setItem('tarvo.order.t1', '["b","a"]');
    expect(readLayout({ machineId: 'm2', tabId: 't1' }, 'peek')).toBe('split-v');
    expect(localStorage.getItem('tarvo.layout.t1')).toBe('split-v');
    expect(readLayout(ref, 'claim')).toBe('split-v');
    expect(readOrder(ref, 'claim')).toEqual(['b', 'a']);
    expect(localStorage.getItem('tarvo.layout.t1')).toBeNull();
    expect(localStorage.getItem(layoutKey(ref))).toBe('split-v');
    expect(readLayout({ machineId: 'm2', tabId: 't1' }, 'claim')).toBe('single');

    localStorage.setItem('tarvo.layout.t1', 'grid');
    expect(readLayout(ref, 'claim')).toBe('split-v');
    expect(localStorage.getItem('tarvo.layout.t1')).toBe('grid');
  });
});

describe('the layout of one view', () => {
  function view(
    initial: Tab | null,
    options: SessionLayoutOptions = {},
    machineId: string | null = 'm1',
  ) {
    const calls = { addPane: [] as string[], placed: [] as string[] };
    const withCalls = (o: SessionLayoutOptions): SessionLayoutOptions => ({
      onAddPane: (id) => calls.addPane.push(id),
      onPanePlaced: (id) => calls.placed.push(id),
      ...o,
    });
    const hook = renderHook(
      ({ t, o }: { t: Tab | null; o: SessionLayoutOptions }) =>
        useSessionLayout(t, machineId, withCalls(o)),
      { initialProps: { t: initial, o: options } },
    );
    return {
      ...hook,
      calls,
      set: (t: Tab | null, o: SessionLayoutOptions = options) => hook.rerender({ t, o }),
    };
  }
  const stored = (tabId = 't1') => localStorage.getItem(layoutKey({ machineId: 'm1', tabId }));

  it('draws "single" for one pane of a stored grid and rewrites the stored value', () => {
    localStorage.setItem(layoutKey({ machineId: 'm1', tabId: 't1' }), 'grid');
    const { result } = view(tab(['a']));
    expect(result.current.layout).toBe('single');
    expect(result.current.chosen).toBe('single');
    expect(stored()).toBe('single');
  });

  it('holds a split on one pane until the second arrives, and drops the hold when the sheet is dismissed', () => {
    const { result, set, calls } = view(tab(['a']), { addPaneCancelled: 0 });
    act(() => result.current.chooseLayout('split-h'));
    expect(result.current.chosen).toBe('single');
    expect(calls.addPane).toEqual(['t1']);
    expect(stored()).toBeNull();
    set(tab(['a', 'b']), { addPaneCancelled: 0 });
    expect(result.current.layout).toBe('split-h');
    expect(stored()).toBe('split-h');

    const second = view(tab(['a'], 't2'), { addPaneCancelled: 3 });
    act(() => second.result.current.chooseLayout('split-v'));
    second.set(tab(['a'], 't2'), { addPaneCancelled: 4 });
    second.set(tab(['a', 'b'], 't2'), { addPaneCancelled: 4 });
    expect(second.result.current.layout).toBe('single');
    expect(stored('t2')).toBeNull();
  });

  it('commits a grid on two panes at once and still asks for another', () => {
    const { result, calls } = view(tab(['a', 'b']));
    act(() => result.current.chooseLayout('grid'));
    expect(result.current.layout).toBe('grid');
    expect(calls.addPane).toEqual(['t1']);
    expect(stored()).toBe('grid');
  });

  it('leaves the held split behind when the tab changes', () => {
    const { result, set } = view(tab(['a']));
    act(() => result.current.chooseLayout('split-h'));
    set(tab(['a', 'b'], 't2'));
    expect(result.current.layout).toBe('single');
    expect(stored('t2')).toBeNull();
  });

  it('applies a layout request once per number, only on its own tab', () => {
    const { result, set } = view(tab(['a', 'b']), {
      layoutRequest: { tabId: 't1', layout: 'grid', seq: 1 },
    });
    // The number it mounts with counts as applied.
    expect(result.current.layout).toBe('single');
    set(tab(['a', 'b']), { layoutRequest: { tabId: 't9', layout: 'split-v', seq: 2 } });
    expect(result.current.layout).toBe('single');
    set(tab(['a', 'b']), { layoutRequest: { tabId: 't1', layout: 'split-v', seq: 3 } });
    expect(result.current.layout).toBe('split-v');
    act(() => result.current.chooseLayout('single'));
    set(tab(['a', 'b', 'c']), { layoutRequest: { tabId: 't1', layout: 'split-v', seq: 3 } });
    expect(result.current.layout).toBe('single');
  });

  it('places a new pane beside the focused one once the tree holds it, and stores the order', () => {
    const { result, set, calls } = view(tab(['a', 'b']));
    act(() => result.current.setFocused('a'));
    const request = { tabId: 't1', paneId: 'c', placement: 'split-right' as const, seq: 1 };
    set(tab(['a', 'b']), { placeRequest: request });
    expect(calls.placed).toEqual([]);
    set(tab(['a', 'b', 'c']), { placeRequest: request });
    expect(ids(result.current.ordered)).toEqual(['a', 'c', 'b']);
    expect(result.current.layout).toBe('split-h');
    expect(result.current.activeId).toBe('c');
    expect(readOrder({ machineId: 'm1', tabId: 't1' })).toEqual(['a', 'c', 'b']);
    expect(calls.placed).toEqual(['t1']);
  });

  it('remembers nothing without a machine id', () => {
    const { result } = view(tab(['a', 'b']), {}, null);
    act(() => result.current.chooseLayout('grid'));
    expect(result.current.layout).toBe('grid');
    expect(localStorage.length).toBe(0);
  });
});

describe('the automatic split', () => {
  const driven = (id: string, agentPane: string, state = 'agent') =>
    pane(id, { driver: { state, vendor: 'claude', agent_pane: agentPane, since: 1 } });
  const agent = (id: string) => pane(id, { kind: 'agent', agent: { vendor: 'claude' } });
  const tree = (tabs: Tab[]): Workspace[] => [{ id: 'w', name: 'w', cwd: '/', tabs }];

  it('lists a tab once, from "single", for a terminal newly driven by an agent of its own tab', () => {
    const tabs = [
      { id: 't1', name: '', panes: [driven('p1', 'a1'), agent('a1'), driven('p2', 'a1')] },
      { id: 't2', name: '', panes: [driven('p3', 'elsewhere')] },
      { id: 't3', name: '', panes: [driven('p4', 'a4'), agent('a4')] },
      { id: 't4', name: '', panes: [driven('p5', 'a5', 'human'), agent('a5')] },
    ];
    const found = tabsToSplit(tree(tabs), new Set(['p9']), (id) =>
      id === 't3' ? 'grid' : 'single',
    );
    expect(found.tabs).toEqual(['t1']);
    expect([...found.seen].sort()).toEqual(['p1', 'p2', 'p3', 'p4', 'p5', 'p9']);
    expect(tabsToSplit(tree(tabs), found.seen, () => 'single').tabs).toEqual([]);
  });

  it('splits nothing on the first tree, then a terminal that gains a driver once', () => {
    const shown: string[] = [];
    const plain = { id: 't1', name: '', panes: [pane('p1'), agent('a1')] };
    const other = { id: 't2', name: '', panes: [driven('p2', 'a2'), agent('a2')] };
    const hook = renderHook(
      ({ w, base }: { w: Workspace[]; base: string }) =>
        useAutoSplit(w, base, 'm1', 't1', (id) => shown.push(id)),
      { initialProps: { w: [] as Workspace[], base: 'ws://a' } },
    );
    hook.rerender({ w: tree([plain, other]), base: 'ws://a' });
    expect(shown).toEqual([]);
    expect(readLayout({ machineId: 'm1', tabId: 't2' })).toBe('single');

    const nowDriven = { ...plain, panes: [driven('p1', 'a1'), agent('a1')] };
    hook.rerender({ w: tree([nowDriven, other]), base: 'ws://a' });
    hook.rerender({ w: tree([{ ...nowDriven }, other]), base: 'ws://a' });
    expect(shown).toEqual(['t1']);

    // A new connection starts a new baseline.
    const third = { id: 't3', name: '', panes: [driven('p3', 'a3'), agent('a3')] };
    hook.rerender({ w: tree([nowDriven, other, third]), base: 'ws://b' });
    expect(readLayout({ machineId: 'm1', tabId: 't3' })).toBe('single');
    const fourth = { id: 't4', name: '', panes: [driven('p4', 'a4'), agent('a4')] };
    hook.rerender({ w: tree([nowDriven, other, third, fourth]), base: 'ws://b' });
    expect(readLayout({ machineId: 'm1', tabId: 't4' })).toBe('split-h');
    expect(shown).toEqual(['t1']);
  });
});
