// A list that draws only the rows on screen. A machine can hold thousands of workspaces and
// sessions; drawing every row would block the page for as long as the tree is large. The list
// is one scroll container over a spacer as tall as all rows; only the rows in view (and a few
// on each side) are in the document, each placed at its offset.
//
// Keyboard: the list is one tab stop (the caret row), the arrows, Home, End, Page Up and Page
// Down move the caret over the rows that take focus, scrolling it into view. The caret row is
// drawn even when scrolled away, so the tab stop is always there.
//
// Adopting it: give `WindowedList` the row count, each row's height in pixels (rows of one kind
// share a height; `useLayoutPixels` reads the density pack's), which rows take focus, and a
// `renderRow` that puts `row.style` on the row element and `row.attach` (as its ref),
// `row.tabIndex` and `row.onFocus` on its focusable element. `useWindowedList` is the same
// without the markup, for a list that draws its own container.

import {
  startTransition,
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  useSyncExternalStore,
  type CSSProperties,
  type KeyboardEvent,
  type ReactNode,
} from 'react';
import { drawingWaiting } from '../../hooks/drawnSnapshot';
import { listStep, stepEnabled } from './listFocus';
import './windowedList.css';

/** Rows drawn past each edge of the viewport, so a short scroll shows no gap. */
export const OVERSCAN_ROWS = 8;
/** Rows drawn while the container has no layout yet (or none at all, as in a test document). */
export const ROWS_WITHOUT_LAYOUT = 50;
/** Rows Page Up and Page Down move while the container has no height to page by. */
const PAGE_WITHOUT_LAYOUT = 10;

export interface WindowedListOptions {
  count: number;
  /** Height of row `index` in pixels. */
  rowHeight: (index: number) => number;
  /** Rows the caret may land on; every row when absent. */
  focusable?: (index: number) => boolean;
  /** The caret's row until the person moves it (the current row, say). */
  initialCaret?: number;
  /**
   * A stable key of row `index` (its record's id): with it the caret stays on its row when rows
   * are added or removed above it; without it the caret keeps its index.
   */
  rowKey?: (index: number) => string;
  overscan?: number;
}

/** What a row element and its focusable element take. */
export interface RowBinding {
  index: number;
  /** For the row element: its place in the spacer. */
  style: CSSProperties;
  /** For the row's focusable element: `attach` as its ref, its tab index and focus handler. */
  attach: (element: HTMLElement | null) => void;
  tabIndex: 0 | -1;
  onFocus: () => void;
}

/** Two bindings that place and wire a row alike. */
export function sameBinding(a: RowBinding | undefined, b: RowBinding | undefined): boolean {
  if (a === b) return true;
  if (a === undefined || b === undefined) return false;
  return (
    a.index === b.index &&
    a.tabIndex === b.tabIndex &&
    a.attach === b.attach &&
    a.onFocus === b.onFocus &&
    a.style.top === b.style.top &&
    a.style.height === b.style.height
  );
}

export interface WindowedList {
  /** For the scroll container: `attachContainer` as its ref, and its two handlers. */
  attachContainer: (element: HTMLElement | null) => void;
  onScroll: () => void;
  onKeyDown: (event: KeyboardEvent) => void;
  /** Height of all rows: the spacer's height. */
  totalHeight: number;
  /** The rows to draw, in order: those in view and the caret's. */
  rows: RowBinding[];
  caret: number;
  /** Moves the caret to `index`, scrolls it into view and focuses it. */
  focusAt: (index: number) => void;
}

/** The first index whose row ends below `y`: a binary search of the row offsets. */
function rowAt(offsets: Float64Array, count: number, y: number): number {
  let low = 0;
  let high = count;
  while (low < high) {
    const mid = (low + high) >>> 1;
    if ((offsets[mid + 1] ?? 0) <= y) low = mid + 1;
    else high = mid;
  }
  return low;
}

/** `make` of each index, made once. */
function perIndex<T>(make: (index: number) => T): (index: number) => T {
  const made = new Map<number, T>();
  return (index) => {
    let value = made.get(index);
    if (value === undefined) made.set(index, (value = make(index)));
    return value;
  };
}

/**
 * The focusable element of each drawn row, by index. Each index keeps one attach function, so a
 * row drawn again with the same binding can be left as it is.
 */
function useRowElements() {
  const elements = useRef(new Map<number, HTMLElement>());
  const [attachFor] = useState(() =>
    perIndex((index) => (element: HTMLElement | null) => {
      if (element) elements.current.set(index, element);
      else elements.current.delete(index);
    }),
  );
  const elementAt = useCallback((index: number) => elements.current.get(index), []);
  return { attachFor, elementAt };
}

export function useWindowedList(options: WindowedListOptions): WindowedList {
  const { count, rowHeight, focusable, rowKey, initialCaret = 0 } = options;
  const overscan = options.overscan ?? OVERSCAN_ROWS;
  const [viewport, setViewport] = useState({ top: 0, height: 0 });
  const [moved, setMoved] = useState<{ index: number; key: string | undefined } | null>(null);
  const setCaret = useCallback(
    (index: number) => setMoved({ index, key: rowKey?.(index) }),
    [rowKey],
  );
  // Each index keeps one focus handler, which moves the caret as the latest rows have it.
  const latestSetCaret = useRef(setCaret);
  useEffect(() => {
    latestSetCaret.current = setCaret;
  });
  const [onFocusFor] = useState(() => perIndex((index) => () => latestSetCaret.current(index)));
  const containerRef = useRef<HTMLElement | null>(null);
  const { attachFor, elementAt } = useRowElements();
  const pendingFocus = useRef<number | null>(null);
  const observer = useRef<ResizeObserver | null>(null);

  const offsets = useMemo(() => {
    const out = new Float64Array(count + 1);
    for (let i = 0; i < count; i++) out[i + 1] = (out[i] ?? 0) + Math.max(0, rowHeight(i));
    return out;
  }, [count, rowHeight]);
  const totalHeight = offsets[count] ?? 0;

  const measure = useCallback(() => {
    const element = containerRef.current;
    if (!element) return;
    const next = { top: element.scrollTop, height: element.clientHeight };
    const take = () =>
      setViewport((now) => (now.top === next.top && now.height === next.height ? now : next));
    // While a state change is being drawn, the rows scrolled into view are drawn with it; the
    // rows past each edge cover the scroll meanwhile.
    if (drawingWaiting()) startTransition(take);
    else take();
  }, []);

  const attachContainer = useCallback(
    (element: HTMLElement | null) => {
      observer.current?.disconnect();
      observer.current = null;
      containerRef.current = element;
      if (!element) return;
      measure();
      if (typeof ResizeObserver !== 'undefined') {
        observer.current = new ResizeObserver(measure);
        observer.current.observe(element);
      }
    },
    [measure],
  );

  const allowed = useCallback((index: number) => focusable?.(index) ?? true, [focusable]);
  // The caret sits on a row that takes focus: the one moved to (found again by its key when the
  // rows changed), else the one asked for, else the nearest after it.
  let asked = initialCaret;
  if (moved !== null) {
    asked = moved.index;
    if (rowKey !== undefined && moved.key !== undefined && rowKey(moved.index) !== moved.key) {
      for (let i = 0; i < count; i++) {
        if (rowKey(i) === moved.key) {
          asked = i;
          break;
        }
      }
    }
  }
  const wanted = Math.min(Math.max(0, asked), Math.max(0, count - 1));
  const caret = count === 0 ? 0 : nearestAllowed(wanted, 1, count, allowed, wanted);

  const scrollIntoView = useCallback(
    (index: number) => {
      const element = containerRef.current;
      if (!element || element.clientHeight === 0) return;
      // The rows just above that take no focus (a group's heading) come into view with it.
      let first = index;
      while (first > 0 && !allowed(first - 1)) first -= 1;
      const bottom = offsets[index + 1] ?? 0;
      const top = Math.max(offsets[first] ?? 0, bottom - element.clientHeight);
      if (top < element.scrollTop) element.scrollTop = top;
      else if (bottom > element.scrollTop + element.clientHeight)
        element.scrollTop = bottom - element.clientHeight;
      measure();
    },
    [offsets, measure, allowed],
  );

  const focusAt = useCallback(
    (index: number) => {
      if (count === 0) return;
      const target = Math.min(Math.max(0, index), count - 1);
      setCaret(target);
      scrollIntoView(target);
      const element = elementAt(target);
      if (element) element.focus({ preventScroll: true });
      else pendingFocus.current = target;
    },
    [count, scrollIntoView, elementAt, setCaret],
  );

  // A row focused before it was drawn gets the focus once it is.
  useLayoutEffect(() => {
    const index = pendingFocus.current;
    if (index === null) return;
    const element = elementAt(index);
    if (!element) return;
    pendingFocus.current = null;
    element.focus({ preventScroll: true });
  });

  const onKeyDown = useCallback(
    (event: KeyboardEvent) => {
      if (count === 0) return;
      const clamp = (index: number) => Math.min(count - 1, Math.max(0, index));
      if (event.key === 'PageDown' || event.key === 'PageUp') {
        event.preventDefault();
        const down = event.key === 'PageDown';
        const page = containerRef.current?.clientHeight ?? 0;
        let target: number;
        if (page > 0) {
          const from = offsets[caret] ?? 0;
          const y = down ? from + page : from - page;
          target = rowAt(offsets, count, Math.min(totalHeight - 1, Math.max(0, y)));
        } else {
          target = caret + (down ? PAGE_WITHOUT_LAYOUT : -PAGE_WITHOUT_LAYOUT);
        }
        // A page never wraps round, and always moves while there is a row to move to.
        target = clamp(target === caret ? caret + (down ? 1 : -1) : target);
        focusAt(nearestAllowed(target, down ? 1 : -1, count, allowed, caret));
        return;
      }
      const step = listStep(event.key);
      if (step === null) return;
      event.preventDefault();
      focusAt(stepEnabled(step, caret, count, (i) => !allowed(i)));
    },
    [count, offsets, caret, totalHeight, allowed, focusAt],
  );

  const rows = useMemo(() => {
    const out: RowBinding[] = [];
    if (count === 0) return out;
    let first: number;
    let last: number;
    if (viewport.height === 0) {
      first = 0;
      last = Math.min(count, ROWS_WITHOUT_LAYOUT);
    } else {
      first = Math.max(0, rowAt(offsets, count, viewport.top) - overscan);
      last = Math.min(count, rowAt(offsets, count, viewport.top + viewport.height) + 1 + overscan);
    }
    const bind = (index: number): RowBinding => ({
      index,
      style: {
        position: 'absolute',
        top: offsets[index] ?? 0,
        height: (offsets[index + 1] ?? 0) - (offsets[index] ?? 0),
        left: 0,
        right: 0,
      },
      attach: attachFor(index),
      tabIndex: index === caret ? 0 : -1,
      onFocus: onFocusFor(index),
    });
    if (caret < first) out.push(bind(caret));
    for (let i = first; i < last; i++) out.push(bind(i));
    if (caret >= last) out.push(bind(caret));
    return out;
  }, [count, offsets, viewport, overscan, caret, attachFor, onFocusFor]);

  return {
    attachContainer,
    onScroll: measure,
    onKeyDown,
    totalHeight,
    rows,
    caret,
    focusAt,
  };
}

/** The allowed row nearest to `index` going `direction`, then the other way; else `current`. */
function nearestAllowed(
  index: number,
  direction: number,
  count: number,
  allowed: (index: number) => boolean,
  current: number,
): number {
  const start = Math.min(count - 1, Math.max(0, index));
  for (let i = start; i >= 0 && i < count; i += direction) if (allowed(i)) return i;
  for (let i = start - direction; i >= 0 && i < count; i -= direction) if (allowed(i)) return i;
  return current;
}

export interface WindowedListProps extends WindowedListOptions {
  /** The list's accessible name. */
  label: string;
  className?: string;
  renderRow: (row: RowBinding) => ReactNode;
}

/** A `ul` that scrolls and draws only the rows in view; each row a `li` from `renderRow`. */
export function WindowedList({ label, className, renderRow, ...options }: WindowedListProps) {
  const { attachContainer, onScroll, onKeyDown, totalHeight, rows } = useWindowedList(options);
  return (
    <div
      ref={attachContainer}
      className={className === undefined ? 'windowed-list' : `windowed-list ${className}`}
      onScroll={onScroll}
      onKeyDown={onKeyDown}
    >
      <ul aria-label={label} className="windowed-list-rows" style={{ height: totalHeight }}>
        {rows.map(renderRow)}
      </ul>
    </div>
  );
}

/**
 * Pixel values of layout properties of the page's density pack (such as
 * "--layout-session-row-height"), read again whenever the density in force changes; the
 * fallback stands for a value the page does not define.
 */
export function useLayoutPixels<K extends string>(
  properties: Readonly<Record<K, { name: string; fallback: number }>>,
): Record<K, number> {
  const keys = useMemo(() => Object.keys(properties) as K[], [properties]);
  // The snapshot is one text of the values, so an unchanged reading is the same snapshot.
  const snapshot = useCallback(() => {
    const style =
      typeof document === 'undefined' ? null : getComputedStyle(document.documentElement);
    return keys
      .map((key) => {
        const { name, fallback } = properties[key];
        const value = Number.parseFloat(style?.getPropertyValue(name) ?? '');
        return Number.isFinite(value) && value > 0 ? value : fallback;
      })
      .join(' ');
  }, [keys, properties]);
  const text = useSyncExternalStore(watchDensity, snapshot, snapshot);
  return useMemo(() => {
    const values = text.split(' ').map(Number);
    const out = {} as Record<K, number>;
    keys.forEach((key, i) => (out[key] = values[i] ?? properties[key].fallback));
    return out;
  }, [text, keys, properties]);
}

/** Calls back whenever the page's density pack changes. */
function watchDensity(changed: () => void): () => void {
  if (typeof MutationObserver === 'undefined' || typeof document === 'undefined') return () => {};
  const watch = new MutationObserver(changed);
  watch.observe(document.documentElement, { attributeFilter: ['data-density'] });
  return () => watch.disconnect();
}
