// The fleet record as this client reads and writes it: the field families with their schemas,
// write scopes and caps, the rank that decides between two copies of a field (the daemon's own
// rule), and the typed readings of a merged record.

import { isMachineId, type DaemonInfo } from '../core/hello';
import { asObject, type JsonObject } from '../core/shape';
import { isScope, type Scope } from '../core/trust';
import { FLEET_SETTINGS_MIN_VERSION, supportsFleetSettings } from '../fleet/fleetVersions';
import {
  canonicalJson,
  compareBytes,
  plainNumbers,
  type FieldStamp,
  type RecordRank,
} from '../records/stamps';
import { prefWriteScope } from '../settings/prefScopes';
import { checkFields, encodedSize, mergeFields, type FieldRules } from './carrier';

export { isMachineId };

const FLEET_ID = /^f_[0-9a-f]{32}$/;
const DEVICE_ID = /^d_[0-9a-f]{32}$/;
const FINGERPRINT = /^sha256:[0-9a-f]{64}$/;

export const isFleetId = (id: unknown): id is string => typeof id === 'string' && FLEET_ID.test(id);
export const isDeviceId = (id: unknown): id is string =>
  typeof id === 'string' && DEVICE_ID.test(id);
export const isFingerprint = (v: unknown): v is string =>
  typeof v === 'string' && FINGERPRINT.test(v);

export const MAX_FLEET_FIELDS = 1_792;
export const MAX_FLEET_VALUE_BYTES = 32_768;
export const MAX_FLEET_DEFAULT_BYTES = 4_096;
export const PREF_FIELD_PREFIX = 'pref.';
export const SETTINGS_FIELD_PREFIX = 'cap.settings.';
/** Shared permission lists and environment names: daemons before this refuse the fields. */
export const SHARED_SETTINGS_SINCE = FLEET_SETTINGS_MIN_VERSION;
export const TOMBSTONE = 'none';

const PREF_KEY = /^[A-Za-z][A-Za-z0-9_.-]{0,127}$/;
const MCP_NAME = /^cap\.mcp\.[A-Za-z0-9_-]{1,64}$/;
const SKILL_NAME = /^cap\.(?:skill|plugin)\.[a-z0-9-]{1,64}$/;
const SETTINGS_NAME = /^cap\.settings\.(?:deny|ask|allow|env)$/;

type Family = 'name' | 'member' | 'device' | 'default' | 'pref' | 'cap';

function familyOf(field: string): Family | null {
  if (field === 'name') return 'name';
  if (field.startsWith('member.')) return isMachineId(field.slice(7)) ? 'member' : null;
  if (field.startsWith('device.')) return isDeviceId(field.slice(7)) ? 'device' : null;
  if (field.startsWith('default.')) return /^\S/.test(field.slice(8)) ? 'default' : null;
  if (field.startsWith(PREF_FIELD_PREFIX)) {
    const key = field.slice(PREF_FIELD_PREFIX.length);
    return PREF_KEY.test(key) && prefWriteScope(key) !== null ? 'pref' : null;
  }
  if (MCP_NAME.test(field) || SKILL_NAME.test(field) || SETTINGS_NAME.test(field)) return 'cap';
  return null;
}

export function knownFleetField(name: string): boolean {
  return familyOf(name) !== null;
}

/** The scope a write of a field needs; a name this client does not know needs `machine`. */
export function fleetWriteScopeOf(field: string): Scope {
  if (familyOf(field) === 'pref')
    return prefWriteScope(field.slice(PREF_FIELD_PREFIX.length)) ?? 'machine';
  return 'machine';
}

/**
 * Whether a daemon knows an additive family: the shared settings lists from 0.700.0. A
 * development build (a version that is not x.y.z) is current and takes them.
 */
export function fleetFieldKnown(hello: DaemonInfo | null | undefined, field: string): boolean {
  return !field.startsWith(SETTINGS_FIELD_PREFIX) || supportsFleetSettings(hello);
}

/**
 * The byte cap of a field's value: the record's cap for preferences and the shared settings
 * lists (200 rules of 512 code points need it), 4,096 bytes for every other family.
 */
export function fleetValueCap(field: string): number {
  return field.startsWith(PREF_FIELD_PREFIX) || field.startsWith(SETTINGS_FIELD_PREFIX)
    ? MAX_FLEET_VALUE_BYTES
    : MAX_FLEET_DEFAULT_BYTES;
}

// ---- value shapes --------------------------------------------------------------------------

const REFUSED_CHARS = /[\p{Cc}\p{Cf}\p{Cs}\p{Zl}\p{Zp}]/u;
const UNKNOWN_KEY = /^[a-z][a-z0-9_]{0,31}$/;
const MAX_UNKNOWN_KEYS = 8;
const MAX_UNKNOWN_BYTES = 1_024;
const HOST = /^(?:\[[0-9A-Za-z.:-]{1,253}\]|[0-9A-Za-z.:-]{1,253})$/;

const points = (text: string): number => [...text].length;

/** A name: text of 1 to `max` code points without control, format or separator characters. */
export function isCleanName(value: unknown, max = 64): value is string {
  return (
    typeof value === 'string' &&
    points(value) >= 1 &&
    points(value) <= max &&
    !REFUSED_CHARS.test(value)
  );
}

function isEndpoint(value: unknown): boolean {
  if (typeof value !== 'string') return false;
  const at = value.lastIndexOf(':');
  if (at <= 0) return false;
  const port = value.slice(at + 1);
  return HOST.test(value.slice(0, at)) && /^\d{1,5}$/.test(port) && +port >= 1 && +port <= 65535;
}

const isPositiveSafe = (v: unknown) => typeof v === 'number' && Number.isSafeInteger(v) && v > 0;

function isScopeList(value: unknown): value is Scope[] {
  return Array.isArray(value) && value.every(isScope);
}

function isScopeMap(value: unknown): boolean {
  const map = asObject(value);
  if (map === null) return false;
  const keys = Object.keys(map);
  return keys.length <= 32 && keys.every((k) => isMachineId(k) && isScopeList(map[k]));
}

const MEMBER_KEYS: Readonly<Record<string, (v: unknown) => boolean>> = {
  name: (v) => isCleanName(v),
  endpoint: isEndpoint,
  ca: isFingerprint,
  asking: (v) => typeof v === 'boolean',
  asked_by: (v) => isCleanName(v),
  asked_by_key: (v) => isCleanName(v, 128),
  denied_at: isPositiveSafe,
};

const DEVICE_KEYS: Readonly<Record<string, (v: unknown) => boolean>> = {
  name: (v) => isCleanName(v),
  key: isFingerprint,
  scopes: isScopeList,
  except: isScopeMap,
  extra: isScopeMap,
  asking: (v) => typeof v === 'boolean',
  revoked: (v) => typeof v === 'boolean',
};

/** The problem of a member or device value's keys against its schema, or null. */
function shapeProblem(
  value: JsonObject,
  schema: Readonly<Record<string, (v: unknown) => boolean>>,
): string | null {
  if (!Object.hasOwn(value, 'name')) return 'has no name';
  let unknown = 0;
  let unknownBytes = 0;
  for (const key of Object.keys(value)) {
    const check = Object.hasOwn(schema, key) ? schema[key] : undefined;
    if (check !== undefined) {
      if (!check(value[key])) return `has a ${key} that is not well formed`;
      continue;
    }
    if (!UNKNOWN_KEY.test(key)) return 'has a key that is not well formed';
    unknown += 1;
    unknownBytes += key.length + encodedSize(value[key]);
  }
  if (unknown > MAX_UNKNOWN_KEYS) return 'has too many unknown keys';
  if (unknownBytes > MAX_UNKNOWN_BYTES) return 'has unknown keys over 1024 bytes';
  return null;
}

function deviceProblem(value: JsonObject): string | null {
  const problem = shapeProblem(value, DEVICE_KEYS);
  if (problem !== null) return problem;
  if (value.revoked === true) {
    const extra = Object.keys(value).filter((k) => k !== 'name' && k !== 'key' && k !== 'revoked');
    return extra.length > 0 ? 'is a revoked device with more than its minimal shape' : null;
  }
  return Object.hasOwn(value, 'scopes') ? null : 'has no scopes';
}

/** The shape problem of a known field's value, or null when it is fine. */
export function fleetValueProblem(field: string, value: unknown): string | null {
  const f = JSON.stringify(field);
  const family = familyOf(field);
  const cap = fleetValueCap(field);
  if (encodedSize(value) > cap) return `the field ${f} is over ${cap} bytes`;
  switch (family) {
    case 'name':
      return value === null || (isCleanName(value) && value === value.trim())
        ? null
        : `the field ${f} is not a fleet name`;
    case 'member':
    case 'device': {
      if (value === TOMBSTONE) return null;
      const object = asObject(value);
      if (object === null) return `the field ${f} is not a ${family} value`;
      const problem =
        family === 'member' ? shapeProblem(object, MEMBER_KEYS) : deviceProblem(object);
      return problem === null ? null : `the field ${f} ${problem}`;
    }
    case 'cap':
      return value === TOMBSTONE || asObject(value) !== null
        ? null
        : `the field ${f} is not a shared definition`;
    default:
      return null;
  }
}

export const FLEET_FIELD_RULES: FieldRules = Object.freeze({
  knownField: knownFleetField,
  allowsNull: (name: string) => {
    const family = familyOf(name);
    return family === 'name' || family === 'default' || family === 'pref';
  },
  maxFields: MAX_FLEET_FIELDS,
  maxValueBytes: MAX_FLEET_VALUE_BYTES,
  valueProblem: fleetValueProblem,
});

export function checkFleetFields(raw: unknown, now: number) {
  return checkFields(raw, now, FLEET_FIELD_RULES);
}

// ---- the rank ----------------------------------------------------------------------------------

const isRevoked = (v: unknown): boolean => asObject(v)?.revoked === true;
const namesKey = (v: unknown): boolean => isFingerprint(asObject(v)?.key);

/**
 * Whether a tie of this value can be ranked here: every number a safe integer, and every unknown
 * key of a member or device value a null, a boolean or a safe integer (else the daemon compares
 * bytes this client cannot reproduce).
 */
export function tieBreakable(field: string, value: unknown): boolean {
  if (!plainNumbers(value)) return false;
  const family = familyOf(field);
  const object = asObject(value);
  if ((family !== 'member' && family !== 'device') || object === null) return true;
  const schema = family === 'member' ? MEMBER_KEYS : DEVICE_KEYS;
  return Object.keys(object).every((k) => {
    if (Object.hasOwn(schema, k)) return true;
    const v = object[k];
    return (
      v === null || typeof v === 'boolean' || (typeof v === 'number' && Number.isSafeInteger(v))
    );
  });
}

/** The daemon's rule: a revoke is sticky, a keyed revoke beats a bare one, then the stamps. */
export function fleetWins(field: string, a: FieldStamp, b: FieldStamp): boolean {
  if (field.startsWith('device.')) {
    const ra = isRevoked(a.value);
    const rb = isRevoked(b.value);
    if (ra !== rb) return ra;
    if (ra && namesKey(a.value) !== namesKey(b.value)) return namesKey(a.value);
  }
  if (a.updated_at === b.updated_at && a.machine_id === b.machine_id) {
    const ca = canonicalJson(a.value);
    const cb = canonicalJson(b.value);
    if (ca === cb) return false;
    if (!tieBreakable(field, a.value) || !tieBreakable(field, b.value)) return false;
    return compareBytes(ca, cb) > 0;
  }
  if (a.updated_at !== b.updated_at) return a.updated_at > b.updated_at;
  return a.machine_id > b.machine_id;
}

const unrankedLogged = new Set<string>();

export const FLEET_RANK: RecordRank = Object.freeze({
  wins: fleetWins,
  holds(field: string, held: FieldStamp, winner: FieldStamp): boolean {
    if (held.updated_at !== winner.updated_at || held.machine_id !== winner.machine_id)
      return false;
    if (canonicalJson(held.value) === canonicalJson(winner.value)) return true;
    if (tieBreakable(field, held.value) && tieBreakable(field, winner.value)) return false;
    if (!unrankedLogged.has(field)) {
      unrankedLogged.add(field);
      console.warn(
        `tarvo: not carrying the fleet field ${JSON.stringify(field)}: two machines hold different values under one stamp that this client cannot rank`,
      );
    }
    return true;
  },
});

export function mergeFleetFields(records: readonly Readonly<Record<string, FieldStamp>>[]) {
  return mergeFields(records, FLEET_RANK);
}

// ---- typed readings ------------------------------------------------------------------------------

export interface FleetMemberEntry {
  machineId: string;
  name: string;
  endpoint?: string;
  ca?: string;
}

export interface FleetAskEntry {
  machineId: string;
  name: string;
  askedBy?: string;
  updatedAt: number;
  deniedAt?: number;
}

export interface FleetDeviceEntry {
  id: string;
  name: string;
  key?: string;
  scopes: Scope[];
  except: Record<string, Scope[]>;
  extra: Record<string, Scope[]>;
  asking: boolean;
  revoked: boolean;
  updatedAt: number;
  rest: Record<string, unknown>;
}

export function isAskingValue(value: unknown): boolean {
  const object = asObject(value);
  return object !== null && Object.hasOwn(object, 'asking') && object.asking !== false;
}

function sortedEntries(
  fields: Readonly<Record<string, FieldStamp>>,
  prefix: string,
): [string, FieldStamp][] {
  return Object.keys(fields)
    .filter((f) => f.startsWith(prefix))
    .sort()
    .flatMap((f) => {
      const stamp = fields[f];
      return stamp !== undefined &&
        fleetValueProblem(f, stamp.value) === null &&
        stamp.value !== TOMBSTONE
        ? [[f.slice(prefix.length), stamp] as [string, FieldStamp]]
        : [];
    });
}

/** The members the record lists, leaving out tombstones, refused values and asks. */
export function fleetMembers(fields: Readonly<Record<string, FieldStamp>>): FleetMemberEntry[] {
  return sortedEntries(fields, 'member.').flatMap(([machineId, stamp]) => {
    const v = asObject(stamp.value) ?? {};
    if (isAskingValue(v)) return [];
    const entry: FleetMemberEntry = { machineId, name: String(v.name) };
    if (typeof v.endpoint === 'string') entry.endpoint = v.endpoint;
    if (typeof v.ca === 'string') entry.ca = v.ca;
    return [entry];
  });
}

/** The machines asking to join. */
export function fleetAsks(fields: Readonly<Record<string, FieldStamp>>): FleetAskEntry[] {
  return sortedEntries(fields, 'member.').flatMap(([machineId, stamp]) => {
    const v = asObject(stamp.value) ?? {};
    if (!isAskingValue(v)) return [];
    const entry: FleetAskEntry = { machineId, name: String(v.name), updatedAt: stamp.updated_at };
    if (typeof v.asked_by === 'string') entry.askedBy = v.asked_by;
    if (typeof v.denied_at === 'number') entry.deniedAt = v.denied_at;
    return [entry];
  });
}

function scopeMap(value: unknown): Record<string, Scope[]> {
  const map = asObject(value);
  if (map === null) return {};
  const out: Record<string, Scope[]> = {};
  for (const k of Object.keys(map)) if (isScopeList(map[k])) out[k] = [...(map[k] as Scope[])];
  return out;
}

/** The devices the record lists, sorted by id; refused values and tombstones left out. */
export function fleetDevices(fields: Readonly<Record<string, FieldStamp>>): FleetDeviceEntry[] {
  return sortedEntries(fields, 'device.').map(([id, stamp]) => {
    const v = asObject(stamp.value) ?? {};
    const revoked = v.revoked === true;
    const asking = !revoked && isAskingValue(v);
    const rest: Record<string, unknown> = {};
    for (const k of Object.keys(v)) if (!Object.hasOwn(DEVICE_KEYS, k)) rest[k] = v[k];
    const entry: FleetDeviceEntry = {
      id,
      name: String(v.name),
      scopes: revoked || !isScopeList(v.scopes) ? [] : [...v.scopes],
      except: revoked ? {} : scopeMap(v.except),
      extra: revoked || asking ? {} : scopeMap(v.extra),
      asking,
      revoked,
      updatedAt: stamp.updated_at,
      rest,
    };
    if (isFingerprint(v.key)) entry.key = v.key;
    return entry;
  });
}

/** The template plus the machine's extra, minus its except; a scope in both reads as taken away. */
export function scopesOnMachine(entry: FleetDeviceEntry, machineId: string): Scope[] {
  const extra = Object.hasOwn(entry.extra, machineId) ? (entry.extra[machineId] ?? []) : [];
  const except = Object.hasOwn(entry.except, machineId) ? (entry.except[machineId] ?? []) : [];
  const all = [...entry.scopes, ...extra.filter((s) => !entry.scopes.includes(s))];
  return all.filter((s) => !except.includes(s));
}
