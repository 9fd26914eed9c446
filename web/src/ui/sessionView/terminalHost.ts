// What the terminal panes of a view take from their host: the stream sockets,
// the terminal preferences, this device's right to type (the "terminal"
// scope) and the clipboard. The application's composition root provides it;
// each value is read live, so a change never rebuilds a terminal.

import { createContext, useContext } from 'react';
import type { PaneStreamDeps } from './paneLink';
import type { ClipboardAccess, TerminalControllerOptions } from './terminalController';

export interface TerminalHost {
  /** Null until the application's socket factory is wired: panes then stay "connecting". */
  streams: PaneStreamDeps | null;
  /** The terminal panes' output streams, when they read on other sockets than `streams`. */
  outputStreams?: PaneStreamDeps | null;
  copyOnSelect: boolean;
  ctrlCCopies: boolean;
  /** Writes the `copyOnSelect` preference (the one the settings switch writes). */
  setCopyOnSelect: (on: boolean) => void;
  /** False without the "terminal" scope. */
  mayType: boolean;
  clipboard?: ClipboardAccess;
  /** The output pacer's marks, when a host needs others than the pane's own. */
  pacing?: TerminalControllerOptions['pacing'];
}

export const DEFAULT_TERMINAL_HOST: TerminalHost = {
  streams: null,
  copyOnSelect: false,
  ctrlCCopies: true,
  setCopyOnSelect: () => {},
  mayType: true,
};

export const TerminalHostContext = createContext<TerminalHost>(DEFAULT_TERMINAL_HOST);

export function useTerminalHost(): TerminalHost {
  return useContext(TerminalHostContext);
}
