import { fireEvent, render, renderHook, screen } from '@testing-library/react';
import type { Pane, Tab } from '../../core/types/machineState';
import { type RowSwipeActions, RowSwipeBacking, rowSwipeActions, useRowSwipe } from './rowSwipe';

function Row({ actions, onOpen }: { actions: RowSwipeActions; onOpen: () => void }) {
  const swipe = useRowSwipe(actions, true);
  return (
    <div
      data-testid="row"
      className="row-swipe"
      style={swipe.style}
      onPointerDown={swipe.onPointerDown}
      onPointerMove={swipe.onPointerMove}
      onPointerUp={swipe.onPointerUp}
      onPointerCancel={swipe.onPointerCancel}
      onClickCapture={swipe.onClickCapture}
      onClick={onOpen}
    >
      <RowSwipeBacking swipe={swipe} />
      session
    </div>
  );
}

const touch = (x: number, y = 100) => ({
  pointerId: 3,
  pointerType: 'touch',
  isPrimary: true,
  clientX: x,
  clientY: y,
});

beforeEach(() => {
  vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockReturnValue({
    width: 300,
  } as DOMRect);
  Object.defineProperty(window, 'innerWidth', { configurable: true, value: 400 });
});
afterEach(() => vi.restoreAllMocks());

it('a right swipe past 40 % settles, labels its backing and swallows the click it raises', () => {
  const settle = vi.fn();
  const open = vi.fn();
  render(<Row actions={{ settle: { label: 'Unsettle', run: settle } }} onOpen={open} />);
  const row = screen.getByTestId('row');
  fireEvent.pointerDown(row, touch(60));
  fireEvent.pointerMove(row, touch(190));
  expect(row.style.transform).toBe('translateX(130px)');
  expect(screen.getByText('Unsettle')).toBeTruthy();
  fireEvent.pointerUp(row, touch(190));
  fireEvent.click(row);
  expect(settle).toHaveBeenCalledOnce();
  expect(open).not.toHaveBeenCalled();
  expect(row.style.transform).toBe('');
  fireEvent.click(row);
  expect(open).toHaveBeenCalledOnce();
});

it('a short swipe springs back, and a mouse drag is never a swipe', () => {
  const snooze = vi.fn();
  render(<Row actions={{ snooze: { label: 'Snooze', run: snooze } }} onOpen={() => {}} />);
  const row = screen.getByTestId('row');
  fireEvent.pointerDown(row, touch(300));
  fireEvent.pointerMove(row, touch(200));
  fireEvent.pointerUp(row, touch(200));
  expect(snooze).not.toHaveBeenCalled();
  fireEvent.pointerDown(row, { ...touch(300), pointerType: 'mouse' });
  fireEvent.pointerMove(row, { ...touch(100), pointerType: 'mouse' });
  expect(row.style.transform).toBe('');
});

const pane = (extra: Partial<Pane>): Pane => ({
  id: 'p1',
  kind: 'agent',
  title: 'agent',
  status: 'running',
  ...extra,
});
const tab = (...panes: Partial<Pane>[]): Tab => ({ id: 't1', name: 'fix', panes: panes.map(pane) });
const waiting = { agent: { vendor: 'claude', turn: 'awaiting_permission' as const } };
const observedWaiting = { agent: { ...waiting.agent, observed: true } };

describe('rowSwipeActions offers what the row menu offers', () => {
  it.each<[string, Tab | null, boolean, boolean, string[]]>([
    ['no tab', null, true, true, []],
    ['no right to edit the layout', tab({ settled: false, snoozed_until: 0 }), false, true, []],
    ['a pane without a settled flag', tab({ settled: false }, {}), true, true, []],
    ['an empty tab', tab(), true, true, []],
    [
      'an unsettled session',
      tab({ settled: false, snoozed_until: 0 }),
      true,
      true,
      ['Settle', 'Snooze'],
    ],
    [
      'a settled session',
      tab({ settled: true, snoozed_until: 0 }),
      true,
      true,
      ['Unsettle', 'Snooze'],
    ],
    ['a session half settled', tab({ settled: true }, { settled: false }), true, true, ['Settle']],
    [
      'an agent waiting for the person',
      tab({ settled: false, snoozed_until: 0, ...waiting }),
      true,
      true,
      ['Snooze'],
    ],
    [
      'an observed agent waiting',
      tab({ settled: false, ...observedWaiting }),
      true,
      true,
      ['Settle'],
    ],
    [
      'a pane without a wake time',
      tab({ settled: false, snoozed_until: 5 }, { settled: false }),
      true,
      true,
      ['Settle'],
    ],
    ['no snooze handler', tab({ settled: false, snoozed_until: 0 }), true, false, ['Settle']],
  ])('%s', (_, session, mayEditLayout, withSnooze, labels) => {
    const actions = rowSwipeActions({
      tab: session,
      mayEditLayout,
      onSettle: () => {},
      onOpenSnooze: withSnooze ? () => {} : null,
    });
    expect([actions.settle?.label, actions.snooze?.label].filter(Boolean)).toEqual(labels);
  });

  it('offers nothing without a settle handler, even a snooze', () => {
    const session = tab({ settled: false, snoozed_until: 0 });
    expect(rowSwipeActions({ tab: session, mayEditLayout: true, onOpenSnooze: () => {} })).toEqual(
      {},
    );
  });

  it('settles a settled session back off, and opens the snooze choices for the tab', () => {
    const settle = vi.fn();
    const snooze = vi.fn();
    const actions = rowSwipeActions({
      tab: tab({ settled: true, snoozed_until: 0 }),
      mayEditLayout: true,
      onSettle: settle,
      onOpenSnooze: snooze,
    });
    actions.settle?.run();
    actions.snooze?.run();
    expect(settle).toHaveBeenCalledWith('t1', false);
    expect(snooze).toHaveBeenCalledWith('t1');
  });
});

it.each([true, false])(
  'without a flag a row is swipeable only in the phone layout (%s)',
  (phone) => {
    vi.stubGlobal('matchMedia', (query: string) => ({
      matches: phone && query === '(max-width: 719px)',
      addEventListener: () => {},
      removeEventListener: () => {},
    }));
    const actions = { settle: { label: 'Settle', run: () => {} } };
    const { result } = renderHook(() => useRowSwipe(actions));
    expect(result.current.active).toBe(phone);
    vi.unstubAllGlobals();
  },
);
