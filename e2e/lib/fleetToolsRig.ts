// Fleet tools in the real shell: two named fleet members behind their own mutual-TLS fronts, a
// local daemon for the shell, and Settings > Machines opened on "Agent tools for the fleet".
import type { DevDaemonProcess } from './devDaemon';
import type { ShellSession } from './shellDriver';
import type { PairedDaemon, ShellRig } from './shellRig';
import { until } from './waits';

export interface FleetPair {
  local: DevDaemonProcess;
  a: DevDaemonProcess;
  b: DevDaemonProcess;
  fronts: PairedDaemon[];
}

/** A local daemon and members A and B, each paired and named in its tree. */
export async function namedPair(rig: ShellRig, ids: { a: string; b: string }, buildVersion: string): Promise<FleetPair> {
  const local = await rig.daemon({ buildVersion });
  const a = await rig.daemon({ machineId: ids.a, buildVersion });
  const b = await rig.daemon({ machineId: ids.b, buildVersion });
  const fronts = [await rig.paired(a, 'A'), await rig.paired(b, 'B')];
  for (const [d, name] of [
    [a, 'A'],
    [b, 'B'],
  ] as const) {
    const tree = (await d.get('tree')) as { machine?: Record<string, unknown> };
    await d.post('state', { ...tree, machine: { ...tree.machine, name } });
  }
  return { local, a, b, fronts };
}

/** Opens Settings > Machines and waits for the fleet tools section. */
export function openFleetTools(shell: ShellSession): Promise<unknown> {
  return until(
    () =>
      shell.execute<boolean>(
        `if (!document.querySelector('.settings-screen')) document.querySelector('[data-rail="settings"]')?.click();
         const row = [...document.querySelectorAll('.settings-nav-row')].find((b) => b.textContent.startsWith('Machines'));
         row?.click(); return !!document.querySelector('.fleet-tools');`,
      ),
    undefined,
    'the fleet tools section',
  );
}

/** The section's text now. */
export const fleetToolsText = (shell: ShellSession) =>
  shell.execute<string | null>(`return document.querySelector('.fleet-tools')?.textContent ?? null;`);
