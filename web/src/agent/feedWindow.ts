// The transcript drawn in a window: only the items on screen and about a screen above and below
// them are in the document, and a spacer above and below stands for the rest, as tall as those
// items were when last drawn (or as the drawn items' mean, for one never drawn). Items are measured
// as they draw, since Markdown, pictures and step groups have no fixed height. While the reader
// follows the end the window is the last screens; elsewhere it is named by the keys of its first
// and last items, so a page of older history added above moves nothing drawn, and an item above
// the view that grows or shrinks once measured is made up for by moving the view by as much.
//
// The list's children are the drawn units in order, each one element, between the spacers
// (`data-window-spacer`); a unit of a group (an earlier conversation) sits inside the group's
// element (`data-window-group`), whose list holds that group's drawn units. Rows the reader sent
// that wait for the daemon (`data-pending`) follow the window and are no units.

import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { isOwnScroll, scrollLogBy } from '../hooks/ownScroll';
import { isAtBottom } from '../hooks/useStickToBottom';

/** The height a never-drawn item is taken to have before any item was measured. */
export const DEFAULT_PITCH_PX = 72;
/** Units drawn at the end while the log has no height yet. */
export const UNITS_WITHOUT_LAYOUT = 40;

type View = { mode: 'end' } | { mode: 'at'; first: string; last: string };

/** How many units after the one held stand in for it should it go (a row put in another place). */
const ANCHOR_FALLBACKS = 4;

interface Anchor {
  /** The unit held and the few after it: each one's top below the log's top, when last seen. */
  units: { key: string; offset: number }[];
  /** The log's scroll position then. */
  scrollTop: number;
}

export interface FeedWindow {
  /** The drawn units: `first` up to, not including, `last`. */
  first: number;
  last: number;
  /** The spacers' heights in pixels. */
  before: number;
  after: number;
  /** Brings the unit with this key into the window; true when that takes another drawing. */
  reveal: (key: string) => boolean;
  /** The view was put in place (a reader's place restored): hold it there from now on. */
  settled: () => void;
  /** Changes whenever the drawn units change. */
  drawn: string;
}

/** What the window knows of the log and its units' heights. */
export class Sizes {
  private viewHeight = 0;
  private width = 0;
  private listGap: number | null = null;
  private pitches = new Map<string, number>();
  private sum = 0;
  /** The units measured anew since the sum before the window was last read. */
  private changed = new Set<string>();
  /** The units before the window when last read, and their measured sum and unmeasured count. */
  private prefix = { keys: [] as readonly string[], upto: 0, known: 0, unknown: 0 };
  private members = new Set<string>();

  /** The log's height when last seen; 0 before it had one. */
  get height(): number {
    return this.viewHeight;
  }

  /** Keeps the log's height; true when it changed. */
  heightIs(height: number): boolean {
    const changed = height !== this.viewHeight;
    this.viewHeight = height;
    return changed;
  }

  /** The list's gap between units, read once it has one. */
  gapOf(list: Element): number {
    this.listGap ??= Number.parseFloat(getComputedStyle(list).rowGap) || 0;
    return this.listGap;
  }

  get gap(): number {
    return this.listGap ?? 0;
  }

  /** The pitch taken for a unit never drawn: the drawn units' mean. */
  private get mean(): number {
    return this.pitches.size > 0 ? this.sum / this.pitches.size : DEFAULT_PITCH_PX;
  }

  /** A unit's height with the gap after it, as last drawn; else the drawn units' mean. */
  pitchOf(key: string): number {
    return this.pitches.get(key) ?? this.mean;
  }

  /** Keeps a unit's measure; true when it changed. */
  set(key: string, pitch: number): boolean {
    const was = this.pitches.get(key);
    if (was !== undefined && Math.abs(was - pitch) < 0.5) return false;
    this.pitches.set(key, pitch);
    this.sum += pitch - (was ?? 0);
    this.changed.add(key);
    return true;
  }

  /**
   * The pitches of `keys[0..upto)` added up. While the window moves down the same keys, with
   * none of them measured anew, the last reading is carried on from where it stopped.
   */
  sumBefore(keys: readonly string[], upto: number): number {
    let p = this.prefix;
    let valid = upto >= p.upto;
    for (let i = 0; valid && i < p.upto; i++) valid = keys[i] === p.keys[i];
    if (valid) for (const key of this.changed) if (this.members.has(key)) valid = false;
    this.changed.clear();
    if (!valid) {
      p = { keys, upto: 0, known: 0, unknown: 0 };
      this.members = new Set();
    }
    for (let i = p.upto; i < upto; i++) {
      const key = keys[i]!;
      this.members.add(key);
      const known = this.pitches.get(key);
      if (known === undefined) p.unknown += 1;
      else p.known += known;
    }
    this.prefix = { keys, upto, known: p.known, unknown: p.unknown };
    return p.known + p.unknown * this.mean;
  }

  /** Another width wraps every unit anew: what was measured at the old one is let go. */
  widthIs(width: number): void {
    if (width === this.width) return;
    if (this.width !== 0) {
      this.pitches.clear();
      this.sum = 0;
      this.prefix = { keys: [], upto: 0, known: 0, unknown: 0 };
    }
    this.width = width;
  }
}

/** The drawn units' elements in order (see the head of this file). */
export function drawnElements(list: Element): HTMLElement[] {
  const out: HTMLElement[] = [];
  for (const child of list.children) {
    if (!(child instanceof HTMLElement)) continue;
    if (child.hasAttribute('data-window-spacer') || child.hasAttribute('data-pending')) continue;
    if (child.hasAttribute('data-window-group')) {
      const inner = child.querySelector('ol');
      if (inner !== null)
        for (const unit of inner.children) if (unit instanceof HTMLElement) out.push(unit);
      continue;
    }
    out.push(child);
  }
  return out;
}

/**
 * The window over `keys`, the units in order, for the scrolling `log` whose list of units is its
 * `[data-feed-items]` element. `above` changes whenever what the log shows above the list does
 * (a note that comes or goes moves every unit). Without a size observer (a test document has no
 * layout) every unit is drawn.
 */
export function useFeedWindow(
  log: () => HTMLElement | null,
  keys: readonly string[],
  above = '',
): FeedWindow {
  const enabled = typeof ResizeObserver !== 'undefined';
  const [view, setView] = useState<View>({ mode: 'end' });
  const [tick, setTick] = useState(0);
  const [sizes] = useState(() => new Sizes());
  const anchor = useRef<Anchor | null>(null);
  // A revealed unit waits for the move that brings it into view: until a scroll comes, the
  // window is not moved to where the view stood before.
  const revealing = useRef(false);

  const pitchOf = useCallback((key: string) => sizes.pitchOf(key), [sizes]);
  const redraw = useCallback(() => setTick((t) => t + 1), []);

  const n = keys.length;
  let first = 0;
  let last = n;
  const fromEnd = () => {
    const height = sizes.height;
    if (height === 0) return Math.max(0, n - UNITS_WITHOUT_LAYOUT);
    // The screen and one more above it.
    let need = height * 2;
    let at = n;
    while (at > 0 && need > 0) need -= pitchOf(keys[--at]!);
    return at;
  };
  if (enabled && n > 0) {
    if (view.mode === 'end') {
      first = fromEnd();
    } else {
      const from = keys.indexOf(view.first);
      const to = keys.indexOf(view.last);
      if (to === -1) {
        first = fromEnd();
      } else {
        first = from === -1 || from > to ? Math.max(0, to - UNITS_WITHOUT_LAYOUT) : from;
        last = to + 1;
      }
    }
  }
  let before = sizes.sumBefore(keys, first);
  let after = 0;
  for (let i = last; i < n; i++) after += pitchOf(keys[i]!);
  // Each spacer is a row of the list and brings a gap of its own.
  before = first > 0 ? Math.max(0, before - sizes.gap) : 0;
  after = last < n ? Math.max(0, after - sizes.gap) : 0;

  const state = useRef({ keys, first, last, view });
  useLayoutEffect(() => {
    state.current = { keys, first, last, view };
  });

  const listOf = useCallback(() => log()?.querySelector('[data-feed-items]') ?? null, [log]);

  /** Reads the drawn units' heights; true when one changed. */
  const measure = useCallback((): boolean => {
    const list = listOf();
    if (list === null) return false;
    const { keys: now, first: from, last: to } = state.current;
    const elements = drawnElements(list);
    if (elements.length !== to - from || elements.length === 0) return false;
    const gap = sizes.gapOf(list);
    const rects = elements.map((el) => el.getBoundingClientRect());
    let changed = false;
    rects.forEach((rect, j) => {
      const next = rects[j + 1];
      const pitch = next !== undefined ? next.top - rect.top : rect.height + gap;
      const key = now[from + j]!;
      if (sizes.set(key, pitch)) changed = true;
    });
    return changed;
  }, [listOf, sizes]);

  const elementOf = useCallback(
    (key: string): HTMLElement | null => {
      const list = listOf();
      const { keys: now, first: from, last: to } = state.current;
      const at = now.indexOf(key);
      if (list === null || at < from || at >= to) return null;
      return drawnElements(list)[at - from] ?? null;
    },
    [listOf],
  );

  /** The first drawn unit reaching below the log's top and the few after it, and where they stand. */
  const capture = useCallback(() => {
    const el = log();
    const list = listOf();
    anchor.current = null;
    if (el === null || list === null) return;
    const top = el.getBoundingClientRect().top;
    const { keys: now, first: from } = state.current;
    const elements = drawnElements(list);
    const at = elements.findIndex((element) => element.getBoundingClientRect().bottom > top);
    if (at === -1) return;
    const units: Anchor['units'] = [];
    for (let j = at; j < elements.length && j <= at + ANCHOR_FALLBACKS; j++) {
      const key = now[from + j];
      if (key !== undefined)
        units.push({ key, offset: elements[j]!.getBoundingClientRect().top - top });
    }
    if (units.length > 0) anchor.current = { units, scrollTop: el.scrollTop };
  }, [log, listOf]);

  /**
   * Away from the end, holds the anchor unit where the reader's own scrolling left it (or the
   * first after it still drawn, should it be gone); with none drawn, the place is read anew.
   */
  const hold = useCallback(() => {
    const el = log();
    const held = anchor.current;
    if (el === null || held === null || state.current.view.mode === 'end') return;
    let unit: HTMLElement | null = null;
    let offset = 0;
    for (const one of held.units) {
      unit = elementOf(one.key);
      offset = one.offset;
      if (unit !== null) break;
    }
    if (unit === null) {
      capture();
      return;
    }
    const expected = offset - (el.scrollTop - held.scrollTop);
    const topOf = () => unit.getBoundingClientRect().top - el.getBoundingClientRect().top;
    const actual = topOf();
    if (Math.abs(actual - expected) > 0.5) scrollLogBy(el, actual - expected);
    // The log moves by whole pixels: the place kept is where the unit belongs, not where the
    // rounded move left it, or each move would add its rounding to the next.
    const off = topOf() - expected;
    capture();
    const now = anchor.current;
    if (now !== null)
      anchor.current = {
        ...now,
        units: now.units.map((one) => ({ ...one, offset: one.offset - off })),
      };
  }, [log, elementOf, capture]);

  /** Moves the window to where the view stands now; true when it moved. */
  const follow = useCallback((): boolean => {
    const el = log();
    const list = listOf();
    if (el === null || list === null) return false;
    const { keys: now, view: was } = state.current;
    const height = el.clientHeight;
    sizes.heightIs(height);
    if (now.length === 0 || height === 0) return false;
    const listTop =
      list.getBoundingClientRect().top - el.getBoundingClientRect().top + el.scrollTop;
    const low = el.scrollTop - listTop - height;
    const high = el.scrollTop - listTop + height * 2;
    let y = 0;
    let from = -1;
    let to = now.length;
    for (let i = 0; i < now.length; i++) {
      const next = y + pitchOf(now[i]!);
      if (from === -1 && next > low) from = i;
      if (y >= high) {
        to = i;
        break;
      }
      y = next;
    }
    if (from === -1) from = Math.max(0, now.length - 1);
    to = Math.max(to, from + 1);
    const next: View =
      to === now.length && isAtBottom(el)
        ? { mode: 'end' }
        : { mode: 'at', first: now[from]!, last: now[to - 1]! };
    const same =
      next.mode === was.mode &&
      (next.mode === 'end' ||
        (was.mode === 'at' && was.first === next.first && was.last === next.last));
    if (!same) setView(next);
    return !same;
  }, [log, listOf, pitchOf, sizes]);

  // After a drawing that changed the window (its units, the view, the spacers, what stands above
  // the list, or a redraw asked for): measure what was drawn, hold the reader's place, and at the
  // end draw again when the measures call for more units (or fewer) above. A drawing of the pane
  // that left all of that as it was reads nothing: each read forces a layout inside the commit,
  // and a drawn unit that changes size is measured by its own observer below.
  const laidOut = useRef<readonly unknown[] | null>(null);
  useLayoutEffect(() => {
    if (!enabled) return;
    const now = [keys, first, last, view, before, after, above, tick];
    const was = laidOut.current;
    laidOut.current = now;
    if (was !== null && now.every((one, i) => Object.is(one, was[i]))) return;
    const changed = measure();
    if (state.current.view.mode === 'end') anchor.current = null;
    else if (anchor.current === null && !revealing.current) capture();
    else hold();
    if (changed && state.current.view.mode === 'end' && fromEnd() !== state.current.first) redraw();
  });

  // The reader's scrolling moves the window; a resize measures again. The place to hold is read
  // on the reader's moves, from the units drawn before the window follows; after a move of the
  // page's own it is still the one held. Either way the units a moved window draws above it,
  // which the spacer only estimated, are made up for once measured.
  useEffect(() => {
    const el = log();
    if (!enabled || el === null) return;
    const onScroll = (event: Event) => {
      revealing.current = false;
      if (!isOwnScroll(el, event)) capture();
      follow();
    };
    el.addEventListener('scroll', onScroll, { passive: true });
    const size = new ResizeObserver(() => {
      sizes.widthIs(el.clientWidth);
      if (sizes.heightIs(el.clientHeight)) redraw();
    });
    size.observe(el);
    return () => {
      el.removeEventListener('scroll', onScroll);
      size.disconnect();
    };
  }, [enabled, log, follow, capture, sizes, redraw]);

  // Drawn units that change size (a picture loading, a group opened) are measured again.
  const units = useRef<ResizeObserver | null>(null);
  const watched = useRef(new Set<Element>());
  useEffect(() => {
    if (!enabled) return;
    const watch = new ResizeObserver(() => {
      if (!measure()) return;
      hold();
      if (state.current.view.mode === 'end') redraw();
      else if (!revealing.current) follow();
    });
    units.current = watch;
    const seen = watched.current;
    return () => {
      watch.disconnect();
      seen.clear();
      units.current = null;
    };
  }, [enabled, measure, hold, follow, redraw]);
  const drawn = `${n}:${first}:${last}:${keys[first] ?? ''}`;
  useEffect(() => {
    const watch = units.current;
    const list = listOf();
    if (watch === null || list === null) return;
    const now = new Set<Element>(drawnElements(list));
    for (const element of watched.current) if (!now.has(element)) watch.unobserve(element);
    for (const element of now) if (!watched.current.has(element)) watch.observe(element);
    watched.current = now;
  }, [drawn, listOf]);

  const reveal = useCallback(
    (key: string): boolean => {
      if (!enabled) return false;
      const { keys: now, first: from, last: to } = state.current;
      const at = now.indexOf(key);
      if (at === -1 || (at >= from && at < to)) return false;
      // The unit, a few before it, and two screens after it.
      let need = (sizes.height || DEFAULT_PITCH_PX * UNITS_WITHOUT_LAYOUT) * 2;
      let end = at;
      while (end < now.length - 1 && need > 0) need -= pitchOf(now[end++]!);
      anchor.current = null;
      revealing.current = true;
      setView({ mode: 'at', first: now[Math.max(0, at - 3)]!, last: now[end]! });
      return true;
    },
    [enabled, pitchOf, sizes],
  );

  const settled = useCallback(() => {
    revealing.current = false;
    capture();
  }, [capture]);

  return useMemo(
    () => ({ first, last, before, after, reveal, settled, drawn }),
    [first, last, before, after, reveal, settled, drawn],
  );
}
