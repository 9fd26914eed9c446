// Fleet tools in the real shell: two named fleet members behind their own mutual-TLS fronts, a
// local daemon for the shell, and Settings > Machines opened on "Agent tools for the fleet".
import type { DevDaemonProcess } from './devDaemon';
import { namedMembers, type Member } from './fleetMembers';
import type { ShellSession } from './shellDriver';
import type { PairedDaemon, ShellRig } from './shellRig';
import { openMachines } from './settingsMachines';

export interface FleetPair {
  local: DevDaemonProcess;
  a: DevDaemonProcess;
  b: DevDaemonProcess;
  fronts: [PairedDaemon, PairedDaemon];
}

export interface PairOptions {
  /** The local daemon's machine id; the development daemon's own when left out. */
  localId?: string;
  /** The two members' names, A and B when left out. */
  names?: readonly [string, string];
}

/** A local daemon and two members, each paired and named in its tree. */
export async function namedPair(rig: ShellRig, ids: { a: string; b: string }, buildVersion: string, options: PairOptions = {}): Promise<FleetPair> {
  const [nameA, nameB] = options.names ?? ['A', 'B'];
  const local = await rig.daemon(options.localId ? { machineId: options.localId, buildVersion } : { buildVersion });
  const members = await namedMembers(
    rig,
    [
      { machineId: ids.a, name: nameA },
      { machineId: ids.b, name: nameB },
    ],
    buildVersion,
  );
  const [a, b] = members as [Member, Member];
  return { local, a: a.daemon, b: b.daemon, fronts: [a.front, b.front] };
}

/** Opens Settings > Machines and waits for the fleet tools section. */
export const openFleetTools = (shell: ShellSession) => openMachines(shell, '.fleet-tools', 'the fleet tools section');

/** Opens Settings > Machines and waits for the machines list. */
export { openMachines, openSettingsMachines as openMachinesList } from './settingsMachines';

/** The section's text now. */
export const fleetToolsText = (shell: ShellSession) =>
  shell.execute<string | null>(`return document.querySelector('.fleet-tools')?.textContent ?? null;`);
