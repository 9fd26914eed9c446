// The key walk shared by every list and tab strip, and the roving tab stop of a list of rows.
import { useCallback, useRef, useState } from 'react';

export type ListStep = { move: number } | { to: 'first' | 'last' };

export function listStep(key: string): ListStep | null {
  switch (key) {
    case 'ArrowDown':
      return { move: 1 };
    case 'ArrowUp':
      return { move: -1 };
    case 'Home':
      return { to: 'first' };
    case 'End':
      return { to: 'last' };
    default:
      return null;
  }
}

function wrap(index: number, count: number): number {
  return count <= 0 ? 0 : ((index % count) + count) % count;
}

/** The landing row, wrapping at both ends; 0 for an empty list. */
export function stepIndex(step: ListStep, current: number, count: number): number {
  if (count <= 0) return 0;
  if ('to' in step) return step.to === 'first' ? 0 : count - 1;
  return wrap(current + step.move, count);
}

/** Like `stepIndex`, but passing over refused rows; with every row refused the current one stays. */
export function stepEnabled(
  step: ListStep,
  current: number,
  count: number,
  refused: (index: number) => boolean,
): number {
  if (count <= 0) return 0;
  const direction = 'to' in step ? (step.to === 'first' ? 1 : -1) : Math.sign(step.move) || 1;
  let at = 'to' in step ? (step.to === 'first' ? 0 : count - 1) : wrap(current + step.move, count);
  for (let tried = 0; tried < count; tried++) {
    if (!refused(at)) return at;
    at = wrap(at + direction, count);
  }
  return current;
}

/** The one key table of every tab strip. */
export function tabStep(key: string, current: number, count: number): number | null {
  if (count <= 0) return null;
  switch (key) {
    case 'ArrowRight':
      return wrap(current + 1, count);
    case 'ArrowLeft':
      return wrap(current - 1, count);
    case 'Home':
      return 0;
    case 'End':
      return count - 1;
    default:
      return null;
  }
}

/** The rows of a list by index, kept by the reference each row attaches. */
function useRowRefs() {
  const rows = useRef(new Map<number, HTMLElement>());
  const rowRef = (index: number) => (element: HTMLElement | null) => {
    if (element) rows.current.set(index, element);
    else rows.current.delete(index);
  };
  return { rows, rowRef };
}

export interface RovingFocus {
  rowRef: (index: number) => (element: HTMLElement | null) => void;
  tabIndex: (index: number) => 0 | -1;
  mark: (index: number) => void;
  move: (delta: number) => void;
  focusAt: (index: number) => void;
}

/** Makes a list of rows one tab stop, with the caret's row the stop. */
export function useRovingFocus(count: number, initial = 0): RovingFocus {
  const [caret, setCaret] = useState(initial);
  const { rows, rowRef } = useRowRefs();
  const current = wrap(caret, count);
  const focusAt = useCallback(
    (index: number) => {
      const target = wrap(index, count);
      setCaret(target);
      rows.current.get(target)?.focus();
    },
    [count, rows],
  );
  return {
    rowRef,
    tabIndex: (index) => (index === current ? 0 : -1),
    mark: (index) => setCaret(wrap(index, count)),
    move: (delta) => focusAt(current + delta),
    focusAt,
  };
}

export interface RovingSelection {
  rowRef: (index: number) => (element: HTMLElement | null) => void;
  tabIndex: (index: number) => 0 | -1;
  focusAt: (index: number) => void;
}

/**
 * A list whose tab stop is its checked row (a radio-like list): the caller walks it with the
 * keys and selects what it lands on. With no row checked, the first row is the stop, so the
 * list can still be reached from the keyboard.
 */
export function useRovingSelection(checked: number): RovingSelection {
  const { rows, rowRef } = useRowRefs();
  const stop = checked >= 0 ? checked : 0;
  const focusAt = useCallback((index: number) => rows.current.get(index)?.focus(), [rows]);
  return {
    rowRef,
    tabIndex: (index) => (index === stop ? 0 : -1),
    focusAt,
  };
}
