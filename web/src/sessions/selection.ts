// The session and pane the person is looking at, held apart from any view so that a clicked
// toast can land here and the session view reads it when it draws.

import { useSyncExternalStore } from 'react';
import type { SessionRef } from '../core/types/machineState';

export interface Selection {
  session: SessionRef;
  paneId: string | null;
}

type Listener = (selection: Selection | null) => void;

let current: Selection | null = null;
const listeners = new Set<Listener>();

function replace(next: Selection | null): void {
  current = next;
  for (const listener of [...listeners]) listener(next);
}

export function currentSelection(): Selection | null {
  return current;
}

/** Selects a session on its machine, without a particular pane. */
export function selectSession(session: SessionRef): void {
  replace({ session: { ...session }, paneId: null });
}

/** Selects a session and focuses one of its panes. */
export function focusPane(session: SessionRef, paneId: string): void {
  replace({ session: { ...session }, paneId });
}

/** Hears every change of the selection; answers the function that stops it. */
export function subscribeSelection(listener: Listener): () => void {
  const entry: Listener = (s) => listener(s);
  listeners.add(entry);
  return () => {
    listeners.delete(entry);
  };
}

export function useSelection(): Selection | null {
  return useSyncExternalStore(subscribeSelection, currentSelection, currentSelection);
}

/** Test hook: nothing selected and nobody listening, as on a fresh page. */
export function resetSelectionForTests(): void {
  current = null;
  listeners.clear();
}
