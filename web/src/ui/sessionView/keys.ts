// The phone's extra keys for a terminal pane, and the sticky Ctrl they apply to the next
// single character typed.

export interface ExtraKey {
  id: string;
  label: string;
  /** What the key writes into the pane's stream; none for the Ctrl modifier. */
  sequence: string | null;
}

const ESC = '\u001b';

export const EXTRA_KEYS: readonly ExtraKey[] = Object.freeze([
  { id: 'esc', label: 'ESC', sequence: ESC },
  { id: 'tab', label: 'TAB', sequence: '\t' },
  { id: 'ctrl', label: 'Ctrl', sequence: null },
  { id: '/', label: 'Slash', sequence: '/' },
  { id: '-', label: 'Dash', sequence: '-' },
  { id: '|', label: 'Pipe', sequence: '|' },
  { id: '↑', label: 'Up', sequence: `${ESC}[A` },
  { id: '↓', label: 'Down', sequence: `${ESC}[B` },
  { id: '←', label: 'Left', sequence: `${ESC}[D` },
  { id: '→', label: 'Right', sequence: `${ESC}[C` },
]);

const CONTROLLED = /^[A-Za-z@[\\\]^_]$/;

/**
 * What a single character becomes with Ctrl held: DEL for "?", the control code for a letter and
 * "@", "[", "\", "]", "^", "_"; anything else (a multi-character sequence too) unchanged.
 */
export function ctrlSequence(data: string): string {
  if (data === '?') return '\u007f';
  if (!CONTROLLED.test(data)) return data;
  return String.fromCharCode(data.toUpperCase().charCodeAt(0) - 0x40);
}
