// Mounting a Windows drive inside a WSL distribution through the desktop application, which runs
// the drvfs mount as root there. Offered only where the distribution is certain and the folder is
// the one mount point the native command accepts.

import { readLocalDaemonTargets } from './records';
import { hasLocalDaemonPlatform, isWindowsDesktopClient, mountDistro } from './registry';
import { detectTransport, type MachineTransport } from './transport';

export interface DriveMountRequest {
  distro: string;
  /** One capital letter. */
  letter: string;
  mountPoint: string;
  uid: number;
  gid: number;
}

export interface DriveMounter {
  /** The distribution the machine's daemon runs in, or null when that is not certain. */
  distroFor(machineId: string): Promise<string | null>;
  mount(request: DriveMountRequest): Promise<void>;
}

/** Only "/mnt/" and the drive's letter in lower case, which is all the root mount will take. */
export function mountButtonPoint(mountPoint: string, letter: string): boolean {
  return /^[A-Z]$/.test(letter) && mountPoint === `/mnt/${letter.toLowerCase()}`;
}

export function createDriveMounter(
  transport: Pick<MachineTransport, 'invoke'> | null,
  windowsDesktop: boolean,
): DriveMounter | null {
  if (transport === null || !windowsDesktop || !hasLocalDaemonPlatform()) return null;
  return {
    async distroFor(machineId) {
      const targets = readLocalDaemonTargets(await transport.invoke('local_daemon_targets'));
      return mountDistro(machineId, targets, windowsDesktop);
    },
    async mount({ distro, letter, mountPoint, uid, gid }) {
      await transport.invoke('wsl_mount_drive', { distro, letter, mountPoint, uid, gid });
    },
  };
}

let shared: { mounter: DriveMounter | null } | null = null;

/** The application's one mounter, made on first use. */
export function defaultDriveMounter(): DriveMounter | null {
  if (shared === null) {
    const transport = detectTransport();
    shared = { mounter: createDriveMounter(transport, isWindowsDesktopClient(transport !== null)) };
  }
  return shared.mounter;
}
