// Layout watchers: the compact (phone) layout switch and the debounced size watcher.
import { createContext, type RefObject, useEffect, useRef, useState } from 'react';

/** The phone layout is in force below 720 pixels of window width. */
export const COMPACT_QUERY = '(max-width: 719px)';
export const RESIZE_DEBOUNCE_MS = 150;

function matches(query: string): boolean {
  if (typeof window === 'undefined' || typeof window.matchMedia !== 'function') return false;
  try {
    return window.matchMedia(query).matches;
  } catch {
    return false;
  }
}

/** The query's match at first use (false without media queries), then every change of it. */
export function useCompact(query: string = COMPACT_QUERY): boolean {
  const [compact, setCompact] = useState(() => matches(query));
  useEffect(() => {
    if (typeof window === 'undefined' || typeof window.matchMedia !== 'function') return undefined;
    const list = window.matchMedia(query);
    const onChange = () => setCompact(list.matches);
    onChange();
    list.addEventListener('change', onChange);
    return () => list.removeEventListener('change', onChange);
  }, [query]);
  return compact;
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
