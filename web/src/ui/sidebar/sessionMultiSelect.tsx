// Picking several session rows with the modifier keys: Ctrl or Cmd toggles a row, Shift picks
// the range from the last clicked row within its own list, Shift+Arrow extends it from the
// keyboard, Escape lets go. The handlers sit on the element around the lists; rows say who they
// are through their attributes, so a list draws its rows as it likes. A row no longer drawn
// leaves the selection.

import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type KeyboardEvent,
  type MouseEvent,
  type RefCallback,
} from 'react';
import { pickedKey, type PickedSession } from './bulkSessions';
import { typingIn } from '../kit/focus';

const MACHINE = 'data-pick-machine';
const TAB = 'data-pick-tab';
/** Marks an element whose picking rows form one list for Shift ranges. */
export const PICK_LIST = 'data-pick-list';

/** The attributes a row's label carries so the lists' handlers can pick it; none without a machine. */
export function pickAttrs(machineId: string | undefined, tabId: string): Record<string, string> {
  return machineId === undefined ? {} : { [MACHINE]: machineId, [TAB]: tabId };
}

function rowOf(target: EventTarget | null): HTMLElement | null {
  if (!(target instanceof Element)) return null;
  return target.closest<HTMLElement>(`[${MACHINE}][${TAB}]`);
}

function sessionOf(row: HTMLElement): PickedSession {
  return { machineId: row.getAttribute(MACHINE) ?? '', tabId: row.getAttribute(TAB) ?? '' };
}

/** The rows of the row's list, in on-screen order. */
function listRows(row: HTMLElement): HTMLElement[] {
  const list = row.closest(`[${PICK_LIST}]`);
  return list === null ? [row] : [...list.querySelectorAll<HTMLElement>(`[${MACHINE}][${TAB}]`)];
}

const same = (a: PickedSession, b: PickedSession) =>
  a.machineId === b.machineId && a.tabId === b.tabId;

export interface SessionMultiSelect {
  picked: PickedSession[];
  keys: ReadonlySet<string>;
  clear(): void;
  /** Drops picked rows that the element's lists no longer draw. */
  keepShown(lists: HTMLElement | null): void;
  listHandlers: {
    ref: RefCallback<HTMLElement>;
    onClickCapture(event: MouseEvent): void;
    onMouseDownCapture(event: MouseEvent): void;
    onKeyDownCapture(event: KeyboardEvent): void;
  };
}

export function useSessionMultiSelect(): SessionMultiSelect {
  const [picked, setPicked] = useState<PickedSession[]>([]);
  const anchor = useRef<PickedSession | null>(null);
  const keys = useMemo(() => new Set(picked.map((p) => pickedKey(p.machineId, p.tabId))), [picked]);
  const clear = useCallback(() => setPicked((now) => (now.length === 0 ? now : [])), []);

  // Whether anything is picked, for the pruning below: with nothing picked there is nothing to
  // prune, and reading every drawn row of a large tree on each of its changes would cost more
  // than drawing the change.
  const anyPicked = useRef(false);
  useLayoutEffect(() => {
    anyPicked.current = picked.length > 0;
  });
  const keepShown = useCallback((lists: HTMLElement | null) => {
    if (!anyPicked.current && anchor.current === null) return;
    const drawn = new Set<string>();
    for (const row of lists?.querySelectorAll<HTMLElement>(`[${MACHINE}][${TAB}]`) ?? []) {
      const { machineId, tabId } = sessionOf(row);
      drawn.add(pickedKey(machineId, tabId));
    }
    setPicked((now) => {
      const kept = now.filter((p) => drawn.has(pickedKey(p.machineId, p.tabId)));
      return kept.length === now.length ? now : kept;
    });
    if (
      anchor.current !== null &&
      !drawn.has(pickedKey(anchor.current.machineId, anchor.current.tabId))
    )
      anchor.current = null;
  }, []);

  /** The rows from the anchor to this one, within this row's list. */
  const rangeTo = (row: HTMLElement): PickedSession[] => {
    const here = sessionOf(row);
    const from = anchor.current;
    if (from === null) return [here];
    const rows = listRows(row).map(sessionOf);
    const a = rows.findIndex((r) => same(r, from));
    const b = rows.findIndex((r) => same(r, here));
    if (a < 0 || b < 0) return [here];
    return rows.slice(Math.min(a, b), Math.max(a, b) + 1);
  };

  // Every change of what the lists draw prunes the selection.
  const observer = useRef<MutationObserver | null>(null);
  const ref = useCallback<RefCallback<HTMLElement>>(
    (element) => {
      observer.current?.disconnect();
      observer.current = null;
      if (element === null || typeof MutationObserver === 'undefined') return;
      const watch = new MutationObserver(() => keepShown(element));
      watch.observe(element, { childList: true, subtree: true, attributeFilter: [MACHINE, TAB] });
      observer.current = watch;
    },
    [keepShown],
  );
  useEffect(() => () => observer.current?.disconnect(), []);

  const onClickCapture = (event: MouseEvent) => {
    const row = rowOf(event.target);
    if (row === null) return;
    const here = sessionOf(row);
    if (event.ctrlKey || event.metaKey) {
      event.preventDefault();
      event.stopPropagation();
      setPicked((now) =>
        now.some((p) => same(p, here)) ? now.filter((p) => !same(p, here)) : [...now, here],
      );
      anchor.current = here;
    } else if (event.shiftKey) {
      event.preventDefault();
      event.stopPropagation();
      setPicked(rangeTo(row));
      anchor.current ??= here;
    } else {
      anchor.current = here;
      clear();
    }
  };

  const onMouseDownCapture = (event: MouseEvent) => {
    // A Shift press on a row picks it; it never starts a text selection.
    if (event.shiftKey && rowOf(event.target) !== null) event.preventDefault();
  };

  const onKeyDownCapture = (event: KeyboardEvent) => {
    if (typingIn(event.target)) return;
    if (event.key === 'Escape' && picked.length > 0) {
      event.preventDefault();
      event.stopPropagation();
      clear();
      return;
    }
    if (!event.shiftKey || event.ctrlKey || event.metaKey || event.altKey) return;
    if (event.key !== 'ArrowDown' && event.key !== 'ArrowUp') return;
    const row = rowOf(event.target);
    if (row === null) return;
    const rows = listRows(row);
    const next = rows[rows.indexOf(row) + (event.key === 'ArrowDown' ? 1 : -1)];
    if (next === undefined) return;
    event.preventDefault();
    event.stopPropagation();
    if (picked.length === 0 || anchor.current === null) anchor.current = sessionOf(row);
    setPicked(rangeTo(next));
    next.focus();
  };

  return {
    picked,
    keys,
    clear,
    keepShown,
    listHandlers: { ref, onClickCapture, onMouseDownCapture, onKeyDownCapture },
  };
}

const PickedContext = createContext<ReadonlySet<string>>(new Set());

export const PickedProvider = PickedContext.Provider;

/** Whether the row is among the picked sessions. */
export function useSessionPicked(machineId: string | undefined, tabId: string): boolean {
  const keys = useContext(PickedContext);
  return machineId !== undefined && keys.has(pickedKey(machineId, tabId));
}
