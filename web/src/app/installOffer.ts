// The install offer the first run and the Add connection sheet share: one api over the registry
// and, while every local daemon already answers, why none is offered. None on a phone, which
// runs no daemon of its own.

import { useMemo } from 'react';
import { capabilities } from '../core/platform';
import type { MachinesApi } from '../hooks/useMachines';
import { installBlockedReason, type InstallOffer } from '../machines/installDaemon';
import type { MachineConnState } from '../machines/records';
import { isWindowsDesktopClient } from '../machines/registry';
import { isNativeShell } from '../machines/transport';

export function useInstallOffer(
  api: Pick<MachinesApi, 'daemonInstall' | 'machines' | 'hiddenLocals'>,
  states: Readonly<Record<string, MachineConnState>>,
): InstallOffer | null {
  const { daemonInstall, machines, hiddenLocals } = api;
  const blockedReason = installBlockedReason(
    machines,
    hiddenLocals,
    states,
    isWindowsDesktopClient(isNativeShell()),
  );
  return useMemo(
    () => (capabilities().localDaemon ? { api: daemonInstall, blockedReason } : null),
    [daemonInstall, blockedReason],
  );
}
