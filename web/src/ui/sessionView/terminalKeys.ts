// What a key press means inside a terminal pane. Ctrl+C is the interrupt in a
// terminal, so the copy chord copies only when there is something to copy.

export type TerminalKeyAction = 'copy' | 'paste' | 'paste-native' | 'passthrough' | 'app';

/** "mac": chords on Cmd; "other": chords on Ctrl. */
export type KeyPlatform = 'mac' | 'other';

export interface TerminalKeyEvent {
  type: string;
  /** Upper case while Shift is held. */
  key: string;
  ctrlKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  platform: KeyPlatform;
  hasSelection: boolean;
  ctrlCCopies: boolean;
}

export function platformOf(userAgent: string | null | undefined): KeyPlatform {
  return typeof userAgent === 'string' && /Mac|iPhone|iPad|iPod/.test(userAgent) ? 'mac' : 'other';
}

export function terminalKeyAction(event: TerminalKeyEvent): TerminalKeyAction {
  // The session switcher's chord: neither half of the press reaches the pty.
  if (event.key === 'Tab' && event.ctrlKey && !event.metaKey && !event.altKey) return 'app';
  // Ctrl with Alt is how compose and AltGr layouts write characters.
  if (event.type !== 'keydown' || event.altKey) return 'passthrough';
  const chord = event.platform === 'mac' ? event.metaKey : event.ctrlKey;
  const other = event.platform === 'mac' ? event.ctrlKey : event.metaKey;
  if (!chord || other) return 'passthrough';
  const key = event.key.toLowerCase();
  if (key === 'v') return event.shiftKey ? 'paste' : 'paste-native';
  if (key !== 'c') return 'passthrough';
  if (event.shiftKey) return 'copy';
  return event.hasSelection && event.ctrlCCopies ? 'copy' : 'passthrough';
}
