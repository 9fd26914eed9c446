// How a daemon's version stands against the daemon release the update feed publishes. About and
// the machine rows judge with this one rule, so the two places never disagree.

import type { DaemonInfo } from '../core/hello';
import { compareVersions, isVersion } from './versions';

export type DaemonVerdictKind =
  'current' | 'daemon-behind' | 'daemon-ahead' | 'unknown' | 'no-feed' | 'disconnected';

export interface DaemonVerdict {
  kind: DaemonVerdictKind;
  /** The sentence About shows. */
  text: string;
  /** The short word a row's status cell shows. */
  status: string;
}

/** The verdict on a daemon (its hello, or none) against the feed's daemon release (or none). */
export function daemonVerdict(
  daemon: Pick<DaemonInfo, 'build'> | null | undefined,
  latest: string | null | undefined,
): DaemonVerdict {
  if (!daemon) return { kind: 'disconnected', text: 'Not connected', status: 'not connected' };
  const version = daemon.build?.version;
  if (!isVersion(version))
    return {
      kind: 'unknown',
      text: 'Daemon version unknown, update the daemon',
      status: 'version unknown, update the daemon',
    };
  if (!isVersion(latest))
    return { kind: 'no-feed', text: `Daemon ${version}, feed not read`, status: 'feed not read' };
  const order = compareVersions(version, latest) ?? 0;
  if (order < 0)
    return {
      kind: 'daemon-behind',
      text: `Daemon ${version}, ${latest} available`,
      status: `${latest} available`,
    };
  if (order > 0)
    return {
      kind: 'daemon-ahead',
      text: `Daemon ${version}, newer than the feed`,
      status: 'newer than the feed',
    };
  return { kind: 'current', text: `Daemon ${version}, current`, status: 'current' };
}

/** A remembered bare version shaped as a hello, so the same verdict judges it. */
export function daemonInfoForVersion(version: string | null | undefined): DaemonInfo {
  return { name: '', protocol: 0, build: version ? { version } : null };
}
