// The daemon versions each fleet feature needs. A daemon whose build version is not a plain
// x.y.z (a development build) counts as current; a hello without a version counts as too old.

import type { DaemonInfo } from '../core/hello';
import { isMachineId } from '../core/hello';
import { compareVersions } from '../releases/versions';

export const FLEET_JOIN_MIN_VERSION = '0.534.0';
export const FLEET_NAME_MIN_VERSION = '0.550.0';
export const FLEET_EXTRA_MIN_VERSION = '0.583.0';
export const FLEET_KEEP_MIN_VERSION = '0.667.0';
export const FLEET_ASK_MIN_VERSION = '0.668.0';
export const FLEET_CAPS_MIN_VERSION = '0.669.0';
export const FLEET_CAPS_CONTENT_MIN_VERSION = '0.670.0';
export const FLEET_CAPS_BULK_MIN_VERSION = '0.671.0';
export const FLEET_HOOKS_MIN_VERSION = '0.698.0';
export const FLEET_SETTINGS_MIN_VERSION = '0.700.0';
export const FLEET_ADAPT_MIN_VERSION = '0.703.0';
export const FLEET_OUTSIDE_MIN_VERSION = '0.705.0';
export const FLEET_CODEX_MIN_VERSION = '0.729.0';
/** The first daemon that takes "devices.preauthorize" (device approvals). */
export const PREAUTH_MIN_VERSION = '0.536.0';

const RELEASE = /^\d+\.\d+\.\d+$/;

type Hello = DaemonInfo | null | undefined;

/** Whether a daemon version is at least `min`; a development build always is. */
export function versionAtLeast(version: string, min: string): boolean {
  if (!RELEASE.test(version)) return true;
  return (compareVersions(version, min) ?? -1) >= 0;
}

/** Whether the hello's daemon is at least `min`; a development build always is. */
export function daemonAtLeast(hello: Hello, min: string): boolean {
  const version = hello?.build?.version;
  return typeof version === 'string' && versionAtLeast(version, min);
}

const gate =
  (min: string) =>
  (hello: Hello): boolean =>
    daemonAtLeast(hello, min);

/** Joining a fleet also needs the hello's fleet mark and the daemon's machine id. */
export const supportsFleetJoin = (hello: Hello): boolean =>
  hello?.fleet !== undefined &&
  isMachineId(hello?.machineId) &&
  daemonAtLeast(hello, FLEET_JOIN_MIN_VERSION);
/** Naming a fleet on create also needs the hello's fleet mark. */
export const supportsFleetName = (hello: Hello): boolean =>
  hello?.fleet !== undefined && daemonAtLeast(hello, FLEET_NAME_MIN_VERSION);
export const supportsFleetExtra = gate(FLEET_EXTRA_MIN_VERSION);
export const supportsFleetKeep = gate(FLEET_KEEP_MIN_VERSION);
export const supportsFleetAsk = gate(FLEET_ASK_MIN_VERSION);
export const supportsFleetCaps = gate(FLEET_CAPS_MIN_VERSION);
export const supportsFleetCapsContent = gate(FLEET_CAPS_CONTENT_MIN_VERSION);
export const supportsFleetCapsBulk = gate(FLEET_CAPS_BULK_MIN_VERSION);
export const supportsFleetHooks = gate(FLEET_HOOKS_MIN_VERSION);
export const supportsFleetSettings = gate(FLEET_SETTINGS_MIN_VERSION);
export const supportsFleetAdapt = gate(FLEET_ADAPT_MIN_VERSION);
export const supportsFleetOutside = gate(FLEET_OUTSIDE_MIN_VERSION);
export const supportsCodexFleet = gate(FLEET_CODEX_MIN_VERSION);
