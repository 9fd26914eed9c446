// The words of About's fact and update rows: what this client, its daemon and their protocol
// are, each a pure function of what the page knows.

import type { DaemonInfo } from '../core/hello';
import { PROTOCOL_VERSIONS } from '../core/hello';
import type { DaemonUpdateFrame } from '../core/trust';
import type { TarvoUpdate } from '../releases/tarvoUpdate';
import { updateAvailable } from '../releases/tarvoUpdate';

export const DAEMON_UPDATE_REASON = 'Connect to the daemon to update it from here';

export interface AboutMachine {
  name: string;
  host: string;
  port: number;
}

export function daemonLine(daemon: DaemonInfo | null): string {
  if (daemon === null) return 'Not connected';
  const build = daemon.build;
  if (build === null) return daemon.name !== '' ? daemon.name : 'unknown';
  const parts = [build.version];
  if (build.revision !== undefined && build.revision !== '') parts.push(build.revision);
  if (build.modified === true) parts.push('modified');
  return parts.join(' ');
}

export function machineLine(machine: AboutMachine | null): string {
  return machine === null ? 'No machine' : `${machine.name} (${machine.host}:${machine.port})`;
}

/** The name the daemon row is labelled with: "this computer" for an unnamed machine. */
export function daemonOwnerName(machine: AboutMachine | null): string | null {
  if (machine === null) return null;
  return machine.name.trim() === '' ? 'this computer' : machine.name;
}

export function daemonRowLabel(machine: AboutMachine | null): string {
  const owner = daemonOwnerName(machine);
  return owner === null ? 'Daemon' : `Daemon on ${owner}`;
}

export function protocolLine(daemon: DaemonInfo | null): string {
  if (daemon === null || !Number.isSafeInteger(daemon.protocol) || daemon.protocol <= 0)
    return 'none';
  return `${daemon.protocol} (client supports ${PROTOCOL_VERSIONS.join(', ')})`;
}

/** The client row's status; empty before the first read. */
export function clientUpdateLine(
  update: Pick<
    TarvoUpdate,
    'checking' | 'checkedAt' | 'feedReachable' | 'installed' | 'sections' | 'latest'
  >,
): string {
  if (update.checking) return 'Checking';
  if (update.checkedAt === null) return '';
  if (update.feedReachable === false) return 'Could not reach the update feed';
  if (updateAvailable(update.installed, update.sections) && update.latest !== null)
    return `${update.latest} available`;
  return 'Up to date';
}

/** A daemon update runs: a frame exists and has not failed. */
export function daemonUpdateBusy(progress: DaemonUpdateFrame | null | undefined): boolean {
  return progress !== null && progress !== undefined && progress.phase !== 'failed';
}

/** "3", or "3, 2 from an earlier run" when some came back from an earlier run. */
export function errorLogCount(entries: readonly unknown[]): string {
  const earlier = entries.filter(
    (e) => typeof e === 'object' && e !== null && (e as { earlier?: unknown }).earlier === true,
  ).length;
  return earlier > 0 ? `${entries.length}, ${earlier} from an earlier run` : `${entries.length}`;
}

/** The daemon's own update as About starts it: its live frame and the start. */
export interface DaemonUpdateApi {
  progress: DaemonUpdateFrame | null;
  start: (options?: { opId?: string }) => void;
}

export type DaemonUpdateTarget =
  { kind: 'single'; name: string; installed: string | null } | { kind: 'several'; names: string[] };

export interface DaemonUpdateChoice {
  pauseFirst: boolean;
}

/** Blank names dropped; none is "that machine"; "a", "a and b", "a, b and c". */
export function namesPhrase(names: readonly string[]): string {
  const kept = names.map((n) => n.trim()).filter((n) => n !== '');
  if (kept.length === 0) return 'that machine';
  if (kept.length === 1) return kept[0] ?? '';
  return `${kept.slice(0, -1).join(', ')} and ${kept[kept.length - 1] ?? ''}`;
}
