// Unread marks: this device's read cursor per agent pane, the highest reply counter
// (`agent.incoming_seq`) it has seen read. A cursor is kept per machine and pane, since two
// machines may hand out the same pane id, and survives reloads in local storage; when storage
// refuses a write, the value stays in memory for this run and is read before storage.

import { startTransition, useEffect, useReducer, useRef, type RefObject } from 'react';
import { refKey } from '../core/stateTree';
import type { Pane, Tab } from '../core/types/machineState';

export const UNREAD_PREFIX = 'tarvo.unread.';

/** The cursor key of one pane on one machine. */
export function unreadKey(machineId: string, paneId: string): string {
  return refKey(machineId, paneId);
}

/** A reply counter above the cursor; never without a counter or a cursor (the first sight). */
export function isUnread(seq: number | null | undefined, cursor: number | null): boolean {
  if (typeof seq !== 'number' || !(seq > 0) || cursor === null) return false;
  return seq > cursor;
}

function storedCursor(text: string | null): number | null {
  if (text === null || !/^\d+$/.test(text)) return null;
  const value = Number(text);
  return Number.isSafeInteger(value) ? value : null;
}

function usableSeq(seq: number | null | undefined): seq is number {
  return typeof seq === 'number' && Number.isSafeInteger(seq) && seq >= 0;
}

export interface UnreadStore {
  cursor(key: string): number | null;
  unread(key: string, seq: number | null | undefined): boolean;
  /** Sets the first cursor, or pulls it down when the daemon's counter fell below it. */
  observe(key: string, seq: number | null | undefined): void;
  /** Raises the cursor to the counter; never lowers it. */
  markRead(key: string, seq: number | null | undefined): void;
  subscribe(listener: () => void): () => void;
  /** Like `subscribe`, told only of writes to these keys. */
  watch(keys: readonly string[], listener: () => void): () => void;
}

export function createUnreadStore(storage: () => Storage | null): UnreadStore {
  const memory = new Map<string, number>();
  // What storage held for each key read, kept: every row reads its cursor as it draws, and a
  // storage read costs far more than the rest of a row. Writes go through here and update it.
  const stored = new Map<string, number | null>();
  const listeners = new Set<() => void>();
  const watchers = new Map<string, Set<() => void>>();
  const cursor = (key: string): number | null => {
    const held = memory.get(key);
    if (held !== undefined) return held;
    const known = stored.get(key);
    if (known !== undefined) return known;
    let value: number | null;
    try {
      value = storedCursor(storage()?.getItem(UNREAD_PREFIX + key) ?? null);
    } catch {
      value = null;
    }
    stored.set(key, value);
    return value;
  };
  const write = (key: string, value: number) => {
    try {
      const store = storage();
      if (store === null) throw new Error('no storage');
      store.setItem(UNREAD_PREFIX + key, String(value));
      stored.set(key, value);
      memory.delete(key);
    } catch {
      memory.set(key, value);
    }
    for (const listener of [...listeners]) listener();
    for (const listener of [...(watchers.get(key) ?? [])]) listener();
  };
  return {
    cursor,
    unread: (key, seq) => isUnread(seq, cursor(key)),
    observe(key, seq) {
      if (!usableSeq(seq)) return;
      const at = cursor(key);
      if (at === null || seq < at) write(key, seq);
    },
    markRead(key, seq) {
      if (!usableSeq(seq)) return;
      const at = cursor(key);
      if (at === null || seq > at) write(key, seq);
    },
    subscribe(listener) {
      const entry = () => listener();
      listeners.add(entry);
      return () => {
        listeners.delete(entry);
      };
    },
    watch(keys, listener) {
      const entry = () => listener();
      for (const key of keys) {
        let set = watchers.get(key);
        if (set === undefined) watchers.set(key, (set = new Set()));
        set.add(entry);
      }
      return () => {
        for (const key of keys) {
          const set = watchers.get(key);
          set?.delete(entry);
          if (set?.size === 0) watchers.delete(key);
        }
      };
    },
  };
}

function pageStorage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

export const unreadStore: UnreadStore = createUnreadStore(pageStorage);

/** The pane's own agent is driven here (an observed CLI carries no counter). */
function drivenAgent(pane: Pane): boolean {
  return pane.kind === 'agent' && pane.agent !== undefined && pane.agent.observed !== true;
}

/** The counter a row reads for a driven pane: none yet counts as 0, so the first reply shows. */
function rowSeq(pane: Pane): number {
  const seq = pane.agent?.incoming_seq;
  return usableSeq(seq) ? seq : 0;
}

/** Whether any driven agent pane of the tab holds a reply this device has not read. */
export function tabUnread(store: UnreadStore, machineId: string, tab: Tab): boolean {
  return tab.panes.some(
    (pane) => drivenAgent(pane) && store.unread(unreadKey(machineId, pane.id), rowSeq(pane)),
  );
}

/** Baselines every driven agent pane of the tab seen for the first time. */
export function observeTab(store: UnreadStore, machineId: string, tab: Tab): void {
  for (const pane of tab.panes)
    if (drivenAgent(pane)) store.observe(unreadKey(machineId, pane.id), rowSeq(pane));
}

/**
 * A row's unread mark: any of its driven agent panes unread. A row never clears it. It listens
 * to its own panes' cursors only: a list of thousands of rows baselining each as it first draws
 * would otherwise tell every row of every write.
 */
export function useTabUnread(machineId: string, tab: Tab, store: UnreadStore = unreadStore) {
  const keys = tab.panes.filter(drivenAgent).map((pane) => unreadKey(machineId, pane.id));
  const keyText = keys.join('\u0000');
  // A write to one of its cursors draws the row again, as a transition: the write comes from the
  // open pane's effects after each of its replies, and an urgent drawing there would start over
  // the state frame being drawn at that moment.
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const unread = tabUnread(store, machineId, tab);
  useEffect(() => {
    observeTab(store, machineId, tab);
    const off =
      keyText === ''
        ? () => {}
        : store.watch(keyText.split('\u0000'), () => startTransition(redraw));
    // A write since this drawing (the baseline just taken, say) is drawn now.
    if (tabUnread(store, machineId, tab) !== unread) startTransition(redraw);
    return off;
  }, [store, machineId, tab, keyText, unread]);
  return unread;
}

export interface ClearingFacts {
  /** The pane is the session view's focused pane. */
  selected: boolean;
  /** The document is visible and the pane is not inside a hidden screen. */
  visible: boolean;
  /** The window has focus. */
  focused: boolean;
  /** The pane's feed is scrolled to the newest content. */
  atBottom: boolean;
}

export function canClearUnread(facts: ClearingFacts): boolean {
  return facts.selected && facts.visible && facts.focused && facts.atBottom;
}

/** Re-renders the caller whenever the window gains or loses focus or the page is hidden or shown. */
export function useAttendingTicks(): void {
  const [, bump] = useReducer((n: number) => n + 1, 0);
  useEffect(() => {
    window.addEventListener('focus', bump);
    window.addEventListener('blur', bump);
    document.addEventListener('visibilitychange', bump);
    return () => {
      window.removeEventListener('focus', bump);
      window.removeEventListener('blur', bump);
      document.removeEventListener('visibilitychange', bump);
    };
  }, []);
}

/** The document is shown and the window has focus. */
export function attending(): boolean {
  return document.visibilityState !== 'hidden' && document.hasFocus();
}

/**
 * Clears the open pane's mark once its reply is in front of the person: the pane is focused, its
 * feed shows the newest content, the page is visible with focus, and no hidden screen covers it.
 * Checked after every render; writes at most once per pane and counter.
 */
export function useReadClearing(
  machineId: string | null,
  paneId: string,
  seq: number | null | undefined,
  view: { focused: boolean; atBottom: boolean },
  area: RefObject<HTMLElement | null>,
  store: UnreadStore = unreadStore,
): void {
  useAttendingTicks();
  const written = useRef<string | null>(null);
  const key = machineId === null ? null : unreadKey(machineId, paneId);
  useEffect(() => {
    if (key === null) return;
    store.observe(key, seq);
    const node = area.current;
    const facts: ClearingFacts = {
      selected: view.focused,
      visible:
        document.visibilityState !== 'hidden' &&
        node !== null &&
        node.closest('[hidden], [aria-hidden="true"]') === null,
      focused: document.hasFocus(),
      atBottom: view.atBottom,
    };
    if (!usableSeq(seq) || !canClearUnread(facts)) return;
    const mark = `${key}\u0000${seq}`;
    if (written.current === mark) return;
    written.current = mark;
    store.markRead(key, seq);
  });
}
