// The Providers page's ties to the shell: the CLI versions this device saw, noted on every tree
// update of a connected machine, and what the page runs in a machine's terminals.

import { useEffect, useMemo, useRef } from 'react';
import type { MachineConnection } from '../machines/pool';
import type { Machine } from '../machines/records';
import { noteCliVersions } from '../settings/cliVersions';
import type { RunInTerminalOptions } from '../agent/start/useSessionCreation';
import type { ProviderActions } from './AppSettings';

/**
 * Notes each connected machine's CLI versions whenever its tree changes. Only the machines whose
 * tree (or name) changed since the last pass are noted: a frame of one machine neither walks the
 * others' trees nor hands the record back and forth between machines that run the same version.
 */
export function useNoteCliVersions(
  connections: Readonly<Record<string, MachineConnection>>,
  machines: readonly Machine[],
): void {
  const noted = useRef(new Map<string, { state: MachineConnection['state']; name: string }>());
  useEffect(() => {
    const now = Date.now();
    const seen = noted.current;
    for (const machine of machines) {
      const entry = Object.hasOwn(connections, machine.id) ? connections[machine.id] : undefined;
      if (entry?.conn !== 'connected') {
        seen.delete(machine.id);
        continue;
      }
      const was = seen.get(machine.id);
      if (was?.state === entry.state && was.name === machine.name) continue;
      seen.set(machine.id, { state: entry.state, name: machine.name });
      noteCliVersions(entry.state, machine.name, now);
    }
  }, [connections, machines]);
}

interface Shown {
  view: string;
  section: string;
  /** Counts the times Settings was opened. */
  opening: number;
}

/**
 * Install runs the CLI's installer in a new terminal named "install <vendor>" and, once that
 * terminal exists, closes Settings, but only while the same section of the same opening is still
 * on screen. Sign in opens its dialog over Settings.
 */
export function useProviderActions(
  runInTerminal: (
    machineId: string,
    argv: readonly string[],
    options?: RunInTerminalOptions,
  ) => Promise<string>,
  signIn: (target: { machineId: string; vendor?: string }) => Promise<void>,
  nav: { view: string; settingsSection: string; closeSettings: () => void },
): ProviderActions {
  const shown = useRef<Shown>({ view: nav.view, section: nav.settingsSection, opening: 0 });
  const { view, settingsSection, closeSettings } = nav;
  useEffect(() => {
    const before = shown.current;
    const opened = view === 'settings' && before.view !== 'settings';
    shown.current = {
      view,
      section: settingsSection,
      opening: before.opening + (opened ? 1 : 0),
    };
  }, [view, settingsSection]);
  return useMemo(
    () => ({
      runInstaller: async (id, vendor, argv) => {
        const at = shown.current;
        await runInTerminal(id, argv, { name: `install ${vendor}` });
        const now = shown.current;
        if (now.view === 'settings' && now.section === at.section && now.opening === at.opening)
          closeSettings();
      },
      signIn: (id, vendor) => signIn({ machineId: id, vendor }),
    }),
    [runInTerminal, signIn, closeSettings],
  );
}
