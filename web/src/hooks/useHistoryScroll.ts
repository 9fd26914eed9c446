// Older history for a scrolling log: reaching the top asks for the page before, and when that page
// is prepended the view moves by exactly as much as the row being read moved, so the reader stays
// where they were. Rows carry their key as `data-feed-id`; the lines of a step group carry theirs
// as `data-history-row`, which keeps the place when a page only adds steps inside the first group.

import { useCallback, useEffect, useLayoutEffect, useRef } from 'react';
import { isOwnScroll, scrollLogBy } from './ownScroll';
import { AT_BOTTOM_TOLERANCE_PX } from './useStickToBottom';

interface Anchor {
  id: string;
  top: number;
  /** A step line inside the anchor item, when the item's head has scrolled away. */
  step?: { id: string; top: number };
}

const topOf = (el: Element, log: HTMLElement) =>
  el.getBoundingClientRect().top - log.getBoundingClientRect().top;
const bottomOf = (el: Element, log: HTMLElement) =>
  el.getBoundingClientRect().bottom - log.getBoundingClientRect().top;

/** The first item whose bottom is below the log's top, and where it stands. */
export function captureAnchor(log: HTMLElement): Anchor | null {
  for (const item of log.querySelectorAll<HTMLElement>('[data-feed-id]')) {
    if (bottomOf(item, log) <= 0) continue;
    const anchor: Anchor = { id: item.dataset.feedId!, top: topOf(item, log) };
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
    const row = byAttr(el, 'data-feed-id', held.id);
    if (row !== null) scrollLogBy(el, topOf(row, el) - held.top);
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
