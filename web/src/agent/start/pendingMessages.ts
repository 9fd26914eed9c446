// The first message a newly started session still has to send, keyed by machine and tab: the
// start flow holds it, and the session's agent pane sends it once its stream is connected and
// removes the entry once the frame has left, so a later mount never sends it a second time.

import { useCallback, useSyncExternalStore } from 'react';
import { refKey } from '../../core/stateTree';

export interface PendingMessages {
  get(machineId: string, tabId: string): string | undefined;
  all(): ReadonlyMap<string, string>;
  set(machineId: string, tabId: string, message: string): void;
  remove(machineId: string, tabId: string): void;
  subscribe(listener: () => void): () => void;
}

export function createPendingMessages(): PendingMessages {
  let messages: ReadonlyMap<string, string> = new Map();
  const listeners = new Set<() => void>();
  const change = (next: ReadonlyMap<string, string>) => {
    messages = next;
    for (const listener of [...listeners]) listener();
  };
  return {
    get: (machineId, tabId) => messages.get(refKey(machineId, tabId)),
    all: () => messages,
    set: (machineId, tabId, message) =>
      change(new Map(messages).set(refKey(machineId, tabId), message)),
    remove: (machineId, tabId) => {
      const key = refKey(machineId, tabId);
      if (!messages.has(key)) return;
      const next = new Map(messages);
      next.delete(key);
      change(next);
    },
    subscribe: (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

/** The page's one store: the start flow writes it, the agent panes read it. */
export const pendingFirstMessages = createPendingMessages();

/**
 * The held first message of the pane's tab, and how to forget it once its frame has left. The
 * agent session sends it; a later mount finds nothing, so it never goes twice.
 */
export function usePendingMessage(
  machineId: string | null,
  tabId: string | null | undefined,
  store: PendingMessages = pendingFirstMessages,
): { message: string | undefined; forget: () => void } {
  const messages = useSyncExternalStore(store.subscribe, store.all);
  const message = machineId !== null && tabId ? messages.get(refKey(machineId, tabId)) : undefined;
  const forget = useCallback(() => {
    if (machineId !== null && tabId) store.remove(machineId, tabId);
  }, [machineId, tabId, store]);
  return { message, forget };
}
