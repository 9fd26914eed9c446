// Where the reader left a pane's feed, and putting them back there: the row at the top of the view
// and how far its top sat above it (with the rows after it in case that row is gone), or
// "following" when they were at the end. Saved when the feed goes away or the page is hidden for
// good; restored once per pane key, after the follow-the-end pass, until the row is in place.

import { useEffect, useLayoutEffect, useRef } from 'react';
import { readFeedPosition, saveFeedPosition, type FeedPosition } from '../agent/feedPositions';
import { isAtBottom, READER_GESTURES } from './useStickToBottom';

/** How many items after the top one a position keeps as its fallback. */
export const POSITION_AFTER = 8;

export function capturePosition(log: HTMLElement): FeedPosition | null {
  if (log.clientHeight === 0) return null;
  if (isAtBottom(log)) return { following: true };
  const top = log.getBoundingClientRect().top;
  const items = [...log.querySelectorAll<HTMLElement>('[data-feed-id]')];
  const at = items.findIndex((item) => item.getBoundingClientRect().bottom > top);
  if (at === -1) return { following: true };
  const item = items[at]!;
  return {
    following: false,
    id: item.dataset.feedId!,
    offset: top - item.getBoundingClientRect().top,
    after: items.slice(at + 1, at + 1 + POSITION_AFTER).map((el) => el.dataset.feedId!),
  };
}

const itemById = (log: HTMLElement, id: string) =>
  [...log.querySelectorAll<HTMLElement>('[data-feed-id]')].find((el) => el.dataset.feedId === id) ??
  null;

/**
 * `ready` says the feed holds what it will hold for now (a missing row then falls back to the
 * rows after it); `reread` tells the follow-the-end logic to look again at where the view stands
 * once a restore has moved it; `reveal`, when the feed draws only a window of its items, brings
 * an item into it (true when that takes another drawing). The restore is tried after every render
 * until it ends, so it must be called after the follow-the-end hook.
 */
export function useReadingPosition(
  /** The scrolling log element (stable; reads the element when called). */
  log: () => HTMLElement | null,
  paneKey: string | null,
  ready: boolean,
  reread: () => void,
  reveal: (id: string) => boolean = () => false,
): void {
  const pending = useRef<{
    key: string;
    position: Extract<FeedPosition, { following: false }>;
  } | null>(null);
  // A new pane key reads that pane's saved position afresh (before the restore below runs).
  useLayoutEffect(() => {
    const saved = paneKey === null ? null : readFeedPosition(paneKey);
    pending.current =
      paneKey !== null && saved !== null && !saved.following
        ? { key: paneKey, position: saved }
        : null;
  }, [paneKey]);

  useLayoutEffect(() => {
    const el = log();
    const wanted = pending.current;
    if (el === null || wanted === null || el.clientHeight === 0) return;
    const { position } = wanted;
    const row = itemById(el, position.id);
    if (row === null && reveal(position.id)) return;
    const top = el.getBoundingClientRect().top;
    if (row !== null) {
      el.scrollTop += row.getBoundingClientRect().top - top + position.offset;
      const reached = Math.abs(top - row.getBoundingClientRect().top - position.offset) <= 1;
      if (!reached && !ready) return;
      pending.current = null;
      reread();
      return;
    }
    if (!ready) return;
    pending.current = null;
    for (const id of position.after) {
      const next = itemById(el, id);
      if (next === null) {
        if (reveal(id)) {
          pending.current = wanted;
          return;
        }
        continue;
      }
      el.scrollTop += next.getBoundingClientRect().top - top;
      reread();
      return;
    }
    // Nothing of it is left: the view stays at the end.
  });

  // The reader moving the view themselves ends a restore still waiting.
  useEffect(() => {
    const el = log();
    if (el === null) return;
    const cancel = () => {
      pending.current = null;
    };
    for (const name of READER_GESTURES) el.addEventListener(name, cancel, { passive: true });
    return () => {
      for (const name of READER_GESTURES) el.removeEventListener(name, cancel);
    };
  }, [log]);

  // A layout effect, so that on unmount the log is still in the page when it is measured.
  useLayoutEffect(() => {
    const el = log();
    if (el === null || paneKey === null) return;
    const save = () => {
      // A restore the reader never saw settle leaves the earlier position in place.
      if (pending.current !== null) return;
      const position = capturePosition(el);
      if (position !== null) saveFeedPosition(paneKey, position);
    };
    const onPageHide = (event: PageTransitionEvent) => {
      if (!event.persisted) save();
    };
    window.addEventListener('pagehide', onPageHide);
    return () => {
      window.removeEventListener('pagehide', onPageHide);
      save();
    };
  }, [log, paneKey]);
}
