// The terminal the silent-CLI hint offers: the session's CLI started by itself in a terminal of
// the session's workspace, where the person finishes whatever it asks before it answers (a first
// run's trust question, a login it wants). The runner is the app's own, handed down by the shell.

import { createContext } from 'react';
import type { Catalog } from './catalog';
import { resolvedCli } from './claudeSignIn';
import type { RunInTerminalOptions } from './start/useSessionCreation';

export type RunInTerminal = (
  machineId: string,
  argv: readonly string[],
  options?: RunInTerminalOptions,
) => Promise<string>;

/** The app's terminal runner; none outside the shell's session view. */
export const RunInTerminalContext = createContext<RunInTerminal | null>(null);

/**
 * The command line of the set-up terminal: the machine's resolved command for the vendor (read
 * only from the catalog's own entry), else the vendor's name; none for another vendor.
 */
export function setupArgv(catalog: Catalog | null | undefined, vendor: string): string[] | null {
  if (vendor !== 'claude' && vendor !== 'codex') return null;
  return [resolvedCli(catalog, vendor) ?? vendor];
}

/** The set-up terminal's name in the workspace. */
export const setupTabName = (vendor: string) => `${vendor} setup`;
