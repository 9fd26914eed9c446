// What a machine's page and the fleet views read of one member: where each fleet-able setting's
// value comes from (its tree's `settings_source`), whether it is in a fleet, and the requests
// sent over that machine's own connection: back to the fleet default, the capability requests
// and the reads of shared content.

import { asObject } from '../core/shape';
import type { RequestType } from '../core/protocol';
import { pageBlockedReason } from '../fleet/fleetDefaults';
import { isFleetId } from '../workspaces/fleetRecord';
import type { MachinePageSource } from './machinePages';

export const USE_FLEET_DEFAULT = 'settings.use_fleet_default';

/** The tree's `settings_source`, keys whose value says "fleet" or "machine". */
export function settingSources(state: { settings_source?: unknown }): Record<string, string> {
  const map = asObject(state.settings_source) ?? {};
  const out: Record<string, string> = {};
  for (const key of Object.keys(map))
    if (map[key] === 'fleet' || map[key] === 'machine') out[key] = map[key];
  return out;
}

/** The fleet id the tree names, if any. */
export function treeFleetId(source: MachinePageSource): string | undefined {
  const id = asObject(asObject(source.state.machine)?.fleet)?.id;
  return isFleetId(id) ? id : undefined;
}

export interface FleetSourceBinding {
  sources: Record<string, string>;
  inFleet: boolean;
  fleetId: string | undefined;
  /** Offered while connected and not blocked. */
  useFleetDefault?: (key: string) => Promise<unknown>;
  blockedReason: string | null;
}

/** A page's fleet source binding; a page is drawn only for a connected machine. */
export function fleetSourceBinding(
  source: MachinePageSource,
  connected = true,
): FleetSourceBinding {
  const sources = settingSources(source.state);
  const fleetId = treeFleetId(source);
  const inFleet = asObject(source.state.settings_source) !== null || fleetId !== undefined;
  const blockedReason = pageBlockedReason(source.hello, connected);
  const binding: FleetSourceBinding = { sources, inFleet, fleetId, blockedReason };
  if (blockedReason === null)
    binding.useFleetDefault = (key) => source.requests.probe(USE_FLEET_DEFAULT, { keys: [key] });
  return binding;
}

export const MANIFEST_NO_FILES = 'manifest reply has no files';

export interface ManifestFile {
  path: string;
  size: number;
  [field: string]: unknown;
}

export interface FleetMemberSettings {
  connected: boolean;
  settings: Readonly<Record<string, unknown>>;
  sources: Readonly<Record<string, string>>;
  /** The tree's fleet capability report. */
  capabilities: readonly Record<string, unknown>[];
  /** The tree's capability updates choice, when it reports one. */
  updates: { take: boolean } | null;
  /** While connected only. */
  useFleetDefault?: (key: string) => Promise<unknown>;
  capabilityRequest?: (type: RequestType, params: Record<string, unknown>) => Promise<unknown>;
  readManifest?: (digest: string) => Promise<ManifestFile[]>;
  readContent?: (digest: string, path: string, offset: number) => Promise<unknown>;
}

const CAPABILITY_REQUEST = /^fleet\.capability\./;

/** One member as the fleet views of the Machines list read it. */
export function fleetMemberSettings(
  source: MachinePageSource,
  connected = true,
): FleetMemberSettings {
  const { state, requests } = source;
  const report = Array.isArray(state.fleet_capabilities) ? state.fleet_capabilities : [];
  const updates = asObject(state.fleet_capability_updates);
  const out: FleetMemberSettings = {
    connected,
    settings: asObject(state.settings) ?? {},
    sources: settingSources(state),
    capabilities: report,
    updates: updates !== null ? { take: updates.take === true } : null,
  };
  if (!connected) return out;
  out.useFleetDefault = (key) => requests.probe(USE_FLEET_DEFAULT, { keys: [key] });
  out.capabilityRequest = (type, params) => {
    if (!CAPABILITY_REQUEST.test(type))
      return Promise.reject(new Error(`${type} is not a capability request`));
    return requests.request(type, params);
  };
  out.readManifest = async (digest) => {
    const files = asObject(await requests.probe('fleet.content.manifest', { digest }))?.files;
    if (!Array.isArray(files)) throw new Error(MANIFEST_NO_FILES);
    return files as ManifestFile[];
  };
  out.readContent = (digest, path, offset) =>
    requests.probe('fleet.content.read', { digest, path, offset });
  return out;
}
