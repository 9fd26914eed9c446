// Following the end of a scrolling log: while the reader is at the end, new content keeps the view
// pinned there (by setting the scroll position, never an animated scroll); the moment they scroll
// away it holds still. The reader's own send always brings the view down.

import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';

/** Within this many pixels of the bottom counts as at the end. */
export const AT_BOTTOM_TOLERANCE_PX = 4;

export function distanceFromBottom(el: HTMLElement): number {
  return el.scrollHeight - el.scrollTop - el.clientHeight;
}

export function isAtBottom(el: HTMLElement): boolean {
  return distanceFromBottom(el) <= AT_BOTTOM_TOLERANCE_PX;
}

/** What the reader does to a log that can move it: the wheel, a touch, a key, the scroll bar. */
export const READER_GESTURES = [
  'wheel',
  'touchstart',
  'touchmove',
  'keydown',
  'pointerdown',
] as const;

/** How many frames a wheel turned up waits for its move to show before following goes on. */
const LEAVE_WAIT_FRAMES = 3;

const KEYS_UP = new Set(['ArrowUp', 'PageUp', 'Home']);

/** A gesture that scrolls the log up: a wheel turned up, or a key that scrolls up. */
function movesUp(event: Event): boolean {
  if (event.type === 'wheel') return (event as WheelEvent).deltaY < 0;
  if (event.type === 'keydown') return KEYS_UP.has((event as KeyboardEvent).key);
  return false;
}

export interface StickToBottom {
  atBottom: boolean;
  /** Jumps to the end and follows again. */
  scrollToEnd: () => void;
  /** Reads where the reader is again (after something else moved the view). */
  reread: () => void;
}

/**
 * `signal` changes with the content (row count, last row and its extent); `forced` with the
 * reader's own sends; `revision` with every prepended page of older history, and a change of
 * `forced` that comes with one (an older prompt paged in) is not a send. `children` changes
 * only when the drawn items change, so the size observer takes in new children (and lets go of
 * those no longer drawn) without work per streaming delta.
 */
export function useStickToBottom(
  /** The scrolling log element (stable; reads the element when called). */
  log: () => HTMLElement | null,
  signal: string,
  forced: string,
  revision: number,
  children: number | string,
  onAtBottomChange?: (atBottom: boolean) => void,
): StickToBottom {
  const following = useRef(true);
  const [atBottom, setAtBottom] = useState(true);
  const report = useRef(onAtBottomChange);
  useEffect(() => {
    report.current = onAtBottomChange;
  });

  const note = useCallback((value: boolean) => {
    following.current = value;
    setAtBottom((was) => {
      if (was !== value) report.current?.(value);
      return value;
    });
  }, []);

  // Where the last scroll left the view, and whether the reader has touched the log (wheel, touch,
  // key or pointer) since the view was last pinned. Only the reader's own move up leaves the end:
  // the content moves the view too (a scroll event that a pin caused can arrive after the content
  // grew again; a loading chip giving way to its picture shrinks the content for a moment, which
  // pulls the view up, and the picture has grown it back by the time that scroll event arrives).
  const lastTop = useRef(0);
  const touched = useRef(false);
  // `leaving` names the gesture awaited (0 for none), so that a wait an older one started ends
  // without a word once another gesture, a scroll or a pin has come in between.
  const leaving = useRef(0);
  const gestures = useRef(0);
  const pin = useCallback(() => {
    const el = log();
    if (el === null) return;
    el.scrollTop = el.scrollHeight;
    lastTop.current = el.scrollTop;
    touched.current = false;
    leaving.current = 0;
  }, [log]);

  // A wheel turned up (or a key that scrolls up) says the reader leaves the end before the page
  // can see it: the engine moves the view on its own scrolling thread, and the page reads the new
  // position a frame or more later. Until a scroll event shows the view moved up, or a few frames
  // went by without one, content that changes does not pin the view back down.
  const followRef = useRef<() => boolean>(() => false);
  const awaitMoveUp = useCallback(() => {
    const gesture = ++gestures.current;
    leaving.current = gesture;
    let frames = LEAVE_WAIT_FRAMES;
    const tick = () => {
      if (leaving.current !== gesture) return;
      if (--frames > 0) {
        requestAnimationFrame(tick);
        return;
      }
      leaving.current = 0;
      if (following.current) followRef.current();
    };
    requestAnimationFrame(tick);
  }, []);
  // Unmounted: a frame still waiting ends there.
  useEffect(
    () => () => {
      leaving.current = 0;
    },
    [],
  );

  // The content changed while following: pin again, unless the reader's own gesture has moved
  // the view up since the last pin and its scroll event is still to come (a render landing between
  // the two would otherwise pin the view back down and lose the reader's move). True when pinned.
  const follow = useCallback((): boolean => {
    const el = log();
    if (el === null) return false;
    if (leaving.current !== 0) return false;
    if (touched.current && el.scrollTop < lastTop.current - 1 && !isAtBottom(el)) {
      lastTop.current = el.scrollTop;
      note(false);
      return false;
    }
    pin();
    return true;
  }, [log, note, pin]);
  useEffect(() => {
    followRef.current = follow;
  });

  const reread = useCallback(() => {
    const el = log();
    if (el !== null) note(isAtBottom(el));
  }, [log, note]);

  const scrollToEnd = useCallback(() => {
    pin();
    note(true);
  }, [pin, note]);

  // Scrolling is the reader saying where they are.
  useEffect(() => {
    const el = log();
    if (el === null) return;
    const onScroll = () => {
      const top = el.scrollTop;
      const movedUp = top < lastTop.current - 1;
      if (movedUp) leaving.current = 0;
      lastTop.current = top;
      if (isAtBottom(el)) note(true);
      else if (!following.current || (movedUp && touched.current)) note(false);
      else if (leaving.current === 0) pin();
    };
    const onTouch = (event: Event) => {
      touched.current = true;
      if (movesUp(event)) awaitMoveUp();
    };
    el.addEventListener('scroll', onScroll, { passive: true });
    for (const name of READER_GESTURES) el.addEventListener(name, onTouch, { passive: true });
    return () => {
      el.removeEventListener('scroll', onScroll);
      for (const name of READER_GESTURES) el.removeEventListener(name, onTouch);
    };
  }, [log, note, pin, awaitMoveUp]);

  const seen = useRef({ forced, revision });
  useLayoutEffect(() => {
    const before = seen.current;
    seen.current = { forced: before.revision !== revision ? before.forced : forced, revision };
    const sent = forced !== before.forced && revision === before.revision;
    if (sent) {
      pin();
      note(true);
    } else if (following.current) {
      if (follow()) note(true);
    } else {
      reread();
    }
  }, [signal, forced, revision, pin, note, follow, reread]);

  // Reflowed Markdown and images that finish loading change the height without a new signal.
  const observer = useRef<ResizeObserver | null>(null);
  const watched = useRef(new Set<Element>());
  useEffect(() => {
    if (typeof ResizeObserver === 'undefined') return;
    const watch = new ResizeObserver(() => {
      if (following.current) follow();
      else reread();
    });
    observer.current = watch;
    return () => {
      watch.disconnect();
      observer.current = null;
      watched.current = new Set();
    };
  }, [follow, reread]);
  useEffect(() => {
    const el = log();
    const watch = observer.current;
    if (el === null || watch === null) return;
    const now = new Set<Element>([el, ...el.children]);
    const list = el.querySelector('[data-feed-items]');
    if (list !== null) for (const child of list.children) now.add(child);
    for (const child of watched.current) if (!now.has(child)) watch.unobserve(child);
    for (const child of now) if (!watched.current.has(child)) watch.observe(child);
    watched.current = now;
  }, [log, children]);

  return { atBottom, scrollToEnd, reread };
}
