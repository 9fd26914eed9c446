// What About draws, fitted from the shell: the active machine's hello and record, the client's
// update and installer, and the daemon's own update over the active machine's control connection.

import { useMemo } from 'react';
import type { AboutMachine, DaemonUpdateApi } from '../about/aboutLines';
import type { MachineConnection } from '../machines/pool';
import type { Installer } from '../releases/installer';
import type { TarvoUpdate } from '../releases/tarvoUpdate';
import type { AboutPanelProps } from '../ui/settings/AboutPanel';

export interface AboutInputs {
  update: TarvoUpdate;
  installer: Installer;
  connections: Readonly<Record<string, MachineConnection>>;
  machines: readonly (AboutMachine & { id: string })[];
  activeId: string;
  /** Starts "daemon.update" on the active machine; absent without a control connection. */
  updateDaemon?: (options?: { opId?: string }) => Promise<unknown>;
}

export function useAboutInput(input: AboutInputs): AboutPanelProps {
  const { update, installer, connections, machines, activeId, updateDaemon } = input;
  const entry = Object.hasOwn(connections, activeId) ? connections[activeId] : undefined;
  const connected = entry?.conn === 'connected';
  const daemon = connected ? (entry.daemon ?? null) : null;
  const progress = entry?.daemonUpdate ?? null;
  const record = machines.find((m) => m.id === activeId) ?? null;
  const machine = useMemo<AboutMachine | null>(
    () => (record === null ? null : { name: record.name, host: record.host, port: record.port }),
    [record],
  );
  const daemonUpdate = useMemo<DaemonUpdateApi | undefined>(
    () =>
      connected && updateDaemon !== undefined
        ? {
            progress,
            // A refusal reaches the person through the connection's last error.
            start: (options) => void updateDaemon(options).catch(() => undefined),
          }
        : undefined,
    [connected, updateDaemon, progress],
  );
  return { daemon, machine, update, installer, daemonUpdate };
}
