// The first frame of every control connection, and what the daemon's answer says about it. Kept
// apart from the control client because version checks open throwaway connections that speak it.

import { cutText } from './bounded';
import { WEB_BUILD_VERSION } from './protocol';
import { asObject, isNonEmptyString } from './shape';

export const PROTOCOL_VERSIONS: readonly number[] = Object.freeze([2, 1]);
export const CLIENT_NAME = `tarvo-client/${WEB_BUILD_VERSION}`;
export const CLIENT_FEATURES: readonly string[] = Object.freeze(['plugin_panes', 'artifacts']);

export interface HelloFrame {
  id: number;
  type: 'hello';
  protocols: number[];
  client: string;
  features: string[];
}

export function helloFrame(id: number): HelloFrame {
  return {
    id,
    type: 'hello',
    protocols: [...PROTOCOL_VERSIONS],
    client: CLIENT_NAME,
    features: [...CLIENT_FEATURES],
  };
}

export interface DaemonBuild {
  version: string;
  revision?: string;
  modified?: true;
}

export interface FleetMark {
  id: string;
  rev: number;
  digest: string;
}

export interface DaemonInfo {
  name: string;
  protocol: number;
  build: DaemonBuild | null;
  machineName?: string;
  machineNameIsDefault?: true;
  scopes?: string[];
  features?: string[];
  crossMachineAgents?: false;
  machineId?: string;
  connectionId?: string;
  fleet?: FleetMark | null;
}

// Bounds on what the hello may hand the page, many times over what a daemon sends: names and
// versions are cut (with an ellipsis) to what a row can show, and of the scope and feature lists
// only the first entries of at most `MAX_HELLO_WORD_CHARS` are kept.
export const MAX_HELLO_NAME_CHARS = 256;
export const MAX_HELLO_LIST = 256;
export const MAX_HELLO_WORD_CHARS = 128;
/** A fleet mark's digest (a SHA-256 in hex is 64); a longer one is no mark. */
export const MAX_DIGEST_CHARS = 256;

const MACHINE_ID = /^m_[0-9a-f]{32}$/;
const CONNECTION_ID = /^[0-9a-f]{12}$/;
const FLEET_ID = /^f_[0-9a-f]{32}$/;

export function isMachineId(value: unknown): value is string {
  return typeof value === 'string' && MACHINE_ID.test(value);
}

export function isConnectionId(value: unknown): value is string {
  return typeof value === 'string' && CONNECTION_ID.test(value);
}

function nonEmptyStrings(value: unknown): string[] | undefined {
  if (!Array.isArray(value)) return undefined;
  const out: string[] = [];
  for (const item of value) {
    if (out.length === MAX_HELLO_LIST) break;
    if (isNonEmptyString(item) && item.length <= MAX_HELLO_WORD_CHARS) out.push(item);
  }
  return out.length > 0 ? out : undefined;
}

const shortText = (text: string) => cutText(text, MAX_HELLO_NAME_CHARS);

function readBuild(value: unknown): DaemonBuild | null {
  const build = asObject(value);
  if (build === null || typeof build.version !== 'string') return null;
  const out: DaemonBuild = { version: shortText(build.version) };
  if (isNonEmptyString(build.revision)) out.revision = shortText(build.revision);
  if (build.modified === true) out.modified = true;
  return out;
}

export function readFleetMark(value: unknown): FleetMark | null {
  const fleet = asObject(value);
  if (fleet === null) return null;
  const { id, rev, digest } = fleet;
  if (
    typeof id !== 'string' ||
    !FLEET_ID.test(id) ||
    typeof rev !== 'number' ||
    typeof digest !== 'string' ||
    digest.length > MAX_DIGEST_CHARS
  )
    return null;
  return { id, rev, digest };
}

/** The hello result read field by field; null when it carries no numeric `protocol`. */
export function parseHello(result: unknown): DaemonInfo | null {
  const hello = asObject(result);
  if (hello === null || typeof hello.protocol !== 'number') return null;
  const info: DaemonInfo = {
    name: typeof hello.daemon === 'string' ? shortText(hello.daemon) : '',
    protocol: hello.protocol,
    build: readBuild(hello.build),
  };
  if (typeof hello.name === 'string' && hello.name.trim() !== '')
    info.machineName = shortText(hello.name.trim());
  if (hello.name_is_default === true) info.machineNameIsDefault = true;
  const scopes = nonEmptyStrings(hello.scopes);
  if (scopes) info.scopes = scopes;
  const features = nonEmptyStrings(hello.features);
  if (features) info.features = features;
  if (hello.cross_machine_agents === false) info.crossMachineAgents = false;
  if (isMachineId(hello.machine_id)) info.machineId = hello.machine_id;
  if (isConnectionId(hello.connection_id)) info.connectionId = hello.connection_id;
  if (Object.prototype.hasOwnProperty.call(hello, 'fleet')) info.fleet = readFleetMark(hello.fleet);
  return info;
}

export function hasDaemonFeature(info: DaemonInfo | null | undefined, feature: string): boolean {
  return info?.features?.includes(feature) ?? false;
}
