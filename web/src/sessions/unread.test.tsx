import { act, render } from '@testing-library/react';
import { Profiler, useEffect, useRef } from 'react';
import type { Pane, Tab } from '../core/types/machineState';
import {
  createUnreadStore,
  observeTab,
  tabUnread,
  UNREAD_PREFIX,
  unreadKey,
  useReadClearing,
  useTabUnread,
  type UnreadStore,
} from './unread';

class MapStorage {
  items = new Map<string, string>();
  refuse = false;
  getItem(key: string) {
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string) {
    if (this.refuse) throw new DOMException('full', 'QuotaExceededError');
    this.items.set(key, value);
  }
}

function storeOn(storage: MapStorage): UnreadStore {
  return createUnreadStore(() => storage as unknown as Storage);
}

const agentPane = (id: string, seq?: number, over: Partial<Pane> = {}): Pane => ({
  id,
  kind: 'agent',
  title: id,
  status: 'running',
  agent: { vendor: 'claude', ...(seq === undefined ? {} : { incoming_seq: seq }) },
  ...over,
});
const tabOf = (...panes: Pane[]): Tab => ({ id: 't', name: 't', panes });

describe('unread cursors', () => {
  it('a first sight is the baseline; a new reply is unread; a reset pulls the cursor down', () => {
    const storage = new MapStorage();
    const store = storeOn(storage);
    const key = unreadKey('m1', 'p1');
    expect(store.unread(key, 5)).toBe(false);
    store.observe(key, 5);
    expect([store.cursor(key), store.unread(key, 5), store.unread(key, 6)]).toEqual([
      5,
      false,
      true,
    ]);
    store.observe(key, 6);
    expect(store.unread(key, 6)).toBe(true);
    // The daemon's counter was reset below the cursor: pulled down, not marked read.
    store.observe(key, 2);
    expect([store.cursor(key), store.unread(key, 2), store.unread(key, 3)]).toEqual([
      2,
      false,
      true,
    ]);
    store.markRead(key, 1);
    expect(store.cursor(key)).toBe(2);
    store.markRead(key, 3);
    expect(store.cursor(key)).toBe(3);
    expect(storage.items.get(UNREAD_PREFIX + key)).toBe('3');
  });

  it('keeps each machine apart, though both name the pane alike', () => {
    const store = storeOn(new MapStorage());
    store.observe(unreadKey('m1', 'p1'), 4);
    store.observe(unreadKey('m2', 'p1'), 4);
    store.markRead(unreadKey('m1', 'p1'), 9);
    expect(store.unread(unreadKey('m1', 'p1'), 9)).toBe(false);
    expect(store.unread(unreadKey('m2', 'p1'), 9)).toBe(true);
  });

  it.each([['-1'], ['1.5'], ['abc'], ['9007199254740993'], ['']])(
    'a stored %j reads as no cursor',
    (text) => {
      const storage = new MapStorage();
      const key = unreadKey('m', 'p');
      storage.items.set(UNREAD_PREFIX + key, text);
      expect(storeOn(storage).cursor(key)).toBeNull();
    },
  );

  it('keeps cursors in memory when storage refuses, and tells every listener', () => {
    const storage = new MapStorage();
    storage.refuse = true;
    const store = storeOn(storage);
    const heard = vi.fn();
    store.subscribe(heard);
    const key = unreadKey('m', 'p');
    store.observe(key, 3);
    store.markRead(key, 7);
    expect(store.cursor(key)).toBe(7);
    expect(storage.items.size).toBe(0);
    expect(heard).toHaveBeenCalledTimes(2);
  });

  it('reads storage once per key, and tells a watcher only of its own keys', () => {
    const storage = new MapStorage();
    const reads = vi.spyOn(storage, 'getItem');
    const store = storeOn(storage);
    const mine = unreadKey('m', 'p1');
    const other = unreadKey('m', 'p2');
    const heard = vi.fn();
    const stop = store.watch([mine], heard);
    store.observe(other, 4);
    expect(heard).not.toHaveBeenCalled();
    store.observe(mine, 3);
    store.markRead(mine, 5);
    expect([store.cursor(mine), store.cursor(mine), store.unread(mine, 6)]).toEqual([5, 5, true]);
    expect(reads.mock.calls.filter(([key]) => key === UNREAD_PREFIX + mine)).toHaveLength(1);
    expect(heard).toHaveBeenCalledTimes(2);
    stop();
    store.markRead(mine, 9);
    expect(heard).toHaveBeenCalledTimes(2);
  });

  it.each<[string, Pane[], Pane[], boolean]>([
    [
      'a reply in the second pane of a split',
      [agentPane('a', 1), agentPane('b', 1)],
      [agentPane('a', 1), agentPane('b', 2)],
      true,
    ],
    [
      'a driven pane with no counter yet shows its first reply',
      [agentPane('a')],
      [agentPane('a', 1)],
      true,
    ],
    [
      'an observed pane is never counted',
      [agentPane('a', 1, { agent: { vendor: 'claude', observed: true, incoming_seq: 1 } })],
      [agentPane('a', 1, { agent: { vendor: 'claude', observed: true, incoming_seq: 5 } })],
      false,
    ],
    ['no new reply', [agentPane('a', 3)], [agentPane('a', 3)], false],
  ])('a row: %s', (_, before, after, unread) => {
    const store = storeOn(new MapStorage());
    observeTab(store, 'm', tabOf(...before));
    expect(tabUnread(store, 'm', tabOf(...before))).toBe(false);
    observeTab(store, 'm', tabOf(...after));
    expect(tabUnread(store, 'm', tabOf(...after))).toBe(unread);
  });
});

let rowDrawings = 0;
const counted = () => {
  rowDrawings += 1;
};
function Mark({ store, tab }: { store: UnreadStore; tab: Tab }) {
  return <span data-testid="row">{useTabUnread('m', tab, store) ? 'unread' : 'read'}</span>;
}
function Row(props: { store: UnreadStore; tab: Tab }) {
  return (
    <Profiler id="row" onRender={counted}>
      <Mark {...props} />
    </Profiler>
  );
}

describe('useTabUnread', () => {
  it('baselines a first sight, marks a new reply, clears when the pane is read, and ignores other panes', () => {
    const store = storeOn(new MapStorage());
    const view = render(<Row store={store} tab={tabOf(agentPane('a', 3))} />);
    const text = () => view.getByTestId('row').textContent;
    expect(text()).toBe('read');
    view.rerender(<Row store={store} tab={tabOf(agentPane('a', 4))} />);
    expect(text()).toBe('unread');
    // The open pane reads the reply: the row hears it with no new tab of its own.
    act(() => store.markRead(unreadKey('m', 'a'), 4));
    expect(text()).toBe('read');
    const drawn = rowDrawings;
    act(() => store.markRead(unreadKey('m', 'other'), 9));
    expect(rowDrawings).toBe(drawn);
  });

  it('draws a read that came between its drawing and its subscription', () => {
    const store = storeOn(new MapStorage());
    store.observe(unreadKey('m', 'a'), 1);
    // The read lands from an effect of a component drawn before the row subscribes.
    function ReadFirst() {
      useEffect(() => store.markRead(unreadKey('m', 'a'), 2), []);
      return null;
    }
    const view = render(
      <>
        <ReadFirst />
        <Row store={store} tab={tabOf(agentPane('a', 2))} />
      </>,
    );
    expect(view.getByTestId('row').textContent).toBe('read');
  });
});

function Clearing({
  store,
  seq,
  focused,
  atBottom,
}: {
  store: UnreadStore;
  seq: number;
  focused: boolean;
  atBottom: boolean;
}) {
  const area = useRef<HTMLElement>(null);
  useReadClearing('m', 'p', seq, { focused, atBottom }, area, store);
  return <section ref={area} />;
}

describe('useReadClearing', () => {
  const key = unreadKey('m', 'p');
  let hasFocus: ReturnType<typeof vi.spyOn>;
  beforeEach(() => {
    hasFocus = vi.spyOn(document, 'hasFocus').mockReturnValue(true);
  });
  afterEach(() => hasFocus.mockRestore());

  it('clears only while focused, at the end, and the window has focus', () => {
    const store = storeOn(new MapStorage());
    store.observe(key, 1);
    const view = render(<Clearing store={store} seq={2} focused={false} atBottom />);
    expect(store.unread(key, 2)).toBe(true);
    view.rerender(<Clearing store={store} seq={2} focused atBottom={false} />);
    expect(store.unread(key, 2)).toBe(true);
    hasFocus.mockReturnValue(false);
    view.rerender(<Clearing store={store} seq={2} focused atBottom />);
    expect(store.unread(key, 2)).toBe(true);
    hasFocus.mockReturnValue(true);
    act(() => {
      window.dispatchEvent(new Event('focus'));
    });
    expect(store.unread(key, 2)).toBe(false);
  });

  it('leaves the mark while a hidden screen covers the pane', () => {
    const store = storeOn(new MapStorage());
    store.observe(key, 1);
    const host = document.createElement('div');
    host.hidden = true;
    document.body.append(host);
    render(<Clearing store={store} seq={2} focused atBottom />, { container: host });
    expect(store.unread(key, 2)).toBe(true);
    host.remove();
  });
});
