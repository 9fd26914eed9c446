// The Providers page's ties to the shell: the CLI versions this device saw, noted on every tree
// update of a connected machine, and what the page runs in a machine's terminals.

import { useEffect, useMemo } from 'react';
import type { MachineConnection } from '../machines/pool';
import type { Machine } from '../machines/records';
import { noteCliVersions } from '../settings/cliVersions';
import type { ProviderActions } from './AppSettings';

/** Notes each connected machine's CLI versions whenever its tree changes. */
export function useNoteCliVersions(
  connections: Readonly<Record<string, MachineConnection>>,
  machines: readonly Machine[],
): void {
  useEffect(() => {
    const now = Date.now();
    for (const machine of machines) {
      const entry = Object.hasOwn(connections, machine.id) ? connections[machine.id] : undefined;
      if (entry?.conn === 'connected') noteCliVersions(entry.state, machine.name, now);
    }
  }, [connections, machines]);
}

export function useProviderActions(
  runInstaller:
    ((id: string, vendor: string, argv: readonly string[]) => Promise<unknown>) | undefined,
  signIn: (target: { machineId: string; vendor?: string }) => Promise<void>,
): ProviderActions {
  return useMemo(
    () => ({
      runInstaller: (id, vendor, argv) =>
        runInstaller !== undefined
          ? runInstaller(id, vendor, argv)
          : Promise.reject(new Error('No terminal can run the installer here.')),
      signIn: (id, vendor) => signIn({ machineId: id, vendor }),
    }),
    [runInstaller, signIn],
  );
}
