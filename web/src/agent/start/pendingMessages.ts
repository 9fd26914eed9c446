// The first message a newly started session still has to send, keyed by machine and tab: the
// start flow holds it, and the session's agent pane sends it once its stream is connected and
// removes the entry at once, so a later mount never sends it a second time.

import { useEffect, useRef, useSyncExternalStore } from 'react';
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
 * Sends the held first message of the pane's tab through `send` once `connected` holds; the
 * entry is removed when the frame left. A send that did not leave keeps it for the next chance.
 */
export function usePendingFirstMessage(
  machineId: string | null,
  tabId: string | null | undefined,
  connected: boolean,
  send: (text: string) => boolean,
  store: PendingMessages = pendingFirstMessages,
): void {
  const messages = useSyncExternalStore(store.subscribe, store.all);
  const key = machineId !== null && tabId ? refKey(machineId, tabId) : null;
  const message = key !== null ? messages.get(key) : undefined;
  const sent = useRef<string | null>(null);
  useEffect(() => {
    if (!connected || message === undefined || key === null || machineId === null || !tabId) return;
    if (sent.current === key) return;
    if (!send(message)) return;
    sent.current = key;
    store.remove(machineId, tabId);
  }, [connected, message, key, store, send, machineId, tabId]);
}
