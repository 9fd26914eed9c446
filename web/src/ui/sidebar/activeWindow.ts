// The Active list of many machines draws only the rows its scroll area shows. Every open agent
// session of every machine is a row, so eight busy machines make thousands of them; drawing them
// all costs the page more on each frame, on start-up and on every scroll than the few a person
// sees. The list stays in the sidebar's normal flow: the rows before and after the drawn ones are
// two spacers as tall as those rows, every row as tall as the first two drawn say (a row is
// always its three lines).

import { useLayoutEffect, useRef, useState, type RefObject } from 'react';

/** From this many rows on, only the rows in view (and a margin) are drawn. */
export const ACTIVE_WINDOW_FROM = 80;
/** Rows drawn past each edge of the view. */
const OVERSCAN_ROWS = 8;
/** Rows drawn before the list has been measured (and where it has no layout). */
export const ACTIVE_ROWS_UNMEASURED = 40;
/** A row's height with its gap before one has been measured, in pixels. */
const PITCH_FALLBACK = 62;

/** The rows drawn, from `first` up to (not including) `last`. */
export interface ActiveSpan {
  first: number;
  last: number;
}

export interface ActiveWindow {
  span: ActiveSpan;
  /** Height of the spacers before and after the drawn rows, in pixels (0: none). */
  before: number;
  after: number;
  /** Scrolls row `index` into view (and so draws it). */
  reveal(index: number): void;
}

/** The nearest ancestor that scrolls. */
function scrollParent(element: HTMLElement): HTMLElement | null {
  for (let at = element.parentElement; at !== null; at = at.parentElement) {
    const overflow = getComputedStyle(at).overflowY;
    if (overflow === 'auto' || overflow === 'scroll') return at;
  }
  return null;
}

interface Measure {
  pitch: number;
  gap: number;
}

/** The span in view: the list's own top within its scroll area, the area's scroll and height. */
export function spanInView(
  count: number,
  pitch: number,
  view: { top: number; height: number },
): ActiveSpan {
  const first = Math.min(count, Math.max(0, Math.floor(view.top / pitch) - OVERSCAN_ROWS));
  const last = Math.min(
    count,
    Math.max(first, Math.ceil((view.top + view.height) / pitch) + OVERSCAN_ROWS),
  );
  return { first, last };
}

/**
 * The rows of `list` (its row elements `li.active-row`) to draw, of `count`. Below
 * ACTIVE_WINDOW_FROM rows every row is drawn.
 */
export function useActiveWindow(
  list: RefObject<HTMLElement | null>,
  count: number,
): ActiveWindow | null {
  const windowed = count >= ACTIVE_WINDOW_FROM;
  const [span, setSpan] = useState<ActiveSpan>({ first: 0, last: ACTIVE_ROWS_UNMEASURED });
  const [measure, setMeasure] = useState<Measure>({ pitch: PITCH_FALLBACK, gap: 0 });
  const scrollerOf = useRef<{ scroller: HTMLElement; element: HTMLElement } | null>(null);
  // The scroll area found for the list element, kept while it still holds the element: the look
  // reads the style of every ancestor, and the effect runs again at each change of count (each
  // machine's tree coming in at start-up). None found is looked for again.
  const found = useRef<{ scroller: HTMLElement; element: HTMLElement } | null>(null);

  useLayoutEffect(() => {
    const element = list.current;
    if (!windowed || element === null) return undefined;
    const held = found.current;
    const scroller =
      held !== null && held.element === element && held.scroller.contains(element)
        ? held.scroller
        : scrollParent(element);
    found.current = scroller === null ? null : { scroller, element };
    if (scroller === null) return undefined;
    scrollerOf.current = { scroller, element };
    const update = () => {
      const rows = element.querySelectorAll<HTMLElement>(':scope > li.active-row');
      const [a, b] = [rows[0], rows[1]];
      let next = measure;
      if (a !== undefined && b !== undefined) {
        const pitch = b.getBoundingClientRect().top - a.getBoundingClientRect().top;
        const gap = Number.parseFloat(getComputedStyle(element).rowGap) || 0;
        if (pitch > 0 && (pitch !== measure.pitch || gap !== measure.gap)) {
          next = { pitch, gap };
          setMeasure(next);
        }
      }
      if (scroller.clientHeight === 0) return;
      const top =
        scroller.scrollTop -
        (element.getBoundingClientRect().top -
          scroller.getBoundingClientRect().top +
          scroller.scrollTop);
      const wanted = spanInView(count, next.pitch, { top, height: scroller.clientHeight });
      setSpan((now) => (now.first === wanted.first && now.last === wanted.last ? now : wanted));
    };
    update();
    scroller.addEventListener('scroll', update, { passive: true });
    const resized = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(update);
    resized?.observe(scroller);
    return () => {
      scroller.removeEventListener('scroll', update);
      resized?.disconnect();
      scrollerOf.current = null;
    };
  }, [list, count, windowed, measure]);

  if (!windowed) return null;
  const first = Math.min(span.first, count);
  const last = Math.min(Math.max(span.last, first), count);
  const { pitch, gap } = measure;
  return {
    span: { first, last },
    before: first > 0 ? first * pitch - gap : 0,
    after: last < count ? (count - last) * pitch - gap : 0,
    reveal(index) {
      const at = scrollerOf.current;
      if (at === null) return;
      const { scroller, element } = at;
      const listTop =
        element.getBoundingClientRect().top -
        scroller.getBoundingClientRect().top +
        scroller.scrollTop;
      const top = listTop + index * pitch;
      if (top < scroller.scrollTop) scroller.scrollTop = top;
      else if (top + pitch > scroller.scrollTop + scroller.clientHeight)
        scroller.scrollTop = top + pitch - scroller.clientHeight;
      const view = { top: scroller.scrollTop - listTop, height: scroller.clientHeight };
      setSpan(spanInView(count, pitch, view));
    },
  };
}
