// Older history for a scrolling log: reaching the top asks for the page before, and when that page
// is prepended the view moves by exactly as much as the row being read moved, so the reader stays
// where they were. Rows carry their key as `data-feed-id`; the lines of a step group carry theirs
// as `data-history-row`, which keeps the place when a page only adds steps inside the first group.

import { useCallback, useEffect, useLayoutEffect, useRef } from 'react';
import { isOwnScroll, scrollLogBy } from './ownScroll';
import { AT_BOTTOM_TOLERANCE_PX } from './useStickToBottom';

/** How many items after the one held stand in for it should it go (a row put in another place). */
const ANCHOR_FALLBACKS = 4;

interface Anchor {
  id: string;
  top: number;
  /** A step line inside the anchor item, when the item's head has scrolled away. */
  step?: { id: string; top: number };
  /** The items after it, for when it is gone once the page lands. */
  after: { id: string; top: number }[];
}

const topOf = (el: Element, log: HTMLElement) =>
  el.getBoundingClientRect().top - log.getBoundingClientRect().top;
const bottomOf = (el: Element, log: HTMLElement) =>
  el.getBoundingClientRect().bottom - log.getBoundingClientRect().top;

/** The first item whose bottom is below the log's top, and where it and the few after it stand. */
export function captureAnchor(log: HTMLElement): Anchor | null {
  const items = [...log.querySelectorAll<HTMLElement>('[data-feed-id]')];
  for (const [at, item] of items.entries()) {
    if (bottomOf(item, log) <= 0) continue;
    const after = items
      .slice(at + 1, at + 1 + ANCHOR_FALLBACKS)
      .map((next) => ({ id: next.dataset.feedId!, top: topOf(next, log) }));
    const anchor: Anchor = { id: item.dataset.feedId!, top: topOf(item, log), after };
    if (anchor.top < 0) {
      for (const line of item.querySelectorAll<HTMLElement>('[data-history-row]')) {
        if (bottomOf(line, log) <= 0) continue;
        anchor.step = { id: line.dataset.historyRow!, top: topOf(line, log) };
        break;
      }
    }
    return anchor;
  }
  return null;
}

const byAttr = (log: HTMLElement, name: string, id: string) =>
  [...log.querySelectorAll<HTMLElement>(`[${name}]`)].find((el) => el.getAttribute(name) === id) ??
  null;

export function useHistoryScroll(
  /** The scrolling log element (stable; reads the element when called). */
  log: () => HTMLElement | null,
  revision: number,
  load: (() => boolean) | undefined,
  loading: boolean,
  failed: boolean,
): { request: () => void } {
  const anchor = useRef<Anchor | null>(null);
  const state = useRef({ load, loading, failed });
  useEffect(() => {
    state.current = { load, loading, failed };
  });

  const request = useCallback(() => {
    const el = log();
    const { load: ask, loading: busy } = state.current;
    if (el === null || ask === undefined || busy) return;
    const previous = anchor.current;
    anchor.current = captureAnchor(el);
    if (!ask()) anchor.current = previous;
  }, [log]);

  useEffect(() => {
    const el = log();
    if (el === null) return;
    const onScroll = (event: Event) => {
      const { loading: busy, failed: broken } = state.current;
      if (busy) {
        // The place kept is the one the reader is at when the page lands; a move of the page's
        // own (holding that place as the note above comes) leaves it be.
        if (!isOwnScroll(el, event)) anchor.current = captureAnchor(el);
        return;
      }
      if (!broken && el.scrollTop <= AT_BOTTOM_TOLERANCE_PX) request();
    };
    el.addEventListener('scroll', onScroll, { passive: true });
    return () => el.removeEventListener('scroll', onScroll);
  }, [log, request]);

  const seenRevision = useRef(revision);
  useLayoutEffect(() => {
    const before = seenRevision.current;
    seenRevision.current = revision;
    const el = log();
    const held = anchor.current;
    if (revision <= before || el === null || held === null) return;
    anchor.current = null;
    const step = held.step !== undefined ? byAttr(el, 'data-history-row', held.step.id) : null;
    if (held.step !== undefined && step !== null) {
      scrollLogBy(el, topOf(step, el) - held.step.top);
      return;
    }
    for (const one of [held, ...held.after]) {
      const row = byAttr(el, 'data-feed-id', one.id);
      if (row === null) continue;
      scrollLogBy(el, topOf(row, el) - one.top);
      return;
    }
  }, [log, revision]);

  // A page of only ignored events adds no rows: while at the top, the next one is asked at once.
  useEffect(() => {
    const el = log();
    if (el === null || loading || failed || load === undefined) return;
    const empty = el.querySelector('[data-feed-id]') === null;
    if ((revision > 0 && el.scrollTop <= AT_BOTTOM_TOLERANCE_PX) || empty) request();
  }, [log, revision, loading, failed, load, request]);

  return { request };
}
