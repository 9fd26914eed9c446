// Layout watchers: the compact (phone) layout switch and the debounced size watcher.
import {
  createContext,
  type RefObject,
  useCallback,
  useEffect,
  useRef,
  useSyncExternalStore,
} from 'react';

/** The phone layout is in force below 720 pixels of window width. */
export const COMPACT_QUERY = '(max-width: 719px)';
export const RESIZE_DEBOUNCE_MS = 150;

interface WatchedQuery {
  /** The page's `matchMedia` the list came from (a test may stand another in). */
  source: typeof window.matchMedia;
  list: MediaQueryList;
  readers: Set<() => void>;
  /** The match as last heard while anyone listens (reading the list evaluates it anew). */
  matches: boolean | null;
  changed: () => void;
}

// One list and one listener per query for the whole page: every sidebar row reads the layout,
// and rows come and go with each step of a scroll.
const watched = new Map<string, WatchedQuery>();

function watchedQuery(query: string): WatchedQuery | null {
  if (typeof window === 'undefined' || typeof window.matchMedia !== 'function') return null;
  const source = window.matchMedia;
  const held = watched.get(query);
  if (held !== undefined && held.source === source) return held;
  let list: MediaQueryList;
  try {
    list = source.call(window, query);
  } catch {
    return null;
  }
  const readers = new Set<() => void>();
  const entry: WatchedQuery = {
    source,
    list,
    readers,
    matches: null,
    changed: () => {
      entry.matches = list.matches;
      for (const reader of [...readers]) reader();
    },
  };
  watched.set(query, entry);
  return entry;
}

/** The query's match (false without media queries), read again at every change of it. */
export function useCompact(query: string = COMPACT_QUERY): boolean {
  const subscribe = useCallback(
    (changed: () => void) => {
      const entry = watchedQuery(query);
      if (entry === null) return () => {};
      if (entry.readers.size === 0) {
        entry.list.addEventListener('change', entry.changed);
        entry.matches = entry.list.matches;
      }
      entry.readers.add(changed);
      return () => {
        entry.readers.delete(changed);
        if (entry.readers.size > 0) return;
        entry.list.removeEventListener('change', entry.changed);
        entry.matches = null;
      };
    },
    [query],
  );
  const read = useCallback(() => {
    const entry = watchedQuery(query);
    return entry === null ? false : (entry.matches ?? entry.list.matches);
  }, [query]);
  return useSyncExternalStore(subscribe, read, read);
}

/** True in the compact layout; every dialog shell reads it to choose between card and sheet. */
export const CompactContext = createContext(false);

/** Calls the newest `settled` once the element's size has stopped changing for 150 ms. */
export function useResizeDebounce(element: RefObject<Element | null>, settled: () => void): void {
  const latest = useRef(settled);
  useEffect(() => {
    latest.current = settled;
  });
  useEffect(() => {
    const target = element.current;
    if (!target || typeof ResizeObserver === 'undefined') return undefined;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const observer = new ResizeObserver(() => {
      clearTimeout(timer);
      timer = setTimeout(() => latest.current(), RESIZE_DEBOUNCE_MS);
    });
    observer.observe(target);
    return () => {
      observer.disconnect();
      clearTimeout(timer);
    };
  }, [element]);
}
