import { render } from '@testing-library/react';
import { useCallback, useRef } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useFeedWindow } from './feedWindow';

// The window reads the drawn units' places (each read forces a layout) after a drawing that
// changed the window, and reads nothing after one that left it as it was: the open pane draws
// again on frames of its machine that do not concern its feed.

/** Stands in for the engine's size observer, which this document lacks; it never reports. */
class QuietResizeObserver {
  observe(): void {}
  unobserve(): void {}
  disconnect(): void {}
}

interface Drawn {
  keys: readonly string[];
  above: string;
  /** Anything else of the pane's that changes, as a frame of its machine would. */
  other: number;
}

function Pane({ drawn }: { drawn: Drawn }) {
  const ref = useRef<HTMLDivElement>(null);
  const log = useCallback(() => ref.current, []);
  const win = useFeedWindow(log, drawn.keys, drawn.above);
  return (
    <div ref={ref} data-other={drawn.other}>
      <ol data-feed-items="">
        {win.first > 0 && <li data-window-spacer="" style={{ height: win.before }} />}
        {drawn.keys.slice(win.first, win.last).map((key) => (
          <li key={key}>{key}</li>
        ))}
        {win.last < drawn.keys.length && <li data-window-spacer="" style={{ height: win.after }} />}
      </ol>
    </div>
  );
}

describe('the feed window after a drawing', () => {
  let reads = 0;
  beforeEach(() => {
    vi.stubGlobal('ResizeObserver', QuietResizeObserver);
    reads = 0;
    const real = Element.prototype.getBoundingClientRect;
    vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function (
      this: Element,
    ) {
      reads += 1;
      return real.call(this);
    });
  });
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  const keys = ['a', 'b', 'c'];
  const start: Drawn = { keys, above: '', other: 0 };
  it.each([
    {
      change: 'nothing of the window (another frame of the machine)',
      next: (d: Drawn) => ({ ...d, other: d.other + 1 }),
      reads: false,
    },
    {
      change: 'the same keys in a new list',
      next: (d: Drawn) => ({ ...d, keys: [...d.keys] }),
      reads: true,
    },
    {
      change: 'a unit added at the end',
      next: (d: Drawn) => ({ ...d, keys: [...d.keys, 'd'] }),
      reads: true,
    },
    {
      change: 'a note above the list',
      next: (d: Drawn) => ({ ...d, above: 'loading' }),
      reads: true,
    },
  ])('reads the units again after $change: $reads', ({ next, reads: expected }) => {
    const { rerender } = render(<Pane drawn={start} />);
    expect(reads).toBeGreaterThan(0);
    reads = 0;
    rerender(<Pane drawn={next(start)} />);
    expect(reads > 0).toBe(expected);
  });

  it('keeps reading nothing over many drawings that leave the window as it was', () => {
    const { rerender } = render(<Pane drawn={start} />);
    reads = 0;
    for (let i = 1; i <= 20; i++) rerender(<Pane drawn={{ ...start, other: i }} />);
    expect(reads).toBe(0);
    rerender(<Pane drawn={{ ...start, keys: [...keys, 'd'] }} />);
    expect(reads).toBeGreaterThan(0);
  });
});
