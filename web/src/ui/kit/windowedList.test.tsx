import { act, fireEvent, render, screen } from '@testing-library/react';
import { DrawnStore, type SnapshotSource } from '../../hooks/drawnSnapshot';
import { ROWS_WITHOUT_LAYOUT, WindowedList, useLayoutPixels } from './windowedList';

/** Gives the list's scroll container the height a laid-out page would. */
function layOut(container: HTMLElement, height: number): void {
  Object.defineProperty(container, 'clientHeight', { configurable: true, value: height });
}

/** Scrolls the container as a person would, and lets the list hear of it. */
function scrollTo(container: HTMLElement, top: number): void {
  container.scrollTop = top;
  fireEvent.scroll(container);
}

// Rows 0, 10, 20, ... are headings (24 px, no focus); the rest are 20 px rows that take focus.
const HEADING_EVERY = 10;
const isHeading = (i: number) => i % HEADING_EVERY === 0;
const heightOf = (i: number) => (isHeading(i) ? 24 : 20);
const focusable = (i: number) => !isHeading(i);

function List({
  count,
  initialCaret,
  rowKey,
}: {
  count: number;
  initialCaret?: number;
  rowKey?: (index: number) => string;
}) {
  return (
    <WindowedList
      label="Rows"
      count={count}
      rowHeight={heightOf}
      focusable={focusable}
      {...(initialCaret === undefined ? {} : { initialCaret })}
      {...(rowKey === undefined ? {} : { rowKey })}
      renderRow={(row) => (
        <li key={row.index} style={row.style} data-row={row.index}>
          {isHeading(row.index) ? (
            <span>heading {row.index}</span>
          ) : (
            <button type="button" ref={row.attach} tabIndex={row.tabIndex} onFocus={row.onFocus}>
              row {row.index}
            </button>
          )}
        </li>
      )}
    />
  );
}

function setUp(count: number, height = 200, initialCaret?: number) {
  const view = render(
    <List count={count} {...(initialCaret === undefined ? {} : { initialCaret })} />,
  );
  const list = screen.getByRole('list', { name: 'Rows' });
  const container = list.parentElement as HTMLElement;
  layOut(container, height);
  fireEvent.scroll(container);
  const drawn = () => [...list.querySelectorAll('li')].map((li) => Number(li.dataset.row));
  return { view, list, container, drawn };
}

describe('WindowedList', () => {
  it('draws the rows in view and a few past each edge, at their offsets, as it scrolls', () => {
    const { list, container, drawn } = setUp(20_000);
    // 200 px show rows 0 to 9 (the heading is 24 px); eight more below.
    expect(drawn()).toEqual(Array.from({ length: 18 }, (_, i) => i));
    // Every ten rows take 24 + 9 * 20 = 204 px.
    expect(list.style.height).toBe(`${2_000 * 204}px`);
    scrollTo(container, 204 * 1_000);
    const rows = drawn();
    // The caret's row first (it keeps the tab stop), then the window from eight rows above.
    expect(rows[0]).toBe(1);
    expect(rows[1]).toBe(10_000 - 8);
    expect(rows).toContain(10_000 + 9);
    expect(rows.length).toBeLessThan(30);
    const heading = list.querySelector('[data-row="10000"]') as HTMLElement;
    expect(heading.style.top).toBe(`${204 * 1_000}px`);
    expect(heading.style.height).toBe('24px');
  }, 30_000);

  it('draws the rows scrolled into view while a state change waits to be drawn', () => {
    let value = 0;
    const heard = new Set<() => void>();
    const source: SnapshotSource<number> = {
      subscribe: (l) => (heard.add(l), () => heard.delete(l)),
      getSnapshot: () => value,
    };
    const store = new DrawnStore(source);
    const off = store.listen(() => {});
    value = 1;
    heard.forEach((l) => l());
    expect(store.waiting).toBe(true);
    const { container, drawn } = setUp(20_000);
    act(() => scrollTo(container, 204 * 500));
    expect(drawn()).toContain(5_000 + 9);
    store.drew(1);
    off();
  });

  it('draws a first page of rows while the container has no layout', () => {
    render(<List count={10_000} />);
    expect(screen.getAllByRole('listitem')).toHaveLength(ROWS_WITHOUT_LAYOUT);
  }, 30_000);

  it('is one tab stop whose arrows, Home, End and pages pass over the rows that take no focus', () => {
    const { container, drawn } = setUp(1_000);
    const stops = () => screen.getAllByRole('button').filter((b) => b.tabIndex === 0);
    expect(stops().map((b) => b.textContent)).toEqual(['row 1']);
    const focused = () => (document.activeElement as HTMLElement | null)?.textContent;
    const press = (key: string) => fireEvent.keyDown(document.activeElement ?? container, { key });
    stops()[0]!.focus();
    press('ArrowDown');
    expect(focused()).toBe('row 2');
    for (let i = 0; i < 8; i++) press('ArrowDown');
    expect(focused()).toBe('row 11'); // heading 10 passed over
    press('ArrowUp');
    expect(focused()).toBe('row 9');
    press('End');
    expect(focused()).toBe('row 999');
    expect(container.scrollTop).toBe(100 * 204 - 200);
    press('Home');
    expect(focused()).toBe('row 1');
    expect(container.scrollTop).toBe(0);
    press('PageDown');
    // A page of 200 px from row 1 (at 24 px) lands in row 10's heading: the next row takes it.
    expect(focused()).toBe('row 11');
    press('PageUp');
    expect(focused()).toBe('row 1');
    expect(stops()).toHaveLength(1);
    // Scrolled far away, the caret's row is still drawn: the list keeps its tab stop.
    scrollTo(container, 204 * 50);
    expect(drawn()[0]).toBe(1);
    expect(stops().map((b) => b.textContent)).toEqual(['row 1']);
  }, 30_000);

  it('starts with the caret on the given row, drawn wherever it is', () => {
    const { drawn } = setUp(1_000, 200, 555);
    expect(drawn()).toContain(555);
    expect(screen.getAllByRole('button').filter((b) => b.tabIndex === 0)).toHaveLength(1);
    expect(screen.getByText('row 555').tabIndex).toBe(0);
  });

  it('keeps the caret on its row, found by its key, when rows are added above it', () => {
    // Rows keep their numbers as keys; ten rows (one heading and nine) arrive at the top.
    const keyed = (added: number) => (i: number) => `row ${i - added}`;
    const view = render(<List count={100} rowKey={keyed(0)} />);
    act(() => screen.getByText('row 5').focus());
    view.rerender(<List count={110} rowKey={keyed(10)} />);
    const stops = screen.getAllByRole('button').filter((b) => b.tabIndex === 0);
    expect(stops.map((b) => b.textContent)).toEqual(['row 15']);
  });

  it('takes the caret to a row focused by a click or a tab', () => {
    setUp(100);
    act(() => screen.getByText('row 4').focus());
    expect(screen.getByText('row 4').tabIndex).toBe(0);
    expect(screen.getByText('row 1').tabIndex).toBe(-1);
  });
});

function Pixels() {
  const px = useLayoutPixels({
    row: { name: '--layout-session-row-height', fallback: 32 },
    gone: { name: '--no-such-property', fallback: 7 },
  });
  return (
    <p>
      {px.row} {px.gone}
    </p>
  );
}

describe('useLayoutPixels', () => {
  afterEach(() => {
    document.documentElement.style.removeProperty('--layout-session-row-height');
    delete document.documentElement.dataset.density;
  });

  it('reads the density pack in force, its fallback where a property is missing, and again on a change', async () => {
    const root = document.documentElement;
    root.style.setProperty('--layout-session-row-height', '26px');
    render(<Pixels />);
    expect(screen.getByRole('paragraph').textContent).toBe('26 7');
    await act(async () => {
      root.style.setProperty('--layout-session-row-height', '32px');
      root.dataset.density = 'airy';
      await Promise.resolve();
    });
    expect(screen.getByRole('paragraph').textContent).toBe('32 7');
  });
});
