// The install offer the first run, the Add connection sheet and the machine cards share: one api
// over the registry and, while every local daemon already answers, why none is offered.

import { useMemo } from 'react';
import type { MachinesApi } from '../hooks/useMachines';
import { installBlockedReason, type InstallOffer } from '../machines/installDaemon';
import type { MachineConnState } from '../machines/records';
import { isWindowsDesktopClient } from '../machines/registry';
import { isNativeShell } from '../machines/transport';

export function useInstallOffer(
  api: Pick<MachinesApi, 'daemonInstall' | 'machines' | 'hiddenLocals'>,
  states: Readonly<Record<string, MachineConnState>>,
): InstallOffer {
  const { daemonInstall, machines, hiddenLocals } = api;
  const blockedReason = installBlockedReason(
    machines,
    hiddenLocals,
    states,
    isWindowsDesktopClient(isNativeShell()),
  );
  return useMemo(() => ({ api: daemonInstall, blockedReason }), [daemonInstall, blockedReason]);
}
