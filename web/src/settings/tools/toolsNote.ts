// What the Tools page last read, published for the settings navigation's note beside "Tools": the
// number of plugins listed and whether one needs attention. Memory only.

import { useSyncExternalStore } from 'react';
import { pluginDotState, type ToolAcrossRow } from './toolsWords';

export interface ToolsNote {
  count: number;
  attention: boolean;
  /** The note's words: a troubled plugin's summary, else the count; none for an empty list. */
  text?: string;
}

/**
 * The note's words from the page's rows, one plugin per row (a live, on, troubled cell's
 * plugin, else the first that has it): the summary of the first plugin that is enabled, not
 * ready and has a summary; else "1 plugin" or "<n> plugins"; undefined for no plugins.
 */
export function toolsNoteText(rows: readonly ToolAcrossRow[]): string | undefined {
  if (rows.length === 0) return undefined;
  const plugins = rows.flatMap((row) => {
    const troubled = row.cells.find(
      (c) =>
        c.reach === 'live' &&
        c.state === 'on' &&
        c.plugin !== undefined &&
        pluginDotState(c.plugin) === 'attention',
    );
    const plugin = troubled?.plugin ?? row.cells.find((c) => c.plugin !== undefined)?.plugin;
    return plugin === undefined ? [] : [plugin];
  });
  const told = plugins.find(
    (p) => p.enabled && p.status.state !== 'ready' && p.summary.trim() !== '',
  );
  if (told !== undefined) return told.summary;
  return rows.length === 1 ? '1 plugin' : `${rows.length} plugins`;
}

let note: ToolsNote | null = null;
const listeners = new Set<() => void>();

export function setToolsNote(next: ToolsNote | null): void {
  if (
    next === note ||
    (next &&
      note &&
      next.count === note.count &&
      next.attention === note.attention &&
      next.text === note.text)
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
