// What the Tools page last read, published for the settings navigation's note beside "Tools": the
// number of plugins listed and whether one needs attention. Memory only.

import { useSyncExternalStore } from 'react';

export interface ToolsNote {
  count: number;
  attention: boolean;
}

let note: ToolsNote | null = null;
const listeners = new Set<() => void>();

export function setToolsNote(next: ToolsNote | null): void {
  if (
    next === note ||
    (next && note && next.count === note.count && next.attention === note.attention)
  )
    return;
  note = next;
  for (const l of listeners) l();
}

export function useToolsNote(): ToolsNote | null {
  return useSyncExternalStore(
    (l) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
    () => note,
  );
}

export function resetToolsNoteForTests(): void {
  note = null;
}
