// The fleet record's shared agent tools as this client reads them: the MCP servers, skills and
// plugins under "cap.", each member's report of how they stand there (its tree's
// `fleet_capabilities`), and the members the way the tools' rows and the waiting list read them.

import type { DaemonInfo } from '../core/hello';
import { asObject, type JsonObject } from '../core/shape';
import { hasScope } from '../core/trust';
import { machineIdOf, type MachineIds } from '../machines/identities';
import type { FieldStamp } from '../records/stamps';
import { fleetMembers, isMachineId, TOMBSTONE } from '../workspaces/fleetRecord';
import {
  FLEET_CAPS_BULK_MIN_VERSION,
  FLEET_CAPS_CONTENT_MIN_VERSION,
  FLEET_CAPS_MIN_VERSION,
  FLEET_HOOKS_MIN_VERSION,
  FLEET_SETTINGS_MIN_VERSION,
  versionAtLeast,
} from './fleetVersions';

/** Who a tool is for: every member, or the members named by daemon machine id. */
export type CapMachines = 'all' | readonly string[];

interface CapBase {
  key: string;
  name: string;
  machines: CapMachines;
  sharedFrom?: string;
  sharedBy?: string;
  /** The stored value whole, so a change of machines keeps keys this client does not know. */
  raw: JsonObject;
  /** The winning stamp's time. */
  updatedAt: number;
}

export interface McpCapability extends CapBase {
  kind: 'mcp';
  transport: 'stdio' | 'http' | 'sse';
  command?: string;
  args: string[];
  url?: string;
  /** Plain values (headers for http and sse). */
  env: Record<string, string>;
  secrets: string[];
}

export interface ContentCapability extends CapBase {
  kind: 'skill' | 'plugin';
  digest: string;
  size: number;
  files: number;
  exec: number;
  description?: string;
  source?: string;
  version?: string;
  hook?: unknown;
}

export type FleetCapability = McpCapability | ContentCapability;

const MCP_FIELD = /^cap\.mcp\.([A-Za-z0-9_-]{1,64})$/;
const CONTENT_FIELD = /^cap\.(skill|plugin)\.([a-z0-9-]{1,64})$/;
const DIGEST = /^[0-9a-f]{64}$/;
const TRANSPORTS = new Set(['stdio', 'http', 'sse']);

const isCount = (v: unknown): v is number =>
  typeof v === 'number' && Number.isSafeInteger(v) && v >= 0;
const textOr = (v: unknown): string | undefined => (typeof v === 'string' ? v : undefined);

/** A copy without `machines` is for every member, as the share views read it. */
function machinesOf(v: unknown): CapMachines | null {
  if (v === 'all' || v === undefined) return 'all';
  if (!Array.isArray(v) || v.length === 0 || !v.every(isMachineId)) return null;
  return v as string[];
}

function stringMap(v: unknown): Record<string, string> | null {
  if (v === undefined) return {};
  const o = asObject(v);
  if (o === null) return null;
  const out: Record<string, string> = {};
  for (const [k, x] of Object.entries(o)) {
    if (typeof x !== 'string') return null;
    out[k] = x;
  }
  return out;
}

function stringList(v: unknown): string[] | null {
  if (v === undefined) return [];
  return Array.isArray(v) && v.every((x) => typeof x === 'string') ? (v as string[]) : null;
}

function baseOf(key: string, name: string, stamp: FieldStamp): CapBase | null {
  const raw = asObject(stamp.value);
  if (raw === null || stamp.value === TOMBSTONE) return null;
  const machines = machinesOf(raw.machines);
  if (machines === null) return null;
  const base: CapBase = { key, name, machines, raw, updatedAt: stamp.updated_at };
  const from = textOr(raw.shared_from);
  const by = textOr(raw.shared_by);
  if (from !== undefined) base.sharedFrom = from;
  if (by !== undefined) base.sharedBy = by;
  return base;
}

function mcpOf(key: string, stamp: FieldStamp): McpCapability | null {
  const named = MCP_FIELD.exec(key);
  if (named === null) return null;
  const base = baseOf(key, named[1] ?? '', stamp);
  if (base === null) return null;
  const v = base.raw;
  if (typeof v.transport !== 'string' || !TRANSPORTS.has(v.transport)) return null;
  const transport = v.transport as McpCapability['transport'];
  const secrets = stringList(v.secrets);
  if (secrets === null) return null;
  if (transport === 'stdio') {
    const args = stringList(v.args);
    const env = stringMap(v.env);
    if (typeof v.command !== 'string' || v.command === '' || args === null || env === null)
      return null;
    return { ...base, kind: 'mcp', transport, command: v.command, args, env, secrets };
  }
  const headers = stringMap(v.headers);
  if (typeof v.url !== 'string' || v.url === '' || headers === null) return null;
  return { ...base, kind: 'mcp', transport, url: v.url, args: [], env: headers, secrets };
}

function contentOf(key: string, stamp: FieldStamp): ContentCapability | null {
  const named = CONTENT_FIELD.exec(key);
  if (named === null) return null;
  const base = baseOf(key, named[2] ?? '', stamp);
  if (base === null) return null;
  const v = base.raw;
  if (typeof v.digest !== 'string' || !DIGEST.test(v.digest)) return null;
  if (!isCount(v.size) || !isCount(v.files) || !isCount(v.exec)) return null;
  const cap: ContentCapability = {
    ...base,
    kind: named[1] as 'skill' | 'plugin',
    digest: v.digest,
    size: v.size,
    files: v.files,
    exec: v.exec,
  };
  const description = textOr(v.description);
  if (description !== undefined) cap.description = description;
  if (cap.kind === 'plugin') {
    const source = textOr(v.source);
    const version = textOr(v.version);
    if (source !== undefined) cap.source = source;
    if (version !== undefined) cap.version = version;
    if (v.hook !== undefined) cap.hook = v.hook;
  }
  return cap;
}

type Fields = Readonly<Record<string, FieldStamp>>;

const sortedKeys = (fields: Fields) => Object.keys(fields).sort();

/** The shared MCP servers, by field; invalid shapes and tombstones are not read. */
export function fleetCapabilities(fields: Fields): McpCapability[] {
  return sortedKeys(fields).flatMap((k) => {
    const stamp = fields[k];
    const cap = stamp === undefined ? null : mcpOf(k, stamp);
    return cap === null ? [] : [cap];
  });
}

/** The shared skills and plugins, by field. */
export function fleetContentCapabilities(fields: Fields): ContentCapability[] {
  return sortedKeys(fields).flatMap((k) => {
    const stamp = fields[k];
    const cap = stamp === undefined ? null : contentOf(k, stamp);
    return cap === null ? [] : [cap];
  });
}

/** Every shared tool, sorted by key. */
export function allFleetCapabilities(fields: Fields): FleetCapability[] {
  return [...fleetCapabilities(fields), ...fleetContentCapabilities(fields)].sort((a, b) =>
    a.key < b.key ? -1 : a.key > b.key ? 1 : 0,
  );
}

/** A plugin that is a shared hook: it carries a hook value or its name starts "hook-". */
export const isHookCapability = (cap: FleetCapability): boolean =>
  cap.kind === 'plugin' && (cap.hook !== undefined || cap.name.startsWith('hook-'));

// ---- members' reports --------------------------------------------------------------------------

export interface FleetCapabilityEntry {
  key: string;
  name: string;
  kind: 'mcp' | 'skill' | 'plugin' | 'settings';
  state: string;
  transport?: string;
  digest?: string;
  binding?: string;
  approved_digest?: string;
  program?: string;
  missing?: string[];
  stored?: string[];
  added?: string[];
  rules?: number;
  adapt?: unknown;
  adapted?: unknown;
  adaptation?: unknown;
  update?: unknown;
}

const ENTRY_KINDS = new Set(['mcp', 'skill', 'plugin', 'settings']);
const TEXT_KEYS = ['transport', 'digest', 'binding', 'approved_digest', 'program'] as const;
const LIST_KEYS = ['missing', 'stored', 'added'] as const;
const OPAQUE_KEYS = ['adapt', 'adapted', 'adaptation', 'update'] as const;

/** One member's report; malformed entries are dropped, whatever else it holds is kept. */
export function fleetCapabilityEntries(raw: unknown): FleetCapabilityEntry[] {
  if (!Array.isArray(raw)) return [];
  return raw.flatMap((item): FleetCapabilityEntry[] => {
    const v = asObject(item);
    if (v === null) return [];
    const { key, name, kind, state } = v;
    if (typeof key !== 'string' || typeof name !== 'string' || typeof state !== 'string') return [];
    if (typeof kind !== 'string' || !ENTRY_KINDS.has(kind)) return [];
    if (kind === 'mcp' && typeof v.transport !== 'string') return [];
    const entry: FleetCapabilityEntry = {
      key,
      name,
      kind: kind as FleetCapabilityEntry['kind'],
      state,
    };
    for (const k of TEXT_KEYS) {
      const x = v[k];
      if (x === undefined) continue;
      if (typeof x !== 'string') return [];
      entry[k] = x;
    }
    for (const k of LIST_KEYS) {
      const x = v[k];
      if (x === undefined) continue;
      if (!Array.isArray(x) || !x.every((s) => typeof s === 'string')) return [];
      entry[k] = x as string[];
    }
    if (v.rules !== undefined) {
      if (!isCount(v.rules)) return [];
      entry.rules = v.rules;
    }
    for (const k of OPAQUE_KEYS) if (v[k] !== undefined) entry[k] = v[k];
    return [entry];
  });
}

/**
 * The "cap." fields need `machine` to read: the merged record holds them only when a member it
 * was read from gave this device that scope.
 */
export function canReadCapabilities(
  record: { from: readonly string[] } | null,
  scopeOf: (clientId: string) => DaemonInfo | null,
): boolean {
  if (record === null) return false;
  return record.from.some((id) => hasScope(scopeOf(id), 'machine'));
}

// ---- members -----------------------------------------------------------------------------------

/** A listed machine as the members are matched to it. */
export interface CapMemberRow {
  /** This device's id for the machine. */
  clientId: string;
  name: string;
  /** Its verified live hello, or null while it is away. */
  hello: DaemonInfo | null;
  /** The daemon version last known, for a machine that is away. */
  version: string | null;
  /** The tree's `fleet_capabilities` as last received; undefined while no tree ever arrived. */
  report: unknown;
  /** A tree from this daemon has arrived (now or before it went away). */
  treeArrived: boolean;
  /** The tree's `fleet_capability_updates` as last received. */
  updates?: unknown;
}

export interface CapMember {
  machineId: string;
  name: string;
  clientId: string | null;
  connected: boolean;
  /** Its report (the last one while it is away); undefined while never seen. */
  entries: readonly FleetCapabilityEntry[] | undefined;
  /** Connected, no report yet: unknown, not empty. */
  unreported: boolean;
  tooOld: boolean;
  contentTooOld: boolean;
  bulk: boolean;
  hooks: boolean;
  settings: boolean;
  canApprove: boolean;
  approveBlocked: string | null;
}

/** Unknown for no version; a development build is current. */
const atLeast = (version: string | null, min: string): boolean | null =>
  version === null ? null : versionAtLeast(version, min);

/**
 * The record's members in its order, each matched to the listed machine whose confirmed daemon id
 * it is. An unknown version is not called too old: nothing is said of what cannot be known.
 */
export function capMembers(input: {
  record: { fields: Fields } | null;
  rows: readonly CapMemberRow[];
  trustedIds: MachineIds;
}): CapMember[] {
  if (input.record === null) return [];
  return fleetMembers(input.record.fields).map((m) => {
    const row = input.rows.find((r) => machineIdOf(input.trustedIds, r.clientId) === m.machineId);
    const version = row?.hello?.build?.version ?? row?.version ?? null;
    const connected = row !== undefined && row.hello !== null;
    const caps = atLeast(version, FLEET_CAPS_MIN_VERSION);
    const seen = row !== undefined && row.treeArrived;
    const blocked =
      row === undefined
        ? 'not added on this device'
        : !connected
          ? 'not connected'
          : caps === false
            ? `update ${row.name} to use fleet tools`
            : !hasScope(row.hello, 'machine')
              ? `needs the machine scope on ${row.name}`
              : null;
    return {
      machineId: m.machineId,
      name: row?.name ?? m.name,
      clientId: row?.clientId ?? null,
      connected,
      entries: seen ? fleetCapabilityEntries(row.report) : undefined,
      unreported: connected && !seen,
      tooOld: caps === false,
      contentTooOld: atLeast(version, FLEET_CAPS_CONTENT_MIN_VERSION) === false,
      bulk: atLeast(version, FLEET_CAPS_BULK_MIN_VERSION) === true,
      hooks: atLeast(version, FLEET_HOOKS_MIN_VERSION) === true,
      settings: atLeast(version, FLEET_SETTINGS_MIN_VERSION) === true,
      canApprove: blocked === null,
      approveBlocked: blocked,
    };
  });
}

/** Whether a tool is for a member now: what the record says decides. */
export const capTargets = (machines: CapMachines, machineId: string): boolean =>
  machines === 'all' || machines.includes(machineId);

/**
 * A member's entry is about the current definition: never "not_targeted"; "invalid" always; a
 * skill or plugin names the field's digest; a server names the definition's digest (stdio) or key
 * binding (http and sse) computed here, none while not computed, and for http and sse its stored
 * and missing secret names are exactly the record's. A machine using its own server of that name
 * takes no keys from the fleet, so its binding alone says it is current.
 */
export function reportIsCurrent(
  cap: FleetCapability,
  entry: FleetCapabilityEntry,
  current: string | undefined,
): boolean {
  if (entry.state === 'not_targeted') return false;
  if (entry.state === 'invalid') return true;
  if (cap.kind !== 'mcp') return entry.digest === cap.digest;
  if (current === undefined) return false;
  if (cap.transport === 'stdio') return entry.digest === current;
  if (entry.binding !== current) return false;
  if (entry.state === 'own_item') return true;
  const named = [...(entry.stored ?? []), ...(entry.missing ?? [])].sort();
  const wanted = [...cap.secrets].sort();
  return named.length === wanted.length && named.every((n, i) => n === wanted[i]);
}
