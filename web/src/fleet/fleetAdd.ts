// Adding one machine to an existing fleet: who can add it, the plan (the member's stamped fields
// copied over, the settings the machine keeps as its own, each paired device rewritten so it keeps
// exactly what it holds there, the devices of the fleet preauthorized), and the run that joins it
// in one atomic "fleet.set" with `keep`, then carries its entry to the members. A retry continues
// from the progress and never joins twice.

import { ControlError } from '../core/controlError';
import type { DaemonInfo } from '../core/hello';
import { asObject } from '../core/shape';
import { ALL_SCOPES, hasScope, isScope, type Scope } from '../core/trust';
import type { ControlRequester } from '../core/types/connection';
import {
  alreadyInFleet,
  alreadyInThisFleet,
  cannotEnrolNoRemote,
  couldNotKeepDevice,
  didNotKeep,
  leftFleetSince,
  needsScopeToAdd,
  notConnectedAll,
  recordFull,
  tooOldToJoin,
} from '../machines/fleetWords';
import { canonicalJson, type FieldStamp } from '../records/stamps';
import type { MemberDevices } from '../workspaces/fleetApprovals';
import {
  fleetDevices,
  fleetValueProblem,
  fleetWriteScopeOf,
  knownFleetField,
  PREF_FIELD_PREFIX,
  scopesOnMachine,
  TOMBSTONE,
  type FleetDeviceEntry,
} from '../workspaces/fleetRecord';
import { memberValue, settingValueWords, specFor } from './fleetDefaults';
import { supportsFleetAsk, supportsFleetExtra, supportsFleetKeep } from './fleetVersions';
import {
  fleetDefaultValue,
  joinStatus,
  MIGRATED_SETTINGS,
  scopeSet,
  type JoinCandidate,
} from './makeFleet';

// ---- limits and families --------------------------------------------------------------------------

export const MAX_KEEP = 256;
export const MAX_SCOPE_MACHINES = 32;
const HOUR_MS = 60 * 60 * 1000;
const PREAUTH_LIFETIME_MS = 7 * 24 * HOUR_MS;

/** The field families a join copies; preferences only where this device may write them there. */
export const CARRIED: Readonly<{ prefixes: readonly string[]; names: readonly string[] }> =
  Object.freeze({
    prefixes: Object.freeze(['member.', 'device.', 'default.']),
    names: Object.freeze(['name']),
  });

export function carriedField(field: string, hello?: DaemonInfo | null): boolean {
  if (CARRIED.names.includes(field) || CARRIED.prefixes.some((p) => field.startsWith(p)))
    return true;
  return (
    field.startsWith(PREF_FIELD_PREFIX) &&
    knownFleetField(field) &&
    hello != null &&
    hasScope(hello, fleetWriteScopeOf(field))
  );
}

export const preauthExpiresAt = (now: number): number => now + PREAUTH_LIFETIME_MS - 60_000;

// ---- keepable names -------------------------------------------------------------------------------

const KEEPABLE_FIXED = Object.freeze([
  'auto_restart',
  'terminal_history',
  'auto_settle',
  'auto_settle_days',
  'settle_on_merge',
  'settled_retention',
  'max_panes',
  'worktree_cleanup',
  'worktree_disposable',
  'babysit',
  'cache_ttl',
  'claude_login_usage',
  'cross_machine_agents',
  'provider_profiles',
]);
const VENDOR = '[a-z0-9][a-z0-9_-]{0,63}';
const COST_SWITCH = new RegExp(`^providers\\.${VENDOR}\\.(?:hide_cost_footer|hide_cost_sidebar)$`);
const PLUGIN_SWITCH = new RegExp(`^plugins\\.${VENDOR}\\.enabled$`);
const TOOL_POLICY = new RegExp(`^plugins\\.${VENDOR}\\.tools\\.[A-Za-z0-9_-]{1,64}\\.policy$`);
const CLAUDE_TOOL = /^claude_tools\.(?:servers|plugins)\.(.+)$/su;
// Control and format characters, and the line and paragraph separators.
const UNSAFE_NAME_CHAR = /[\p{Cc}\p{Cf}\u2028\u2029]/u;

/** Whether a join's `keep` may hold the name: any other name refuses the whole join. */
export function keepable(key: string): boolean {
  if (KEEPABLE_FIXED.includes(key)) return true;
  if (COST_SWITCH.test(key) || PLUGIN_SWITCH.test(key) || TOOL_POLICY.test(key)) return true;
  const tool = CLAUDE_TOOL.exec(key)?.[1];
  if (tool === undefined) return false;
  const length = [...tool].length;
  return length >= 1 && length <= 200 && !UNSAFE_NAME_CHAR.test(tool);
}

// ---- who can add ----------------------------------------------------------------------------------

export interface AddMember {
  /** Client id. */
  machineId: string;
  name: string;
  hello: DaemonInfo | null;
  lastConnectedAt?: number | null;
}

export type AddStatus = { joins: true } | { joins: false; line: string; ask?: true };

export function adminMembers<T extends AddMember>(members: readonly T[]): T[] {
  return members.filter((m) => m.hello !== null && hasScope(m.hello, 'machine'));
}

export function askMembers<T extends AddMember>(members: readonly T[]): T[] {
  return members.filter(
    (m) =>
      m.hello !== null &&
      m.hello.fleet !== undefined &&
      hasScope(m.hello, 'view') &&
      supportsFleetAsk(m.hello),
  );
}

export function addStatus(
  candidate: JoinCandidate,
  members: readonly AddMember[],
  now: number = Date.now(),
): AddStatus {
  const join = joinStatus(candidate);
  if (!join.joins) return { joins: false, line: join.line };
  if (!supportsFleetKeep(candidate.hello))
    return { joins: false, line: tooOldToJoin(candidate.name) };
  const connected = members.filter((m) => m.hello !== null);
  if (connected.length === 0)
    return {
      joins: false,
      line: notConnectedAll(
        members.map((m) => ({ name: m.name, lastConnectedAt: m.lastConnectedAt ?? null })),
        now,
      ),
    };
  if (adminMembers(connected).length === 0) {
    const line = needsScopeToAdd(
      connected.map((m) => m.name),
      'machine',
    );
    return askMembers(connected).length > 0
      ? { joins: false, line, ask: true }
      : { joins: false, line };
  }
  return { joins: true };
}

// ---- the plan -------------------------------------------------------------------------------------

export interface OwnSettingNames {
  plugins: readonly { name: string; tools: readonly string[] }[];
  claudeServers: readonly string[];
  claudePlugins: readonly string[];
}

export interface AddPlanInput {
  fleetId: string;
  fields: Readonly<Record<string, FieldStamp>>;
  daemonId: string;
  settings: Readonly<Record<string, unknown>>;
  devices: MemberDevices;
  hello: DaemonInfo;
  own?: OwnSettingNames;
  /** The machine's name, for the plan's lines. */
  name?: string;
}

export interface OverrideLine {
  key: string;
  label: string;
  own: string | null;
  fleet: string;
}

export interface DefaultLine {
  key: string;
  label: string;
  words: string;
}

export interface DeviceUpdate {
  field: string;
  name: string;
  value: Record<string, unknown>;
  storedAt: number;
  scopes: Scope[];
}

export interface PlannedPreauth {
  key: string;
  name: string;
  scopes: Scope[];
}

export interface AddPlan {
  fleetId: string;
  fleetName: string;
  daemonId: string;
  joinFields: Record<string, FieldStamp>;
  keep: string[];
  ownKept: string[];
  ownKeptCapped: boolean;
  overrideLines: OverrideLine[];
  sameDefaults: DefaultLine[];
  unkeptDefaults: DefaultLine[];
  deviceUpdates: DeviceUpdate[];
  preauths: PlannedPreauth[];
  ownPairings: string[];
  splitKeys: { name: string; key: string }[];
  revokedHere: string[];
  unkeepableDevices: string[];
}

const DEFAULT_PREFIX = 'default.';

/** The record's name, or a plain stand-in for a fleet that has none. */
export function recordFleetName(fields: Readonly<Record<string, FieldStamp>>): string {
  const value = Object.hasOwn(fields, 'name') ? fields.name?.value : undefined;
  return typeof value === 'string' && value.trim() !== '' ? value : 'the fleet';
}

/** Live defaults: "default.<key>" fields holding a value (absent, null and tombstones are none). */
function liveDefaults(fields: Readonly<Record<string, FieldStamp>>): Map<string, unknown> {
  const out = new Map<string, unknown>();
  for (const field of Object.keys(fields).sort()) {
    if (!field.startsWith(DEFAULT_PREFIX)) continue;
    const value = fields[field]?.value;
    if (value === undefined || value === null || value === TOMBSTONE) continue;
    out.set(field.slice(DEFAULT_PREFIX.length), value);
  }
  return out;
}

function capitalised(text: string): string {
  return text.charAt(0).toUpperCase() + text.slice(1);
}

/** Words for a value of a non-migrated default: the setting's own, else the value as text. */
export function valueWords(key: string, value: unknown): string {
  const words = settingValueWords(key, value);
  if (words !== null) return words;
  if (typeof value === 'string' && value !== '') return capitalised(value);
  return canonicalJson(value);
}

const PROFILE_SECRETS = ['key_stored', 'api_key', 'credit_balance_usd'];

function reducedProfiles(value: unknown): unknown[] {
  if (!Array.isArray(value)) return [];
  return value.map((p) => {
    const object = asObject(p);
    if (object === null) return p;
    const out: Record<string, unknown> = {};
    for (const k of Object.keys(object)) if (!PROFILE_SECRETS.includes(k)) out[k] = object[k];
    return out;
  });
}

/** The machine's own value for a non-migrated default; undefined when the tree cannot show it. */
function ownValueOf(key: string, settings: Readonly<Record<string, unknown>>): unknown {
  if (key === 'provider_profiles') return reducedProfiles(settings.provider_profiles);
  if (key === 'worktree_disposable') {
    const list = settings.worktree_disposable ?? settings.worktree_disposable_default;
    return Array.isArray(list) ? list : undefined;
  }
  return memberValue(key, settings);
}

function comparable(key: string, value: unknown): string {
  return canonicalJson(key === 'provider_profiles' ? reducedProfiles(value) : value);
}

interface SettingsPart {
  keep: string[];
  ownKept: string[];
  ownKeptCapped: boolean;
  overrideLines: OverrideLine[];
  sameDefaults: DefaultLine[];
  unkeptDefaults: DefaultLine[];
}

/** Every keepable name a view-read machine holds a value or switch for, in the fixed order. */
function ownSettingNames(
  settings: Readonly<Record<string, unknown>>,
  own: OwnSettingNames,
): string[] {
  const names: string[] = KEEPABLE_FIXED.filter((k) => Object.hasOwn(settings, k));
  const vendors = ['claude', 'codex'];
  for (const v of Object.keys(asObject(settings.providers) ?? {}))
    if (!vendors.includes(v)) vendors.push(v);
  for (const p of Array.isArray(settings.provider_profiles) ? settings.provider_profiles : []) {
    const vendor = asObject(p)?.vendor;
    if (typeof vendor === 'string' && !vendors.includes(vendor)) vendors.push(vendor);
  }
  for (const v of vendors)
    names.push(`providers.${v}.hide_cost_footer`, `providers.${v}.hide_cost_sidebar`);
  for (const p of own.plugins) names.push(`plugins.${p.name}.enabled`);
  for (const s of own.claudeServers) names.push(`claude_tools.servers.${s}`);
  for (const p of own.claudePlugins) names.push(`claude_tools.plugins.${p}`);
  for (const p of own.plugins)
    for (const tool of p.tools) names.push(`plugins.${p.name}.tools.${tool}.policy`);
  return names.filter(keepable);
}

function keepOf(input: AddPlanInput): SettingsPart {
  const defaults = liveDefaults(input.fields);
  const part: SettingsPart = {
    keep: [],
    ownKept: [],
    ownKeptCapped: false,
    overrideLines: [],
    sameDefaults: [],
    unkeptDefaults: [],
  };
  const decided = new Set<string>();
  for (const setting of MIGRATED_SETTINGS) {
    if (!defaults.has(setting.key)) continue;
    decided.add(setting.key);
    const own = setting.read(input.settings);
    const fleet = setting.read({ [setting.key]: defaults.get(setting.key) });
    const same =
      canonicalJson(fleetDefaultValue(setting.key, own)) ===
      canonicalJson(fleetDefaultValue(setting.key, fleet));
    if (same)
      part.sameDefaults.push({
        key: setting.key,
        label: setting.label,
        words: setting.words(own),
      });
    else {
      part.keep.push(setting.key);
      part.overrideLines.push({
        key: setting.key,
        label: setting.label,
        own: setting.words(own),
        fleet: setting.words(fleet),
      });
    }
  }
  for (const [key, value] of defaults) {
    if (decided.has(key)) continue;
    decided.add(key);
    const own = ownValueOf(key, input.settings);
    if (own !== undefined && comparable(key, own) === comparable(key, value)) {
      part.sameDefaults.push({ key, label: specFor(key).label, words: valueWords(key, value) });
    } else if (!keepable(key)) {
      part.unkeptDefaults.push({ key, label: specFor(key).label, words: valueWords(key, value) });
    } else {
      part.keep.push(key);
      part.overrideLines.push({
        key,
        label: specFor(key).label,
        own: own === undefined ? null : valueWords(key, own),
        fleet: valueWords(key, value),
      });
    }
  }
  if (input.own !== undefined) {
    const room = Math.max(0, MAX_KEEP - decided.size);
    const more = ownSettingNames(input.settings, input.own).filter((k) => !decided.has(k));
    const unique = [...new Set(more)];
    part.ownKept = unique.slice(0, room);
    part.ownKeptCapped = unique.length > room;
  }
  part.keep = [...new Set([...part.keep, ...part.ownKept])].sort();
  return part;
}

interface DevicesPart {
  deviceUpdates: DeviceUpdate[];
  preauths: PlannedPreauth[];
  ownPairings: string[];
  splitKeys: { name: string; key: string }[];
  revokedHere: string[];
  unkeepableDevices: string[];
}

const scopeOrder = (list: readonly Scope[]): Scope[] => ALL_SCOPES.filter((s) => list.includes(s));

/** A scope map with this machine's entry replaced (removed when empty). */
function withMachine(
  map: Readonly<Record<string, Scope[]>>,
  daemonId: string,
  scopes: readonly Scope[],
): Record<string, Scope[]> {
  const out: Record<string, Scope[]> = {};
  for (const id of Object.keys(map)) if (id !== daemonId) out[id] = [...(map[id] ?? [])];
  if (scopes.length > 0) out[daemonId] = scopeOrder(scopes);
  return out;
}

function devicesOf(input: AddPlanInput): DevicesPart {
  const part: DevicesPart = {
    deviceUpdates: [],
    preauths: [],
    ownPairings: [],
    splitKeys: [],
    revokedHere: [],
    unkeepableDevices: [],
  };
  const entries = fleetDevices(input.fields);
  const revokedKeys = new Set(entries.flatMap((e) => (e.revoked && e.key ? [e.key] : [])));
  const live = new Map<string, FleetDeviceEntry>();
  for (const entry of entries) {
    if (entry.revoked || entry.asking || entry.key === undefined) continue;
    if (revokedKeys.has(entry.key) || live.has(entry.key)) continue;
    live.set(entry.key, entry);
  }
  const anyRecord = new Set(input.devices.devices.flatMap((d) => d.enroll_key ?? []));
  const held = new Map<string, { name: string; sets: Scope[][] }>();
  for (const device of input.devices.devices) {
    if (device.revoked || device.peer) continue;
    const key = device.enroll_key;
    if (key === undefined) {
      part.ownPairings.push(device.name);
      continue;
    }
    if (revokedKeys.has(key)) {
      part.revokedHere.push(device.name);
      continue;
    }
    const set = scopeSet(device.scopes.filter(isScope));
    const entry = held.get(key) ?? { name: device.name, sets: [] };
    entry.sets.push(set);
    held.set(key, entry);
  }
  const extraApplies = supportsFleetExtra(input.hello);
  for (const [key, entry] of live) {
    const pairing = held.get(key);
    if (pairing === undefined) continue;
    const first = canonicalJson(pairing.sets[0]);
    if (pairing.sets.some((s) => canonicalJson(s) !== first)) {
      part.splitKeys.push({ name: entry.name, key });
      continue;
    }
    const holds = pairing.sets[0] ?? ['view'];
    const template = scopeSet(entry.scopes);
    const lacks = template.filter((s) => s !== 'view' && !holds.includes(s));
    const beyond = holds.filter((s) => !template.includes(s));
    const except = withMachine(entry.except, input.daemonId, lacks);
    const extra = extraApplies
      ? withMachine(entry.extra, input.daemonId, beyond)
      : withMachine(entry.extra, input.daemonId, []);
    if (
      Object.keys(except).length > MAX_SCOPE_MACHINES ||
      Object.keys(extra).length > MAX_SCOPE_MACHINES
    ) {
      part.unkeepableDevices.push(entry.name);
      continue;
    }
    const value: Record<string, unknown> = {
      ...entry.rest,
      name: entry.name,
      key,
      scopes: template,
    };
    if (Object.keys(except).length > 0) value.except = except;
    if (Object.keys(extra).length > 0) value.extra = extra;
    const field = `device.${entry.id}`;
    const stored = input.fields[field]?.value;
    if (canonicalJson(value) === canonicalJson(stored)) continue;
    part.deviceUpdates.push({
      field,
      name: entry.name,
      value,
      storedAt: entry.updatedAt,
      scopes: scopeOrder(holds),
    });
  }
  const granted = (input.hello.scopes ?? []).filter(isScope);
  for (const [key, entry] of live) {
    if (held.has(key) || anyRecord.has(key) || input.devices.preauthKeys.includes(key)) continue;
    const scopes = scopeOrder(scopesOnMachine(entry, input.daemonId)).filter((s) =>
      granted.includes(s),
    );
    if (scopes.length > 0) part.preauths.push({ key, name: entry.name, scopes });
  }
  return part;
}

/** The member's carried fields with their stamps, the joining machine's own member field left out. */
export function joinFieldsOf(
  fields: Readonly<Record<string, FieldStamp>>,
  daemonId: string,
  hello: DaemonInfo | null,
): Record<string, FieldStamp> {
  const out: Record<string, FieldStamp> = {};
  for (const field of Object.keys(fields).sort()) {
    if (field === `member.${daemonId}` || !carriedField(field, hello)) continue;
    const stamp = fields[field] as FieldStamp;
    out[field] = { value: stamp.value, updated_at: stamp.updated_at, machine_id: stamp.machine_id };
  }
  return out;
}

export function addPlan(input: AddPlanInput): AddPlan {
  return {
    fleetId: input.fleetId,
    fleetName: recordFleetName(input.fields),
    daemonId: input.daemonId,
    joinFields: joinFieldsOf(input.fields, input.daemonId, input.hello),
    ...keepOf(input),
    ...devicesOf(input),
  };
}

// ---- the run --------------------------------------------------------------------------------------

export interface AddLink {
  /** Client id. */
  machineId: string;
  name: string;
  daemonId: string;
  request: ControlRequester;
}

export interface AddProgress {
  joined: boolean;
  joinUnknown: boolean;
  joinRefused: Record<string, string>;
  carried: Record<string, FieldStamp>;
  carryWithheld: Record<string, string>;
  preauthorized: string[];
  preauthNotes: Record<string, string>;
  preauthDropped: string[];
  carriedTo: string[];
  carryRefused: Record<string, Record<string, string>>;
  failed: Record<string, string>;
  wholeFailure: boolean;
  gone?: string;
  needsReview: boolean;
}

export function emptyAddProgress(): AddProgress {
  return {
    joined: false,
    joinUnknown: false,
    joinRefused: {},
    carried: {},
    carryWithheld: {},
    preauthorized: [],
    preauthNotes: {},
    preauthDropped: [],
    carriedTo: [],
    carryRefused: {},
    failed: {},
    wholeFailure: false,
    needsReview: false,
  };
}

export const UNREADABLE_FLEET = 'fleet.get: unreadable answer';
export const UNREADABLE_DEVICES = 'devices.list: unreadable answer';
export const WITHHELD_STAMP = 'its answer did not carry its own stamp';
export const WITHHELD_AHEAD = "its stamp is ahead of this device's clock";
export const WITHHELD_OTHER = 'it holds something other than what was sent';

const messageOf = (error: unknown): string =>
  error instanceof Error ? error.message : String(error);

const refusalWords = (reason: unknown): string =>
  reason === 'over_cap'
    ? recordFull()
    : typeof reason === 'string'
      ? reason
      : canonicalJson(reason);

/** No daemon answer came back: the request may or may not have landed. */
const outcomeUnknown = (error: unknown): boolean =>
  !(error instanceof ControlError) || error.code === 'timeout';

type FleetRead =
  | { ok: true; id: string | null; fields: Record<string, FieldStamp> }
  | { ok: false; error: string };

function stampsOf(raw: unknown): Record<string, FieldStamp> {
  const out: Record<string, FieldStamp> = {};
  const fields = asObject(raw) ?? {};
  for (const field of Object.keys(fields)) {
    const s = asObject(fields[field]);
    if (s === null || !Object.hasOwn(s, 'value')) continue;
    if (typeof s.updated_at !== 'number' || typeof s.machine_id !== 'string') continue;
    out[field] = { value: s.value, updated_at: s.updated_at, machine_id: s.machine_id };
  }
  return out;
}

export async function readFleet(request: ControlRequester): Promise<FleetRead> {
  let reply: unknown;
  try {
    reply = await request('fleet.get');
  } catch (error) {
    return { ok: false, error: messageOf(error) };
  }
  const object = asObject(reply);
  if (object === null || !Object.hasOwn(object, 'fleet'))
    return { ok: false, error: UNREADABLE_FLEET };
  const fleet = asObject(object.fleet);
  if (fleet === null) return { ok: true, id: null, fields: {} };
  return {
    ok: true,
    id: typeof fleet.id === 'string' ? fleet.id : null,
    fields: stampsOf(fleet.fields),
  };
}

const isSafeTime = (v: unknown): v is number =>
  typeof v === 'number' && Number.isSafeInteger(v) && v > 0;

/** The machine's own member field and the device updates, as its record answers them. */
function takeCarried(
  plan: AddPlan,
  fields: Readonly<Record<string, FieldStamp>>,
  sent: Readonly<Record<string, unknown>>,
  now: number,
  progress: AddProgress,
): void {
  const own = `member.${plan.daemonId}`;
  for (const field of [own, ...plan.deviceUpdates.map((u) => u.field)]) {
    const stamp = Object.hasOwn(fields, field) ? fields[field] : undefined;
    if (stamp === undefined) continue;
    let why: string | null = null;
    if (stamp.machine_id !== plan.daemonId || !isSafeTime(stamp.updated_at)) why = WITHHELD_STAMP;
    else if (stamp.updated_at > now + HOUR_MS) why = WITHHELD_AHEAD;
    else if (field === own) {
      const v = asObject(stamp.value);
      if (v === null || fleetValueProblem(field, stamp.value) !== null || v.asking !== undefined)
        why = WITHHELD_OTHER;
    } else if (canonicalJson(stamp.value) !== canonicalJson(sent[field])) why = WITHHELD_OTHER;
    if (why === null) {
      progress.carried[field] = { ...stamp };
      delete progress.carryWithheld[field];
    } else progress.carryWithheld[field] = why;
  }
}

const namedField = (error: unknown): string | null => {
  const field = asObject(error instanceof ControlError ? error.data : null)?.field;
  return typeof field === 'string' ? field : null;
};

function joinFieldsWithUpdates(plan: AddPlan, now: number): Record<string, Partial<FieldStamp>> {
  const fields: Record<string, Partial<FieldStamp>> = {};
  for (const [field, stamp] of Object.entries(plan.joinFields)) fields[field] = { ...stamp };
  // A device update is a new change, so the machine never applies the entry as it was.
  for (const u of plan.deviceUpdates)
    fields[u.field] = { value: u.value, updated_at: Math.max(now, u.storedAt + 1) };
  return fields;
}

async function join(
  target: AddLink,
  plan: AddPlan,
  now: number,
  progress: AddProgress,
): Promise<boolean> {
  const fields = joinFieldsWithUpdates(plan, now);
  const updates = new Set(plan.deviceUpdates.map((u) => u.field));
  const sentValues = (): Record<string, unknown> =>
    Object.fromEntries(Object.entries(fields).map(([f, s]) => [f, s.value]));
  let reply: ReturnType<typeof asObject>;
  for (let attempt = 0; ; attempt += 1) {
    try {
      reply = asObject(
        await target.request('fleet.set', {
          fleet: { id: plan.fleetId, fields },
          keep: [...plan.keep],
        }),
      );
      break;
    } catch (error) {
      const named = namedField(error);
      const code = error instanceof ControlError ? error.code : '';
      if (
        attempt === 0 &&
        (code === 'bad_request' || code === 'forbidden') &&
        named !== null &&
        Object.hasOwn(fields, named) &&
        !updates.has(named)
      ) {
        progress.joinRefused[named] = messageOf(error);
        delete fields[named];
        continue;
      }
      const data = asObject(error instanceof ControlError ? error.data : null);
      const refused = asObject(data?.refused);
      if (code === 'invalid_state' && data?.reason === 'join_refused' && refused !== null) {
        const device = plan.deviceUpdates.find((u) => Object.hasOwn(refused, u.field));
        for (const f of Object.keys(refused))
          if (f !== device?.field) progress.joinRefused[f] = refusalWords(refused[f]);
        if (device !== undefined) {
          progress.failed[target.machineId] = couldNotKeepDevice(
            target.name,
            device.name,
            refusalWords(refused[device.field]),
          );
          progress.wholeFailure = true;
        } else progress.failed[target.machineId] = messageOf(error);
        return false;
      }
      if (outcomeUnknown(error)) progress.joinUnknown = true;
      progress.failed[target.machineId] = messageOf(error);
      return false;
    }
  }
  progress.joinUnknown = false;
  const refused = asObject(reply?.refused) ?? {};
  for (const f of Object.keys(refused)) progress.joinRefused[f] = refusalWords(refused[f]);
  const kept = Array.isArray(reply?.kept) ? reply.kept.map(String).sort() : null;
  progress.joined = true;
  if (kept === null || canonicalJson(kept) !== canonicalJson([...plan.keep].sort())) {
    progress.failed[target.machineId] = didNotKeep(target.name);
    progress.wholeFailure = true;
    return false;
  }
  takeCarried(plan, stampsOf(asObject(reply?.fleet)?.fields), sentValues(), now, progress);
  return true;
}

/** Drops planned keys that changed on the machine since the review; false when it cannot tell. */
async function dropChanged(
  target: AddLink,
  pending: PlannedPreauth[],
  progress: AddProgress,
): Promise<boolean> {
  const [record, listReply] = await Promise.all([
    readFleet(target.request),
    target.request('devices.list').then(
      (r) => r,
      () => null,
    ),
  ]);
  const list = asObject(listReply);
  if (list === null || !Array.isArray(list.devices)) {
    progress.failed[target.machineId] ??= UNREADABLE_DEVICES;
    return false;
  }
  const revoked = new Set(
    record.ok
      ? fleetDevices(record.fields).flatMap((e) => (e.revoked && e.key ? [e.key] : []))
      : [],
  );
  const paired = new Set(
    list.devices.flatMap((d) => {
      const key = asObject(d)?.enroll_key;
      return typeof key === 'string' ? [key] : [];
    }),
  );
  const pendingKeys = new Set(
    (Array.isArray(list.preauthorizations) ? list.preauthorizations : []).flatMap((p) => {
      const key = asObject(p)?.key;
      return typeof key === 'string' ? [key] : [];
    }),
  );
  for (const p of pending)
    if (revoked.has(p.key) || paired.has(p.key) || pendingKeys.has(p.key))
      progress.preauthDropped.push(p.key);
  return true;
}

async function preauthorize(
  target: AddLink,
  plan: AddPlan,
  retry: boolean,
  now: number,
  progress: AddProgress,
): Promise<void> {
  const settled = (key: string) =>
    progress.preauthorized.includes(key) ||
    Object.hasOwn(progress.preauthNotes, key) ||
    progress.preauthDropped.includes(key);
  let pending = plan.preauths.filter((p) => !settled(p.key));
  if (pending.length === 0) return;
  if (retry) {
    if (!(await dropChanged(target, pending, progress))) return;
    pending = pending.filter((p) => !settled(p.key));
  }
  for (const p of pending) {
    try {
      await target.request('devices.preauthorize', {
        key: p.key,
        name: p.name,
        scopes: p.scopes,
        expires_at: preauthExpiresAt(now),
      });
      progress.preauthorized.push(p.key);
    } catch (error) {
      if (error instanceof ControlError && error.code === 'no_remote')
        progress.preauthNotes[p.key] = cannotEnrolNoRemote(target.name);
      else progress.failed[target.machineId] ??= messageOf(error);
    }
  }
}

async function carryTo(member: AddLink, plan: AddPlan, progress: AddProgress): Promise<void> {
  const fields: Record<string, FieldStamp> = { ...progress.carried };
  for (let attempt = 0; ; attempt += 1) {
    let reply: ReturnType<typeof asObject>;
    try {
      reply = asObject(
        await member.request('fleet.set', { fleet: { id: plan.fleetId, fields }, carry: true }),
      );
    } catch (error) {
      const named = namedField(error);
      if (attempt === 0 && named !== null && Object.hasOwn(fields, named)) {
        (progress.carryRefused[member.machineId] ??= {})[named] = messageOf(error);
        delete fields[named];
        continue;
      }
      progress.failed[member.machineId] = messageOf(error);
      return;
    }
    const refused = asObject(reply?.refused) ?? {};
    for (const f of Object.keys(refused))
      (progress.carryRefused[member.machineId] ??= {})[f] = refusalWords(refused[f]);
    progress.carriedTo.push(member.machineId);
    return;
  }
}

function cloneProgress(previous: AddProgress | null): AddProgress {
  if (previous === null) return emptyAddProgress();
  const copy = structuredClone(previous);
  copy.failed = {};
  copy.wholeFailure = false;
  copy.needsReview = false;
  return copy;
}

/**
 * One pass of adding `target` with `plan`, carrying its entry to `members` (the administered
 * members connected this pass). Answers the progress; never throws.
 */
export async function runAdd(
  target: AddLink,
  members: readonly AddLink[],
  plan: AddPlan,
  previous: AddProgress | null,
  now: number,
): Promise<AddProgress> {
  // A machine that joined without keeping its settings is left alone.
  if (previous !== null && previous.joined && previous.wholeFailure) return previous;
  const progress = cloneProgress(previous);
  if (progress.gone !== undefined) return progress;
  const read = await readFleet(target.request);
  if (!progress.joined) {
    if (!read.ok) {
      progress.failed[target.machineId] = read.error;
      return progress;
    }
    if (read.id !== null && read.id !== plan.fleetId) {
      progress.failed[target.machineId] = alreadyInFleet(target.name);
      progress.wholeFailure = true;
      return progress;
    }
    if (read.id === plan.fleetId) {
      if (!progress.joinUnknown) {
        progress.failed[target.machineId] = alreadyInThisFleet(target.name, plan.fleetName);
        progress.wholeFailure = true;
        return progress;
      }
      // The lost join landed, and it was atomic: its overrides are in.
      progress.joinUnknown = false;
      progress.joined = true;
      takeCarried(plan, read.fields, sentUpdateValues(plan), now, progress);
    } else if (progress.joinUnknown) {
      progress.needsReview = true;
      return progress;
    } else if (!(await join(target, plan, now, progress))) return progress;
  } else {
    if (!read.ok) {
      progress.failed[target.machineId] = read.error;
      return progress;
    }
    if (read.id === null) {
      progress.gone = leftFleetSince(target.name, plan.fleetName);
      return progress;
    }
    if (read.id !== plan.fleetId) {
      progress.gone = alreadyInFleet(target.name);
      return progress;
    }
    if (Object.keys(progress.carried).length === 0)
      takeCarried(plan, read.fields, sentUpdateValues(plan), now, progress);
  }
  await preauthorize(target, plan, previous !== null, now, progress);
  if (Object.keys(progress.carried).length > 0)
    for (const member of members) {
      if (member.machineId === target.machineId || member.daemonId === target.daemonId) continue;
      if (progress.carriedTo.includes(member.machineId)) continue;
      if (Object.hasOwn(progress.carryRefused, member.machineId)) continue;
      await carryTo(member, plan, progress);
    }
  return progress;
}

function sentUpdateValues(plan: AddPlan): Record<string, unknown> {
  return Object.fromEntries(plan.deviceUpdates.map((u) => [u.field, u.value]));
}

export function addDone(plan: AddPlan, progress: AddProgress): boolean {
  const settled = plan.preauths.every(
    (p) =>
      progress.preauthorized.includes(p.key) ||
      Object.hasOwn(progress.preauthNotes, p.key) ||
      progress.preauthDropped.includes(p.key),
  );
  return (
    progress.joined &&
    progress.gone === undefined &&
    (progress.carriedTo.length > 0 || Object.keys(progress.carryWithheld).length > 0) &&
    Object.keys(progress.failed).length === 0 &&
    settled
  );
}
