import { cleanup, fireEvent, render } from '@testing-library/react';
import { useCallback, useRef } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { scrollLogBy } from './ownScroll';
import { wholePixelScroll } from './scrollTestKit';
import { useHistoryScroll } from './useHistoryScroll';

afterEach(cleanup);

/** A log that moves by whole pixels, as a browser's does, over one row standing at `row.y`. */
function geometry(log: HTMLElement, row: HTMLElement, at: { y: number }) {
  wholePixelScroll(log);
  log.getBoundingClientRect = () => new DOMRect(0, 0, 800, 600);
  row.getBoundingClientRect = () => new DOMRect(0, at.y - log.scrollTop, 800, 40);
}

function Log({
  revision,
  loading,
  marker,
}: {
  revision: number;
  loading: boolean;
  /** The id of a row standing at the very top, above the row. */
  marker?: string;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const log = useCallback(() => ref.current, []);
  useHistoryScroll(log, revision, () => true, loading, false);
  return (
    <div ref={ref} data-testid="log">
      {marker !== undefined && <div data-feed-id={marker} data-testid="marker" />}
      <div data-feed-id="r1" data-testid="row" />
    </div>
  );
}

/** The reader at the top of the log, the row 4 px below it: the page before is loading. */
function askedAtTheTop() {
  const at = { y: 4 };
  const view = render(<Log revision={0} loading={false} />);
  const log = view.getByTestId('log');
  geometry(log, view.getByTestId('row'), at);
  fireEvent.scroll(log);
  view.rerender(<Log revision={0} loading />);
  return { at, view, log };
}

describe('a page of older history', () => {
  // At the top the reader asks for the page before; while it loads a note above the rows pushes
  // them down by a fraction of a pixel more than the log can move, and the page's own move keeps
  // the row in place. The row lands where the reader left it, not where that rounded move did.
  it('lands the row being read where the reader left it, past a move of the page its own', () => {
    const { at, view, log } = askedAtTheTop();

    at.y += 22.5;
    scrollLogBy(log, 22.5);
    fireEvent.scroll(log);
    expect(log.scrollTop).toBe(23);

    // The note goes and a page of rows comes above.
    at.y += 1000 - 22.5;
    view.rerender(<Log revision={1} loading={false} />);
    expect(view.getByTestId('row').getBoundingClientRect().top).toBe(4);
  });

  it('keeps the place the reader scrolled to while the page loads', () => {
    const { at, view, log } = askedAtTheTop();

    log.scrollTop = 2;
    fireEvent.scroll(log);
    at.y += 1000;
    view.rerender(<Log revision={1} loading={false} />);
    expect(view.getByTestId('row').getBoundingClientRect().top).toBe(2);
  });

  // A row that stands first whatever comes above (the trimmed row, made anew over each page)
  // was the item read at the top; once it is gone the place is the row that was after it.
  it('lands on the row after the one held when that one is gone', () => {
    const at = { y: 34 };
    const view = render(<Log revision={0} loading={false} marker="r0" />);
    const log = view.getByTestId('log');
    geometry(log, view.getByTestId('row'), at);
    view.getByTestId('marker').getBoundingClientRect = () =>
      new DOMRect(0, -log.scrollTop, 800, 30);
    fireEvent.scroll(log);
    view.rerender(<Log revision={0} loading marker="r0" />);

    at.y += 1000;
    view.rerender(<Log revision={1} loading={false} marker="r9" />);
    expect(view.getByTestId('row').getBoundingClientRect().top).toBe(34);
  });
});
