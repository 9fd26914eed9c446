// Fleet members of a real-shell test: a development daemon per member, named in its own tree as
// the fleet shows it and paired with this device behind its own mutual-TLS front.
import type { DevDaemonProcess } from './devDaemon';
import type { PairedDaemon, ShellRig } from './shellRig';

export interface Member {
  daemon: DevDaemonProcess;
  front: PairedDaemon;
}

export async function namedMembers(
  rig: ShellRig,
  members: readonly { machineId: string; name: string }[],
  buildVersion: string,
): Promise<Member[]> {
  const out: Member[] = [];
  for (const { machineId, name } of members) {
    const daemon = await rig.daemon({ machineId, buildVersion });
    const front = await rig.paired(daemon, name);
    const tree = (await daemon.get('tree')) as { machine?: Record<string, unknown> };
    await daemon.post('state', { ...tree, machine: { ...tree.machine, name } });
    out.push({ daemon, front });
  }
  return out;
}
