import { act, renderHook } from '@testing-library/react';
import { useState } from 'react';
import { useViewAsks } from './viewAsks';

function useAsksOnView() {
  const [view, setView] = useState('local');
  return { view, setView, asks: useViewAsks(view) };
}

describe('the view asks', () => {
  it('are handed only on their machine and dropped when the view leaves it', () => {
    const { result } = renderHook(useAsksOnView);
    act(() => {
      result.current.asks.raiseLayout('local', 't1', 'split-h');
      result.current.asks.askPaneFocus('local', 'p1');
    });
    expect(result.current.asks.layoutRequest).toEqual({
      machineId: 'local',
      tabId: 't1',
      layout: 'split-h',
      seq: 1,
    });
    expect(result.current.asks.paneFocusAsk).toEqual({ machineId: 'local', paneId: 'p1', n: 1 });
    // An ask for another machine than the view's is not handed on.
    act(() => result.current.asks.askPaneFocus('far', 'p9'));
    expect(result.current.asks.paneFocusAsk).toBeNull();
    // Away and back: nothing is replayed.
    act(() => result.current.setView('far'));
    act(() => result.current.setView('local'));
    expect(result.current.asks.layoutRequest).toBeNull();
    expect(result.current.asks.paneFocusAsk).toBeNull();
    // The counters keep growing across a clear.
    act(() => result.current.asks.raiseLayout('local', 't1', 'split-h'));
    expect(result.current.asks.layoutRequest?.seq).toBe(2);
  });

  it.each([
    [
      'a layout',
      (asks: ReturnType<typeof useViewAsks>) => asks.raiseLayout('local', 't1', 'split-h'),
    ],
    ['focus on a pane', (asks: ReturnType<typeof useViewAsks>) => asks.askPaneFocus('local', 'p1')],
  ])('never replays an ask for %s once the view went to another machine and back', (_, ask) => {
    const { result } = renderHook(useAsksOnView);
    act(() => ask(result.current.asks));
    expect([result.current.asks.layoutRequest, result.current.asks.paneFocusAsk]).toContainEqual(
      expect.objectContaining({ machineId: 'local' }),
    );
    act(() => result.current.setView('far'));
    act(() => result.current.setView('local'));
    expect(result.current.asks.layoutRequest).toBeNull();
    expect(result.current.asks.paneFocusAsk).toBeNull();
  });

  it('keeps an ask raised for the machine the view comes to in the same turn', () => {
    const { result } = renderHook(useAsksOnView);
    act(() => {
      result.current.setView('far');
      result.current.asks.askPaneFocus('far', 'p2');
    });
    expect(result.current.asks.paneFocusAsk).toEqual({ machineId: 'far', paneId: 'p2', n: 1 });
  });
});
