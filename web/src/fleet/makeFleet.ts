// Making machines one fleet: who can join now, the settings that are the same everywhere (fleet
// defaults) and the questions for those that differ, the devices as one template per device with
// per-machine exceptions, and the run that creates the fleet on the first joining machine, joins
// the others with the creator's stamps, records each machine's own values and only then writes
// the picked defaults. Pure: the daemons are reached through the requesters it is given.

import { ControlError } from '../core/controlError';
import type { DaemonInfo } from '../core/hello';
import { asObject } from '../core/shape';
import { ALL_SCOPES, hasScope, isScope, SCOPE_LABELS, type Scope } from '../core/trust';
import type { ControlRequester } from '../core/types/connection';
import {
  alreadyInFleet,
  needsScopeToJoin,
  notConnected,
  tooOldToJoin,
} from '../machines/fleetWords';
import { canonicalJson, type FieldStamp } from '../records/stamps';
import { sortScopes, type MemberDevice } from '../workspaces/fleetApprovals';
import { isCleanName, isFingerprint, isFleetId, isMachineId } from '../workspaces/fleetRecord';
import { supportsFleetJoin } from './fleetVersions';

// ---- names ---------------------------------------------------------------------------------------

/** A fleet name: trimmed, 1 to 64 code points, no control or invisible formatting characters. */
export function fleetName(raw: string): string | null {
  const name = raw.trim();
  return isCleanName(name, 64) ? name : null;
}

export const FALLBACK_FLEET_NAME = 'My machines';

export function defaultFleetName(deviceName: string | null): string {
  const named = deviceName === null ? null : fleetName(`${deviceName}'s machines`);
  return named ?? FALLBACK_FLEET_NAME;
}

// ---- who joins ------------------------------------------------------------------------------------

export interface JoinCandidate {
  machineId: string;
  name: string;
  hello: DaemonInfo | null;
  settings: Readonly<Record<string, unknown>> | undefined;
  inFleet: boolean;
  lastConnectedAt: number | null;
}

export type JoinStatus = { joins: true } | { joins: false; line: string };

export function joinStatus(c: JoinCandidate): JoinStatus {
  if (c.hello === null) return { joins: false, line: notConnected(c.name, c.lastConnectedAt) };
  // A member of a fleet never starts or joins another: a create would merge into its record.
  if (c.inFleet) return { joins: false, line: alreadyInFleet(c.name) };
  if (!supportsFleetJoin(c.hello) || !isMachineId(c.hello.machineId))
    return { joins: false, line: tooOldToJoin(c.name) };
  if (!hasScope(c.hello, 'machine'))
    return { joins: false, line: needsScopeToJoin(c.name, 'machine') };
  return { joins: true };
}

/** At least two machines join now and none is in a fleet. */
export function offerShown(candidates: readonly JoinCandidate[]): boolean {
  return (
    !candidates.some((c) => c.inFleet) && candidates.filter((c) => joinStatus(c).joins).length >= 2
  );
}

// ---- the migrated settings ------------------------------------------------------------------------

export interface MigratedSetting {
  key: string;
  label: string;
  /** The value in force from a tree's settings block; absent means the built-in. */
  read(settings: Readonly<Record<string, unknown>>): unknown;
  words(value: unknown): string;
}

const onOff = (v: unknown) => (v === true ? 'On' : 'Off');

function flag(key: string, label: string, builtIn: boolean): MigratedSetting {
  return {
    key,
    label,
    read: (s) => (typeof s[key] === 'boolean' ? s[key] : builtIn),
    words: onOff,
  };
}

const isWhole = (v: unknown): v is number => typeof v === 'number' && Number.isSafeInteger(v);

const BABYSIT_BUILT_IN = {
  pr_interval_s: 180,
  backoff_max_s: 1800,
  batch_s: 60,
  cooldown_s: 300,
  max_wakeups: 100,
  max_wakeups_per_hour: 6,
  quiet_max_s: 3600,
  max_hours: 24,
} as const;
/** Left out of the read when at the built-in, so an older member that decodes strictly takes the rest. */
const BABYSIT_OMITTED_AT_BUILT_IN = ['max_wakeups_per_hour', 'quiet_max_s'] as const;

function readBabysit(settings: Readonly<Record<string, unknown>>): Record<string, unknown> {
  const stored = asObject(settings.babysit) ?? {};
  const out: Record<string, unknown> = {};
  for (const [key, builtIn] of Object.entries(BABYSIT_BUILT_IN)) {
    const value = stored[key];
    const n = typeof value === 'number' ? value : builtIn;
    if ((BABYSIT_OMITTED_AT_BUILT_IN as readonly string[]).includes(key) && n === builtIn) continue;
    out[key] = n;
  }
  if (stored.lifetime === 'limited') out.lifetime = 'limited';
  return out;
}

function babysitWords(value: unknown): string {
  const v = asObject(value) ?? {};
  const num = (key: keyof typeof BABYSIT_BUILT_IN) =>
    typeof v[key] === 'number' ? (v[key] as number) : BABYSIT_BUILT_IN[key];
  const start = `checks every ${num('pr_interval_s')}s (quiet ones every ${num('quiet_max_s')}s at most), `;
  return v.lifetime === 'limited'
    ? `${start}up to ${num('max_wakeups')} wake-ups, ${num('max_wakeups_per_hour')} an hour, over ${num('max_hours')}h`
    : `${start}until done, ${num('max_wakeups_per_hour')} wake-ups an hour at most`;
}

function readRetention(settings: Readonly<Record<string, unknown>>): Record<string, unknown> {
  const stored = asObject(settings.settled_retention);
  if (stored === null || stored.action === undefined || stored.action === 'off')
    return { action: 'off' };
  if (stored.action === 'archive') return { action: 'archive', days: stored.days };
  return {
    action: 'delete',
    days: stored.days,
    delete_unsupported: stored.delete_unsupported ?? 'keep',
  };
}

function retentionWords(value: unknown): string {
  const v = asObject(value) ?? {};
  if (v.action === 'archive') return `Archive after ${String(v.days)} days`;
  if (v.action === 'delete') return `Delete after ${String(v.days)} days`;
  return 'Off';
}

const CACHE_WORDS: Readonly<Record<string, string>> = {
  auto: 'Automatic',
  '5m': '5 minutes',
  '1h': '1 hour',
};

/** The settings a fleet takes as defaults, in review order. */
export const MIGRATED_SETTINGS: readonly MigratedSetting[] = Object.freeze([
  {
    key: 'max_panes',
    label: 'Pane limit',
    read: (s) => (isWhole(s.max_panes) ? s.max_panes : 64),
    words: (v) => String(v),
  },
  {
    key: 'cache_ttl',
    label: 'Prompt cache lifetime',
    read: (s) => (typeof s.cache_ttl === 'string' ? s.cache_ttl : 'auto'),
    words: (v) => CACHE_WORDS[String(v)] ?? String(v),
  },
  flag('cross_machine_agents', 'Let agents on a machine reach my other machines', true),
  flag('auto_restart', 'Restart agent panes that exit by themselves', true),
  flag('terminal_history', 'Keep terminal history across restarts', true),
  flag('auto_settle', 'Settle idle sessions', false),
  {
    key: 'auto_settle_days',
    label: 'Settle idle sessions after',
    read: (s) => (isWhole(s.auto_settle_days) ? s.auto_settle_days : 7),
    words: (v) => (v === 1 ? '1 day' : `${String(v)} days`),
  },
  flag('settle_on_merge', 'Settle a session when its pull request is merged', true),
  {
    key: 'settled_retention',
    label: 'Clean up settled sessions',
    read: readRetention,
    words: retentionWords,
  },
  flag('worktree_cleanup', 'Clean up worktrees automatically', true),
  { key: 'babysit', label: 'Babysit limits', read: readBabysit, words: babysitWords },
  flag('claude_login_usage', 'Read Claude account limits', true),
]);

const settingOf = (key: string): MigratedSetting | undefined =>
  MIGRATED_SETTINGS.find((s) => s.key === key);

/** A value as the fleet stores its default: a delete policy that keeps what it cannot delete drops that key. */
export function fleetDefaultValue(key: string, value: unknown): unknown {
  const v = asObject(value);
  if (key === 'settled_retention' && v?.action === 'delete' && v.delete_unsupported === 'keep') {
    const rest: Record<string, unknown> = { ...v };
    delete rest.delete_unsupported;
    return rest;
  }
  return value;
}

// ---- the settings plan ------------------------------------------------------------------------------

export interface SameSetting {
  key: string;
  label: string;
  value: unknown;
  words: string;
}

export interface SettingOption {
  value: unknown;
  words: string;
  machines: string[];
  machineIds: string[];
}

export interface SettingQuestion {
  key: string;
  label: string;
  options: SettingOption[];
}

export interface SettingsPlan {
  same: SameSetting[];
  differ: SettingQuestion[];
}

const settingsOf = (c: JoinCandidate) => c.settings ?? {};

export function settingsPlan(joining: readonly JoinCandidate[]): SettingsPlan {
  const plan: SettingsPlan = { same: [], differ: [] };
  for (const setting of MIGRATED_SETTINGS) {
    const groups = new Map<string, SettingOption>();
    for (const c of joining) {
      const value = setting.read(settingsOf(c));
      const key = canonicalJson(value);
      const group = groups.get(key) ?? {
        value,
        words: setting.words(value),
        machines: [],
        machineIds: [],
      };
      group.machines.push(c.name);
      group.machineIds.push(c.machineId);
      groups.set(key, group);
    }
    const options = [...groups.values()];
    const first = options[0];
    if (first === undefined) continue;
    if (options.length === 1)
      plan.same.push({
        key: setting.key,
        label: setting.label,
        value: first.value,
        words: first.words,
      });
    else plan.differ.push({ key: setting.key, label: setting.label, options });
  }
  return plan;
}

/** Each question starts on the option holding the creating machine, else the first. */
export function defaultPicks(plan: SettingsPlan, createOn: string): Record<string, number> {
  const picks: Record<string, number> = {};
  for (const q of plan.differ) {
    const at = q.options.findIndex((o) => o.machineIds.includes(createOn));
    picks[q.key] = at < 0 ? 0 : at;
  }
  return picks;
}

export function keepsOwnLines(question: SettingQuestion, pick: number): string[] {
  return question.options.flatMap((o, i) =>
    i === pick ? [] : o.machines.map((m) => `${m} keeps ${o.words} as its own value`),
  );
}

/** Whether any migrated setting reads otherwise now. */
export function settingsChanged(
  before: Readonly<Record<string, unknown>> | undefined,
  after: Readonly<Record<string, unknown>> | undefined,
): boolean {
  return MIGRATED_SETTINGS.some(
    (s) => canonicalJson(s.read(before ?? {})) !== canonicalJson(s.read(after ?? {})),
  );
}

/** Whether the machine's settings already hold every value of an override patch. */
export function overrideNow(
  patch: Readonly<Record<string, unknown>>,
  settings: Readonly<Record<string, unknown>> | undefined,
): boolean {
  return Object.entries(patch).every(([key, value]) => {
    const setting = settingOf(key);
    const held = setting === undefined ? settings?.[key] : setting.read(settings ?? {});
    return canonicalJson(held) === canonicalJson(value);
  });
}

// ---- devices ------------------------------------------------------------------------------------------

export interface MachineDeviceList {
  /** The daemon's machine id. */
  machineId: string;
  devices: readonly MemberDevice[];
  preauthKeys: readonly string[];
}

export interface DeviceEntryPlan {
  id: string;
  name: string;
  key: string;
  scopes: Scope[];
  except: Record<string, Scope[]>;
  /** Never set by this plan. */
  extra?: Record<string, Scope[]>;
}

export interface OwnPairing {
  name: string;
  machineId: string;
}

export interface DevicePlan {
  entries: DeviceEntryPlan[];
  ownPairings: OwnPairing[];
}

export const deviceIdOfKey = (key: string): string => `d_${key.slice(7, 39)}`;

export function scopeSet(scopes: readonly string[]): Scope[] {
  return sortScopes(['view', ...scopes]).filter(isScope);
}

const DEVICE_NAME_REFUSED = /[\p{Cc}\p{Cf}\p{Zl}\p{Zp}]/u;
const goodDeviceName = (name: string) =>
  name !== '' && [...name].length <= 64 && !DEVICE_NAME_REFUSED.test(name);

interface KeyGroup {
  name: string;
  key: string;
  /** Daemon id -> the canonical scope sets of its pairings of the key. */
  sets: Map<string, Set<string>>;
  pairings: OwnPairing[];
  unknownScope: boolean;
}

export function devicePlan(lists: readonly MachineDeviceList[]): DevicePlan {
  const ownPairings: OwnPairing[] = [];
  const groups = new Map<string, KeyGroup>();
  for (const list of lists) {
    for (const d of list.devices) {
      // A member daemon's certificate is never a device.
      if (d.revoked || d.peer) continue;
      const key = d.enroll_key;
      if (key === undefined || !isFingerprint(key) || !goodDeviceName(d.name)) {
        ownPairings.push({ name: d.name, machineId: list.machineId });
        continue;
      }
      const group = groups.get(key) ?? {
        name: d.name,
        key,
        sets: new Map<string, Set<string>>(),
        pairings: [],
        unknownScope: false,
      };
      if (d.scopes.some((s) => !isScope(s))) group.unknownScope = true;
      const sets = group.sets.get(list.machineId) ?? new Set<string>();
      sets.add(canonicalJson(scopeSet(d.scopes)));
      group.sets.set(list.machineId, sets);
      group.pairings.push({ name: d.name, machineId: list.machineId });
      groups.set(key, group);
    }
  }
  const entries: DeviceEntryPlan[] = [];
  for (const group of groups.values()) {
    const split = [...group.sets.values()].some((s) => s.size > 1);
    // A machine with no pairing of the key but one waiting would enrol under the template.
    const pendingElsewhere = lists.some(
      (l) => !group.sets.has(l.machineId) && l.preauthKeys.includes(group.key),
    );
    if (split || group.unknownScope || pendingElsewhere) {
      ownPairings.push(...group.pairings);
      continue;
    }
    const held = new Map<string, Scope[]>();
    for (const [machineId, sets] of group.sets)
      held.set(machineId, JSON.parse([...sets][0] ?? '[]') as Scope[]);
    const template = scopeSet([...held.values()].flat());
    const except: Record<string, Scope[]> = {};
    for (const [machineId, scopes] of [...held].sort(([a], [b]) => (a < b ? -1 : 1))) {
      const lacks = template.filter((s) => !scopes.includes(s));
      if (lacks.length > 0) except[machineId] = lacks;
    }
    entries.push({
      id: deviceIdOfKey(group.key),
      name: group.name,
      key: group.key,
      scopes: template,
      except,
    });
  }
  entries.sort((a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
  return { entries, ownPairings };
}

export function effectiveScopes(entry: DeviceEntryPlan, machineId: string): Scope[] {
  const extra = entry.extra?.[machineId] ?? [];
  const except = entry.except[machineId] ?? [];
  return scopeSet([...entry.scopes, ...extra]).filter((s) => s === 'view' || !except.includes(s));
}

export function deviceValue(entry: DeviceEntryPlan): Record<string, unknown> {
  const value: Record<string, unknown> = { name: entry.name, key: entry.key, scopes: entry.scopes };
  if (Object.keys(entry.except).length > 0) value.except = entry.except;
  if (entry.extra !== undefined && Object.keys(entry.extra).length > 0) value.extra = entry.extra;
  return value;
}

const labelsOf = (scopes: readonly Scope[]) =>
  ALL_SCOPES.filter((s) => scopes.includes(s))
    .map((s) => SCOPE_LABELS[s])
    .join(', ');

/** "{scopes} on every machine. {exceptions}" with names by daemon id. */
export function deviceLine(
  entry: DeviceEntryPlan,
  names: Readonly<Record<string, string>>,
): string {
  const all = ALL_SCOPES.every((s) => entry.scopes.includes(s));
  const head = `${all ? 'All five scopes' : labelsOf(entry.scopes)} on every machine. `;
  const ids = Object.keys(entry.except).sort();
  if (ids.length === 0) return `${head}No exceptions.`;
  const parts = ids.map(
    (id) => `no ${labelsOf(entry.except[id] ?? [])} on ${names[id] ?? 'another machine'}`,
  );
  return `${head}${ids.length === 1 ? 'Exception' : 'Exceptions'}: ${parts.join('; ')}.`;
}

/** A keyed, live, non-peer pairing whose entry would now set other scopes than it holds. */
export function deviceDrift(plan: DevicePlan, list: MachineDeviceList): boolean {
  return list.devices.some((d) => {
    if (d.revoked || d.peer || d.enroll_key === undefined) return false;
    const entry = plan.entries.find((e) => e.key === d.enroll_key);
    if (entry === undefined) return false;
    return (
      canonicalJson(effectiveScopes(entry, list.machineId)) !== canonicalJson(scopeSet(d.scopes))
    );
  });
}

// ---- the plan ------------------------------------------------------------------------------------------

export interface SentStamp {
  value: unknown;
  updated_at: number;
}

export interface MigrationPlan {
  /** Client id of the first joining machine. */
  createOn: string;
  joinOrder: string[];
  /** Client id -> the machine's name, for the run's words. */
  names: Record<string, string>;
  createFields: Record<string, SentStamp>;
  /** Client id -> the settings patch of its own values. */
  overrides: Record<string, Record<string, unknown>>;
  laterDefaults: Record<string, unknown>;
}

export function migrationPlan(
  joining: readonly JoinCandidate[],
  settings: SettingsPlan,
  picks: Readonly<Record<string, number>>,
  devices: DevicePlan,
  now: number,
  name: string | null,
): MigrationPlan {
  const createFields: Record<string, SentStamp> = {};
  if (name !== null) createFields.name = { value: name, updated_at: now };
  for (const s of settings.same)
    createFields[`default.${s.key}`] = {
      value: fleetDefaultValue(s.key, s.value),
      updated_at: now,
    };
  for (const e of devices.entries)
    createFields[`device.${e.id}`] = { value: deviceValue(e), updated_at: now };
  const overrides: Record<string, Record<string, unknown>> = {};
  const laterDefaults: Record<string, unknown> = {};
  for (const q of settings.differ) {
    const at = picks[q.key];
    const pick = at !== undefined && at >= 0 && at < q.options.length ? at : 0;
    const picked = q.options[pick];
    if (picked === undefined) continue;
    laterDefaults[q.key] = fleetDefaultValue(q.key, picked.value);
    q.options.forEach((o, i) => {
      if (i === pick) return;
      for (const id of o.machineIds) overrides[id] = { ...overrides[id], [q.key]: o.value };
    });
  }
  return {
    createOn: joining[0]?.machineId ?? '',
    joinOrder: joining.map((c) => c.machineId),
    names: Object.fromEntries(joining.map((c) => [c.machineId, c.name])),
    createFields,
    overrides,
    laterDefaults,
  };
}

// ---- the run ---------------------------------------------------------------------------------------------

export interface MigrationMember {
  request: ControlRequester;
  /** The daemon's machine id from its hello. */
  daemonId: string;
}

export interface MigrationProgress {
  fleetId: string | null;
  carried: Record<string, FieldStamp>;
  joined: string[];
  /** Client id -> the daemon's words. */
  failed: Record<string, string>;
  overridden: string[];
  defaultsWritten: string[];
  /** A create was sent and no answer came back: the fleet may exist on the creator. */
  createUnanswered: boolean;
}

export const NO_FLEET_ANSWER = 'The machine did not answer with a fleet.';
export const CREATE_NOT_OURS =
  'The fleet on that machine holds settings or devices this review did not write, so no other machine joined it.';

export function emptyProgress(): MigrationProgress {
  return {
    fleetId: null,
    carried: {},
    joined: [],
    failed: {},
    overridden: [],
    defaultsWritten: [],
    createUnanswered: false,
  };
}

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));
/** No daemon answer came back: the request may have landed. */
const unanswered = (error: unknown) => !(error instanceof ControlError) || error.code === 'timeout';

const CARRIED_FAMILY = /^(?:member|device|default)\.|^name$/;

/**
 * The created fleet's carried fields, when its record is exactly what the create wrote: every
 * carried family stamped by the creator, equal to what was sent apart from the creator's own
 * member field, and every created field present; else null.
 */
export function createdFields(
  fields: unknown,
  plan: MigrationPlan,
  creatorId: string,
): Record<string, FieldStamp> | null {
  const record = asObject(fields);
  if (record === null) return null;
  const own = `member.${creatorId}`;
  const carried: Record<string, FieldStamp> = {};
  for (const [field, raw] of Object.entries(record)) {
    if (!CARRIED_FAMILY.test(field)) continue;
    const stamp = asObject(raw);
    if (stamp === null || stamp.machine_id !== creatorId || typeof stamp.updated_at !== 'number')
      return null;
    if (field !== own) {
      const sent = Object.hasOwn(plan.createFields, field) ? plan.createFields[field] : undefined;
      if (sent === undefined || canonicalJson(sent.value) !== canonicalJson(stamp.value))
        return null;
    }
    carried[field] = { value: stamp.value, updated_at: stamp.updated_at, machine_id: creatorId };
  }
  if (Object.keys(plan.createFields).some((f) => !Object.hasOwn(carried, f))) return null;
  return carried;
}

const fleetOfReply = (reply: unknown) => asObject(asObject(reply)?.fleet);

async function create(
  p: MigrationProgress,
  plan: MigrationPlan,
  creator: MigrationMember,
): Promise<void> {
  const id = plan.createOn;
  const name = plan.names[id] ?? id;
  const held = fleetOfReply(await creator.request('fleet.get'));
  if (held !== null) {
    // After a create that got no answer, the fleet there may be the one it made.
    const carried =
      p.createUnanswered && isFleetId(held.id)
        ? createdFields(held.fields, plan, creator.daemonId)
        : null;
    if (carried === null) {
      p.failed[id] = alreadyInFleet(name);
      return;
    }
    p.fleetId = held.id as string;
    p.carried = carried;
    p.joined.push(id);
    p.createUnanswered = false;
    return;
  }
  let reply: unknown;
  try {
    reply = await creator.request('fleet.set', { fleet: { fields: plan.createFields } });
  } catch (error) {
    if (unanswered(error)) p.createUnanswered = true;
    throw error;
  }
  p.createUnanswered = false;
  const fleet = fleetOfReply(reply);
  if (fleet === null || !isFleetId(fleet.id)) {
    p.failed[id] = NO_FLEET_ANSWER;
    return;
  }
  const carried = createdFields(fleet.fields, plan, creator.daemonId);
  if (carried === null) {
    p.failed[id] = CREATE_NOT_OURS;
    return;
  }
  p.fleetId = fleet.id;
  p.carried = carried;
  p.joined.push(id);
}

async function join(
  p: MigrationProgress,
  plan: MigrationPlan,
  id: string,
  member: MigrationMember,
  beforeJoin: (clientId: string) => Promise<string | null>,
): Promise<void> {
  const fleetId = p.fleetId as string;
  const held = fleetOfReply(await member.request('fleet.get'));
  if (held !== null) {
    // Only this run's join puts a machine into the fleet it just minted: a join whose answer
    // was lost landed.
    if (held.id === fleetId) p.joined.push(id);
    else p.failed[id] = alreadyInFleet(plan.names[id] ?? id);
    return;
  }
  const problem = await beforeJoin(id);
  if (problem !== null) {
    p.failed[id] = problem;
    return;
  }
  const reply = await member.request('fleet.set', { fleet: { id: fleetId, fields: p.carried } });
  if (fleetOfReply(reply)?.id !== fleetId) {
    p.failed[id] = NO_FLEET_ANSWER;
    return;
  }
  p.joined.push(id);
}

/** The picked defaults no machine that keeps its own value holds back any more. */
function writableDefaults(plan: MigrationPlan, p: MigrationProgress): string[] {
  return Object.keys(plan.laterDefaults).filter(
    (key) =>
      !p.defaultsWritten.includes(key) &&
      Object.entries(plan.overrides).every(
        ([id, patch]) =>
          !Object.hasOwn(patch, key) || (p.joined.includes(id) && p.overridden.includes(id)),
      ),
  );
}

async function writeDefaults(
  p: MigrationProgress,
  plan: MigrationPlan,
  members: Readonly<Record<string, MigrationMember>>,
  now: number,
): Promise<void> {
  const keys = writableDefaults(plan, p);
  if (keys.length === 0) return;
  const present = (id: string) => Object.hasOwn(members, id) && p.joined.includes(id);
  const writerId = present(plan.createOn) ? plan.createOn : plan.joinOrder.find(present);
  const writer = writerId === undefined ? undefined : members[writerId];
  if (writerId === undefined || writer === undefined) return;
  const fields: Record<string, SentStamp> = {};
  for (const key of keys)
    fields[`default.${key}`] = { value: plan.laterDefaults[key], updated_at: now };
  let reply: Record<string, unknown> | null;
  try {
    reply = asObject(
      await writer.request('fleet.set', { fleet: { id: p.fleetId, fields }, carry: true }),
    );
  } catch (error) {
    p.failed[writerId] = messageOf(error);
    return;
  }
  const accepted = asObject(reply?.accepted) ?? {};
  const answered = asObject(fleetOfReply(reply)?.fields) ?? {};
  const stamps: Record<string, FieldStamp> = {};
  for (const key of keys) {
    const field = `default.${key}`;
    if (accepted[field] !== true) continue;
    const held = asObject(answered[field]);
    stamps[field] =
      held !== null &&
      typeof held.updated_at === 'number' &&
      typeof held.machine_id === 'string' &&
      canonicalJson(held.value) === canonicalJson(plan.laterDefaults[key])
        ? { value: held.value, updated_at: held.updated_at, machine_id: held.machine_id }
        : { value: plan.laterDefaults[key], updated_at: now, machine_id: writer.daemonId };
    p.defaultsWritten.push(key);
  }
  if (Object.keys(stamps).length === 0) return;
  // The carrier brings them later where this fails.
  for (const id of p.joined) {
    const member = id === writerId ? undefined : members[id];
    if (member === undefined) continue;
    await member
      .request('fleet.set', { fleet: { id: p.fleetId, fields: stamps }, carry: true })
      .catch(() => undefined);
  }
}

/**
 * One pass of the migration from `previous`; answers the progress and never throws. Members
 * are the planned machines connected this pass (client id -> link); a missing one is skipped.
 */
export async function runMigration(
  members: Readonly<Record<string, MigrationMember>>,
  plan: MigrationPlan,
  previous: MigrationProgress | null,
  now: number,
  beforeJoin: (clientId: string) => Promise<string | null>,
): Promise<MigrationProgress> {
  const base = previous ?? emptyProgress();
  const p: MigrationProgress = {
    ...base,
    carried: { ...base.carried },
    joined: [...base.joined],
    failed: {},
    overridden: [...base.overridden],
    defaultsWritten: [...base.defaultsWritten],
  };
  if (p.fleetId === null) {
    const creator = members[plan.createOn];
    if (creator === undefined) return p;
    try {
      await create(p, plan, creator);
    } catch (error) {
      p.failed[plan.createOn] = messageOf(error);
    }
    if (p.fleetId === null) return p;
  }
  for (const id of plan.joinOrder) {
    const member = members[id];
    if (p.joined.includes(id) || member === undefined) continue;
    try {
      await join(p, plan, id, member, beforeJoin);
    } catch (error) {
      p.failed[id] = messageOf(error);
    }
  }
  for (const id of plan.joinOrder) {
    const patch = plan.overrides[id];
    const member = members[id];
    if (patch === undefined || member === undefined) continue;
    if (!p.joined.includes(id) || p.overridden.includes(id)) continue;
    try {
      await member.request('settings.update', patch);
      p.overridden.push(id);
    } catch (error) {
      p.failed[id] = messageOf(error);
    }
  }
  await writeDefaults(p, plan, members, now);
  return p;
}

export function migrationDone(plan: MigrationPlan, progress: MigrationProgress): boolean {
  return (
    progress.fleetId !== null &&
    Object.keys(progress.failed).length === 0 &&
    Object.keys(plan.laterDefaults).every((k) => progress.defaultsWritten.includes(k))
  );
}

// ---- the review's machines -------------------------------------------------------------------------

export interface ListedMachine {
  id: string;
  name: string;
}

export interface ReviewCandidate extends JoinCandidate {
  request: ControlRequester | null;
}

export interface JoinReview {
  joining: ReviewCandidate[];
  waiting: { name: string; line: string }[];
  settings: SettingsPlan;
}

/** The listed machines with their live data; one never confirmed waits as not connected. */
export function joinReview(
  listed: readonly ListedMachine[],
  live: readonly ReviewCandidate[],
): JoinReview {
  const { joining, waiting } = joinSplit(listed, live);
  return { joining, waiting, settings: settingsPlan(joining) };
}

/** The review's machines that join and those that wait, without the settings plan. */
export function joinSplit(
  listed: readonly ListedMachine[],
  live: readonly ReviewCandidate[],
): Omit<JoinReview, 'settings'> {
  const joining: ReviewCandidate[] = [];
  const waiting: { name: string; line: string }[] = [];
  for (const m of listed) {
    const c = live.find((l) => l.machineId === m.id) ?? {
      machineId: m.id,
      name: m.name,
      hello: null,
      settings: undefined,
      inFleet: false,
      lastConnectedAt: null,
      request: null,
    };
    const status = joinStatus(c);
    if (status.joins && c.request !== null) joining.push(c);
    else waiting.push({ name: c.name, line: status.joins ? notConnected(c.name) : status.line });
  }
  return { joining, waiting };
}

/**
 * The names of the machines that changed since the review: a joining one gone or now another
 * daemon, a new one that can join, or a reviewed setting that reads otherwise.
 */
export function reviewChanges(before: JoinReview, after: JoinReview): string[] {
  const names: string[] = [];
  for (const b of before.joining) {
    const a = after.joining.find((c) => c.machineId === b.machineId);
    if (
      a === undefined ||
      a.hello?.machineId !== b.hello?.machineId ||
      settingsChanged(b.settings, a.settings)
    )
      names.push(b.name);
  }
  for (const a of after.joining)
    if (!before.joining.some((b) => b.machineId === a.machineId)) names.push(a.name);
  return names;
}
