// What this computer's shell offers the chat paths: its command channel, whether it is the
// Windows desktop client, and there the WSL distribution the local daemon runs in (asked of the
// shell once per window).

import { useEffect, useState } from 'react';
import { isWindowsDesktopClient, mountDistro } from '../../machines/registry';
import { LOCAL_MACHINE_ID } from '../../machines/localIds';
import { readLocalDaemonTargets } from '../../machines/records';
import { detectTransport, type MachineTransport } from '../../machines/transport';

export interface LocalDaemonHost {
  transport: MachineTransport | null;
  windowsDesktop: boolean;
  /** Known only on the Windows desktop client, once the shell answered. */
  wslDistribution: string | null;
}

let distribution: Promise<string | null> | null = null;

function askDistribution(transport: MachineTransport): Promise<string | null> {
  distribution ??= transport.invoke('local_daemon_targets').then(
    (answer) => mountDistro(LOCAL_MACHINE_ID, readLocalDaemonTargets(answer), true),
    () => null,
  );
  return distribution;
}

export function useLocalDaemonHost(): LocalDaemonHost {
  const [host, setHost] = useState<LocalDaemonHost>(() => {
    const transport = detectTransport();
    return {
      transport,
      windowsDesktop: isWindowsDesktopClient(transport !== null),
      wslDistribution: null,
    };
  });
  useEffect(() => {
    if (!host.windowsDesktop || host.transport === null || host.wslDistribution !== null)
      return undefined;
    let live = true;
    void askDistribution(host.transport).then((found) => {
      if (live && found !== null) setHost((h) => ({ ...h, wslDistribution: found }));
    });
    return () => {
      live = false;
    };
  }, [host]);
  return host;
}
