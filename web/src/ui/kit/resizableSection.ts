// The draggable split between a fixed-height section of a column and what follows it.
import {
  type KeyboardEvent,
  type PointerEvent,
  useCallback,
  useLayoutEffect,
  useRef,
  useState,
} from 'react';
import { parseDecimal, readStored, writeStored } from '../../settings/storage';

export interface ResizableSectionOptions {
  storageKey: string;
  selector: string;
  rowVar: string;
  rowFallback: number;
  minRows: number;
  content?: unknown;
  enabled?: boolean;
}

export interface ResizableSection<E extends HTMLElement = HTMLDivElement> {
  /** Attach to the container (a callback reference). */
  container: (element: E | null) => void;
  height: number | null;
  valueNow: number;
  valueMin: number;
  valueMax: number;
  onPointerDown: (event: PointerEvent<HTMLElement>) => void;
  onPointerMove: (event: PointerEvent<HTMLElement>) => void;
  onPointerUp: (event: PointerEvent<HTMLElement>) => void;
  onLostPointerCapture: (event: PointerEvent<HTMLElement>) => void;
  onKeyDown: (event: KeyboardEvent<HTMLElement>) => void;
}

function storedHeight(key: string): number | null {
  const value = parseDecimal(readStored(key));
  return Number.isFinite(value) && value > 0 ? value : null;
}

export function useResizableSection<E extends HTMLElement = HTMLDivElement>(
  options: ResizableSectionOptions,
): ResizableSection<E> {
  const { storageKey, selector, rowVar, rowFallback, minRows, content, enabled = true } = options;
  const [container, setContainer] = useState<E | null>(null);
  // What the person chose; bounds clamp what is drawn, never this.
  const [preferred, setPreferred] = useState<number | null>(() => storedHeight(storageKey));
  const [containerHeight, setContainerHeight] = useState(0);
  const [step, setStep] = useState(rowFallback);
  const [measured, setMeasured] = useState<number | null>(null);
  const drag = useRef<{ startY: number; startHeight: number; pointer: number } | null>(null);

  useLayoutEffect(() => {
    if (!enabled || !container) return undefined;
    const read = () => {
      const row = parseFloat(getComputedStyle(container).getPropertyValue(rowVar));
      setStep(Number.isFinite(row) && row > 0 ? row : rowFallback);
      setContainerHeight(container.clientHeight);
    };
    read();
    if (typeof ResizeObserver === 'undefined') {
      window.addEventListener('resize', read);
      return () => window.removeEventListener('resize', read);
    }
    const observer = new ResizeObserver(read);
    observer.observe(container);
    return () => observer.disconnect();
  }, [enabled, container, rowVar, rowFallback]);

  const minHeight = step * minRows;
  const maxHeight = containerHeight > 0 ? Math.max(minHeight, containerHeight / 2) : 2 * minHeight;
  const clampHeight = useCallback(
    (value: number) => Math.min(Math.max(value, minHeight), Math.max(minHeight, maxHeight)),
    [minHeight, maxHeight],
  );
  const height = enabled && preferred !== null ? clampHeight(preferred) : null;

  // While the section sizes itself, announce the height it really has. Its size is watched
  // rather than read after each change of its content: a read in the middle of a drawing makes
  // the page lay itself out once more, on every frame of a busy machine.
  const watched = useRef<{ section: Element; observer: ResizeObserver } | null>(null);
  useLayoutEffect(() => {
    if (!enabled || height !== null) return;
    const section = container?.querySelector(selector) ?? null;
    if (section !== null && watched.current?.section === section) return;
    watched.current?.observer.disconnect();
    watched.current = null;
    const drawn = section?.getBoundingClientRect().height ?? 0;
    // Measuring the drawn section is reading the page, which only an effect can do.
    setMeasured(drawn > 0 ? drawn : null);
    if (section === null || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => {
      if (!section.isConnected) return;
      const now = section.getBoundingClientRect().height;
      setMeasured(now > 0 ? now : null);
    });
    observer.observe(section);
    watched.current = { section, observer };
  }, [enabled, container, height, selector, content]);
  // The watch ends with the sizing: a height chosen, the section off, or the page gone.
  useLayoutEffect(() => {
    if (enabled && height === null) return;
    watched.current?.observer.disconnect();
    watched.current = null;
  }, [enabled, height]);
  useLayoutEffect(
    () => () => {
      watched.current?.observer.disconnect();
      watched.current = null;
    },
    [],
  );

  const set = (value: number): number => {
    const next = clampHeight(value);
    setPreferred(next);
    return next;
  };
  const store = (value: number) => writeStored(storageKey, String(Math.round(value)));
  const current = () => height ?? measured ?? minHeight;

  return {
    container: setContainer,
    height,
    valueNow: Math.round(current()),
    valueMin: Math.round(minHeight),
    valueMax: Math.round(Math.max(minHeight, maxHeight)),
    onPointerDown: (event) => {
      if (!enabled) return;
      drag.current = { startY: event.clientY, startHeight: current(), pointer: event.pointerId };
      event.currentTarget.setPointerCapture?.(event.pointerId);
    },
    onPointerMove: (event) => {
      if (!enabled || !drag.current || drag.current.pointer !== event.pointerId) return;
      set(drag.current.startHeight + (event.clientY - drag.current.startY));
    },
    onPointerUp: (event) => {
      const active = drag.current;
      if (!active || active.pointer !== event.pointerId) return;
      drag.current = null;
      event.currentTarget.releasePointerCapture?.(event.pointerId);
      if (!enabled) return;
      store(clampHeight(active.startHeight + (event.clientY - active.startY)));
    },
    onLostPointerCapture: () => {
      drag.current = null;
    },
    onKeyDown: (event) => {
      if (!enabled) return;
      if (event.key !== 'ArrowDown' && event.key !== 'ArrowUp') return;
      event.preventDefault();
      store(set(current() + (event.key === 'ArrowDown' ? step : -step)));
    },
  };
}
