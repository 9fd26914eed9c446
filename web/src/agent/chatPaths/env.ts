// Where a pane's paths link: in the desktop application only for a session on this computer's
// own daemons (the opener runs here, and a remote daemon's path is no file of this computer), in
// the phone application every session's paths as "Copy path" alone, in a plain browser nowhere.

import { capabilities } from '../../core/platform';
import type { ControlRequester } from '../../core/types/connection';
import { LOCAL_MACHINE_ID, LOCAL_WINDOWS_MACHINE_ID } from '../../machines/localIds';
import type { MachineTransport } from '../../machines/transport';
import { isDrivePath, wslPath, type PathFlavor } from './paths';
import { createChatPathStats, type ChatPathStats } from './stats';

export const NO_HOST_OPENER = "This client cannot open a path of a daemon's computer";

export interface ChatPathEnv {
  request: ControlRequester;
  /** The session folder relative paths resolve against, when known. */
  base: string | null;
  flavor: PathFlavor;
  stats: ChatPathStats;
  /** Maps a path the daemon resolved to the path this computer opens. */
  localize: (path: string) => string;
  invoke: (command: string, args: Record<string, unknown>) => Promise<unknown>;
  /** Whether a file manager can be reached; without one a path only copies. */
  openHostPath: boolean;
}

export interface ChatPathEnvOptions {
  /** The platform's capability; the table's answer unless given. */
  openHostPath?: boolean;
  stats?: ChatPathStats;
}

export function chatPathEnv(
  machineId: string | null,
  transport: MachineTransport | null,
  windowsDesktop: boolean,
  wslDistribution: string | null,
  request: ControlRequester | null | undefined,
  base: string | null,
  options: ChatPathEnvOptions = {},
): ChatPathEnv | null {
  if (transport === null || request == null || machineId === null) return null;
  const stats = options.stats ?? createChatPathStats(request, base);
  const invoke = (command: string, args: Record<string, unknown>) =>
    transport.invoke(command, args);
  if (!(options.openHostPath ?? capabilities().openHostPath)) {
    const windows = base !== null && (isDrivePath(base) || base.startsWith('\\'));
    return {
      request,
      base,
      flavor: windows ? 'windows' : 'posix',
      stats,
      localize: (path) => path,
      invoke: () => Promise.reject(NO_HOST_OPENER),
      openHostPath: false,
    };
  }
  if (machineId === LOCAL_WINDOWS_MACHINE_ID)
    return {
      request,
      base,
      flavor: 'windows',
      stats,
      localize: (p) => p,
      invoke,
      openHostPath: true,
    };
  if (machineId !== LOCAL_MACHINE_ID) return null;
  if (!windowsDesktop)
    return {
      request,
      base,
      flavor: 'posix',
      stats,
      localize: (p) => p,
      invoke,
      openHostPath: true,
    };
  // The WSL daemon of the Windows desktop client: its paths open through the WSL share.
  if (wslDistribution === null) return null;
  return {
    request,
    base,
    flavor: 'posix',
    stats,
    localize: (path) => wslPath(wslDistribution, path),
    invoke,
    openHostPath: true,
  };
}
