// The window-wide shortcuts: developer tools, the command palette and the settings screen. One
// keydown listener on the window in the capture phase: a terminal pane stops the keys it
// handles, so a bubbling listener would never hear them.

import { useEffect, useRef, useState } from 'react';
import { canOpenDeveloperTools, toggleDeveloperTools } from '../../platform/devtools';
import { keybinding, matchesChord } from '../../core/keybindings';

export interface AppShortcutsOptions {
  /** Opens or closes the settings screen; without it the settings chord is left to others. */
  onToggleSettings?: () => void;
  /** Whether a command palette is mounted to open; without one its chord is left to others. */
  palette?: boolean;
}

export interface AppShortcuts {
  paletteOpen: boolean;
  setPaletteOpen: (open: boolean) => void;
}

export function useAppShortcuts({
  onToggleSettings,
  palette = false,
}: AppShortcutsOptions = {}): AppShortcuts {
  const [paletteOpen, setPaletteOpen] = useState(false);
  // Read at the press, so the listener is added once and never misses a change of handler.
  const latest = useRef({ onToggleSettings, palette });
  useEffect(() => {
    latest.current = { onToggleSettings, palette };
  });

  useEffect(() => {
    // Asked here so an unknown id throws at set-up, not at the first press.
    const f12 = keybinding('developer-tools-f12').keys;
    const inspect = keybinding('developer-tools-inspect').keys;
    const paletteChord = keybinding('command-palette').keys;
    const settingsChord = keybinding('settings').keys;
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.defaultPrevented) return;
      if ((matchesChord(event, f12) || matchesChord(event, inspect)) && canOpenDeveloperTools()) {
        event.preventDefault();
        event.stopImmediatePropagation();
        // Held down, the key repeats: one press toggles once.
        if (!event.repeat) void toggleDeveloperTools();
        return;
      }
      const { onToggleSettings: toggleSettings, palette: hasPalette } = latest.current;
      if (hasPalette && matchesChord(event, paletteChord)) {
        event.preventDefault();
        setPaletteOpen(true);
        return;
      }
      if (toggleSettings !== undefined && matchesChord(event, settingsChord)) {
        event.preventDefault();
        if (!event.repeat) toggleSettings();
      }
    };
    window.addEventListener('keydown', onKeyDown, true);
    return () => window.removeEventListener('keydown', onKeyDown, true);
  }, []);

  return { paletteOpen, setPaletteOpen };
}
