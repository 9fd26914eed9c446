import { act, render } from '@testing-library/react';
import { useRef } from 'react';
import { COMPACT_QUERY, RESIZE_DEBOUNCE_MS, useCompact, useResizeDebounce } from './layout';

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

describe('the compact layout read by many rows', () => {
  /** A page whose width can change, counting the lists asked for and the listeners they hold. */
  function page() {
    const counts = { lists: 0, listening: 0 };
    const reads = { matches: 0 };
    let wide = true;
    const heard = new Set<() => void>();
    vi.stubGlobal('matchMedia', (query: string) => {
      counts.lists += 1;
      return {
        get matches() {
          reads.matches += 1;
          return query === COMPACT_QUERY && !wide;
        },
        addEventListener: (_: string, listener: () => void) => {
          counts.listening += 1;
          heard.add(listener);
        },
        removeEventListener: (_: string, listener: () => void) => {
          counts.listening -= 1;
          heard.delete(listener);
        },
      };
    });
    const narrow = () => {
      wide = false;
      for (const listener of [...heard]) listener();
    };
    return { counts, reads, narrow };
  }

  function Row({ id }: { id: number }) {
    return <li data-compact={String(useCompact())}>{id}</li>;
  }
  function Rows({ count }: { count: number }) {
    return (
      <ul>
        {Array.from({ length: count }, (_, i) => (
          <Row key={i} id={i} />
        ))}
      </ul>
    );
  }
  const compactRows = (root: HTMLElement) =>
    [...root.querySelectorAll('li')].filter((li) => li.dataset.compact === 'true').length;

  it('asks the page once and listens once however many rows mount, and every row hears a change', () => {
    const { counts, reads, narrow } = page();
    const view = render(<Rows count={50} />);
    const first = reads.matches;
    // Rows drawn as a list scrolls: others mount, the first go.
    view.rerender(<Rows count={80} />);
    view.rerender(<Rows count={30} />);
    expect(counts).toEqual({ lists: 1, listening: 1 });
    expect(compactRows(view.container)).toBe(0);
    act(() => narrow());
    expect(compactRows(view.container)).toBe(30);
    // While listened to, the match heard last is read, not the list evaluated for every row.
    expect(reads.matches - first).toBeLessThanOrEqual(2);
    view.unmount();
    expect(counts.listening).toBe(0);
  });
});
