import { act, render } from '@testing-library/react';
import { useRef } from 'react';
import { RESIZE_DEBOUNCE_MS, useResizeDebounce } from './layout';

let observed: (() => void) | null = null;
class FakeResizeObserver {
  constructor(callback: () => void) {
    observed = callback;
  }
  observe() {}
  disconnect() {
    observed = null;
  }
}

function Pane({ onSettled }: { onSettled: () => void }) {
  const element = useRef<HTMLDivElement>(null);
  useResizeDebounce(element, onSettled);
  return <div ref={element} />;
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.stubGlobal('ResizeObserver', FakeResizeObserver);
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

it('reports a size once, 150 ms after two seconds of continuous resizing stop', () => {
  const settled = vi.fn();
  const view = render(<Pane onSettled={settled} />);
  for (let t = 0; t < 2000; t += 16) {
    act(() => observed?.());
    act(() => vi.advanceTimersByTime(16));
  }
  expect(settled).not.toHaveBeenCalled();
  act(() => vi.advanceTimersByTime(RESIZE_DEBOUNCE_MS));
  expect(settled).toHaveBeenCalledOnce();
  act(() => observed?.());
  view.unmount();
  act(() => vi.advanceTimersByTime(1000));
  expect(settled).toHaveBeenCalledOnce();
});
