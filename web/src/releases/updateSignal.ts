// The one update signal the footer, the settings navigation and the limits block show: the
// client's own release when it is behind, else the daemon release the feed has moved on to.

import type { DaemonInfo } from '../core/hello';
import { daemonInfoForVersion, daemonVerdict } from './daemonVerdict';
import { updateAvailable, type TarvoUpdate } from './tarvoUpdate';

export interface UpdateSignal {
  version: string;
  sides: ('client' | 'daemon')[];
  /** The machines whose daemon is behind; none named says "daemon" alone. */
  machines?: string[];
}

export interface KnownDaemon {
  machineName: string;
  daemonVersion: string | null;
}

/** "a", "a and b", "a, b and c". */
export function joinNames(names: readonly string[]): string {
  if (names.length <= 1) return names[0] ?? '';
  return `${names.slice(0, -1).join(', ')} and ${names[names.length - 1] ?? ''}`;
}

export function updateSignal(
  update: Pick<TarvoUpdate, 'installed' | 'sections' | 'latest' | 'daemonLatest'>,
  daemon: Pick<DaemonInfo, 'build'> | null,
  known: readonly KnownDaemon[],
): UpdateSignal | null {
  const client = updateAvailable(update.installed, update.sections);
  const behind = (info: Pick<DaemonInfo, 'build'> | null) =>
    daemonVerdict(info, update.daemonLatest).kind === 'daemon-behind';
  const machines = known
    .filter((k) => behind(daemonInfoForVersion(k.daemonVersion)))
    .map((k) => k.machineName);
  const daemonSide = behind(daemon) || machines.length > 0;
  const version = client ? update.latest : daemonSide ? update.daemonLatest : null;
  if (version === null) return null;
  const sides: UpdateSignal['sides'] = [];
  if (client) sides.push('client');
  if (daemonSide) sides.push('daemon');
  return { version, sides, machines };
}

export function updateSignalLabel(signal: UpdateSignal): string {
  const machines = (signal.machines ?? []).filter((name) => name !== '');
  const daemonPart = machines.length > 0 ? `daemon on ${joinNames(machines)}` : 'daemon';
  const client = signal.sides.includes('client');
  const daemon = signal.sides.includes('daemon');
  const which = client && daemon ? `client and ${daemonPart}` : daemon ? daemonPart : 'client';
  return `Update to ${signal.version} (${which})`;
}
