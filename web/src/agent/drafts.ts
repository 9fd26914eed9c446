// Unsent composer drafts, by machine and pane. Kept outside every view, so a failed draw or a
// closed pane view loses nothing, and a session row can say that one of its panes holds a draft.

import { useSyncExternalStore } from 'react';
import { refKey } from '../core/stateTree';

const drafts = new Map<string, string>();
const listeners = new Set<() => void>();

export function draftOf(machineId: string, paneId: string): string {
  return drafts.get(refKey(machineId, paneId)) ?? '';
}

/** Keeps a pane's draft; an empty text drops it. */
export function setDraft(machineId: string, paneId: string, text: string): void {
  const key = refKey(machineId, paneId);
  if ((drafts.get(key) ?? '') === text) return;
  if (text === '') drafts.delete(key);
  else drafts.set(key, text);
  for (const listener of [...listeners]) listener();
}

/** Whether any of the panes on the machine holds a draft with more than white space. */
export function hasDraft(machineId: string, paneIds: readonly string[]): boolean {
  return paneIds.some((paneId) => draftOf(machineId, paneId).trim() !== '');
}

export function subscribeDrafts(listener: () => void): () => void {
  const entry = () => listener();
  listeners.add(entry);
  return () => {
    listeners.delete(entry);
  };
}

/** `hasDraft`, re-read whenever a draft changes. */
export function useHasDraft(machineId: string, paneIds: readonly string[]): boolean {
  const read = () => hasDraft(machineId, paneIds);
  return useSyncExternalStore(subscribeDrafts, read, read);
}

/** Test hook: no drafts and nobody listening. */
export function resetDraftsForTests(): void {
  drafts.clear();
  listeners.clear();
}
