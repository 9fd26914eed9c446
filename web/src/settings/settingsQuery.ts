// The settings search text: the field sits in the screen's header, the rows it filters in the
// navigation, so both read one small store. Setting the same text again notifies nobody.

import { useSyncExternalStore } from 'react';

let query = '';
const listeners = new Set<() => void>();

export function settingsQuery(): string {
  return query;
}

export function setSettingsQuery(next: string): void {
  if (next === query) return;
  query = next;
  for (const listener of [...listeners]) listener();
}

export function subscribeSettingsQuery(listener: () => void): () => void {
  const entry = () => listener();
  listeners.add(entry);
  return () => {
    listeners.delete(entry);
  };
}

export function useSettingsQuery(): string {
  return useSyncExternalStore(subscribeSettingsQuery, settingsQuery, settingsQuery);
}
