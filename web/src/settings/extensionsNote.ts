// The last extensions summary the Extensions page read, kept in a small store that outlives the
// page so the phone's Settings list can say it under its Extensions row. Undefined until a list
// was read; publishing the same text again notifies nobody.

import { useSyncExternalStore } from 'react';

let note: string | undefined;
const listeners = new Set<() => void>();

export function extensionsNote(): string | undefined {
  return note;
}

export function publishExtensionsNote(next: string): void {
  if (next === note) return;
  note = next;
  for (const listener of [...listeners]) listener();
}

function subscribe(listener: () => void): () => void {
  const entry = () => listener();
  listeners.add(entry);
  return () => {
    listeners.delete(entry);
  };
}

export function useExtensionsNote(): string | undefined {
  return useSyncExternalStore(subscribe, extensionsNote, extensionsNote);
}
