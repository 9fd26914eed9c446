// Sharing Claude permission lists and environment names with a fleet: the record fields and
// their values, the limits a daemon checks, the reserved names, the one-off rule test, and what
// the Settings tab's blocks and environment rows say about a list against the fleet's copy.

import { asObject } from '../../core/shape';
import type { FieldStamp } from '../../records/stamps';
import { isMachineId, TOMBSTONE } from '../../workspaces/fleetRecord';

export const PERMISSION_LISTS = ['deny', 'ask', 'allow'] as const;
export type PermissionList = (typeof PERMISSION_LISTS)[number];
export type SettingsList = PermissionList | 'env';
export const SETTINGS_LISTS: readonly SettingsList[] = [...PERMISSION_LISTS, 'env'];

export const MAX_RULES = 200;
export const MAX_RULE_LENGTH = 512;
export const MAX_ENV_NAMES = 64;
/** Rules shown whole up to this many; past it the first `CHIPS_CUT` and a count. */
export const CHIPS_WHOLE = 8;
export const CHIPS_CUT = 6;

export type ShareMachinesValue = 'all' | string[];

export const settingsKey = (list: SettingsList): string => `cap.settings.${list}`;
export const itemsKey = (list: SettingsList): 'rules' | 'names' =>
  list === 'env' ? 'names' : 'rules';

const REFUSED = /[\p{Cc}\p{Cf}\u2028\u2029]/u;
const points = (text: string) => [...text].length;

/** A rule a share can carry: 1 to 512 code points without control or format characters. */
export const fitsRule = (rule: string): boolean =>
  points(rule) >= 1 && points(rule) <= MAX_RULE_LENGTH && !REFUSED.test(rule);

/** Names the product or the Claude login set for each session; a share never carries them. */
export function isReservedEnvName(name: string): boolean {
  const upper = name.toUpperCase();
  return (
    upper.startsWith('TARVO_') ||
    upper.startsWith('ANTHROPIC_') ||
    name === 'CLAUDE_CODE_OAUTH_TOKEN' ||
    name === 'CLAUDE_CONFIG_DIR'
  );
}

const PATH_START = /(?:^|\s)(?:\/|~\/|[A-Za-z]:[\\/])/;
const COMMIT = /(?:^|[^0-9A-Za-z])([0-9a-fA-F]{7,40})(?![0-9A-Za-z])/g;

/**
 * A rule that names what one past session approved: a path, a quote in its argument, or a
 * commit hash (7 to 40 hex digits holding both a digit and a letter).
 */
export function isOneOffRule(rule: string): boolean {
  const open = rule.indexOf('(');
  if (open >= 0) {
    const argument = rule.slice(open + 1);
    if (PATH_START.test(argument) || /["']/.test(argument)) return true;
  }
  for (const match of rule.matchAll(COMMIT)) {
    const run = match[1] ?? '';
    if (/[0-9]/.test(run) && /[a-fA-F]/.test(run)) return true;
  }
  return false;
}

/** A list's rules on this machine: the user settings file's, then the local file's, each once. */
export function localRules(
  permissions:
    | {
        allow: string[];
        deny: string[];
        ask: string[];
        local_allow?: string[];
        local_deny?: string[];
        local_ask?: string[];
      }
    | undefined,
  list: PermissionList,
): string[] {
  if (permissions === undefined) return [];
  const local = permissions[`local_${list}`] ?? [];
  return [...new Set([...permissions[list], ...local])];
}

export interface SettingsValue {
  list: SettingsList;
  items: string[];
  machines: ShareMachinesValue;
  sharedFrom?: string;
  sharedBy?: string;
}

function machinesOf(raw: unknown): ShareMachinesValue | null {
  if (raw === 'all') return 'all';
  if (!Array.isArray(raw) || raw.length === 0 || !raw.every(isMachineId)) return null;
  return [...raw];
}

/** The fleet's copy of a list, or null when the record holds none (or a tombstone, or a bad shape). */
export function readSettingsValue(
  fields: Readonly<Record<string, FieldStamp>>,
  list: SettingsList,
): SettingsValue | null {
  const stamp = Object.hasOwn(fields, settingsKey(list)) ? fields[settingsKey(list)] : undefined;
  if (stamp === undefined || stamp.value === TOMBSTONE) return null;
  const value = asObject(stamp.value);
  if (value === null) return null;
  const items = value[itemsKey(list)];
  if (!Array.isArray(items) || items.length === 0 || !items.every((i) => typeof i === 'string'))
    return null;
  const machines = machinesOf(value.machines);
  if (machines === null) return null;
  const out: SettingsValue = { list, items: [...(items as string[])], machines };
  if (typeof value.shared_from === 'string') out.sharedFrom = value.shared_from;
  if (typeof value.shared_by === 'string') out.sharedBy = value.shared_by;
  return out;
}

/** Whether a shared value is for a machine. */
export const targetsMember = (machines: ShareMachinesValue, machineId: string): boolean =>
  machines === 'all' || machines.includes(machineId);

export const unsharableRules = (local: readonly string[]): string[] =>
  local.filter((r) => !fitsRule(r));

/** One-off rules of the local list that the fleet's copy does not already hold. */
export const oneOffRules = (local: readonly string[], shared: readonly string[]): string[] =>
  local.filter((r) => fitsRule(r) && isOneOffRule(r) && !shared.includes(r));

/** The rules a share carries: the local list that fits, one-offs left out when asked. */
export function rulesToShare(
  local: readonly string[],
  shared: readonly string[],
  leaveOut: boolean,
): string[] {
  const offs = leaveOut ? new Set(oneOffRules(local, shared)) : new Set<string>();
  return local.filter((r) => fitsRule(r) && !offs.has(r));
}

export const unsharedRules = (local: readonly string[], shared: readonly string[]): string[] =>
  local.filter((r) => !shared.includes(r));

const sameSet = (a: readonly string[], b: readonly string[]) =>
  a.length === b.length && a.every((x) => b.includes(x));

/** Rules first by kind: shared-or-ordinary rules, then one-offs, each group in list order. */
export function chipOrder(local: readonly string[], shared: readonly string[]): string[] {
  const offs = local.filter((r) => isOneOffRule(r) && !shared.includes(r));
  return [...local.filter((r) => !offs.includes(r)), ...offs];
}

/** The chips a block draws: all up to 8, else the first 6 and how many more. */
export function chipCut(rules: readonly string[]): { shown: string[]; more: number } {
  if (rules.length <= CHIPS_WHOLE) return { shown: [...rules], more: 0 };
  return { shown: rules.slice(0, CHIPS_CUT), more: rules.length - CHIPS_CUT };
}

export interface PermissionBlockState {
  list: PermissionList;
  local: string[];
  shared: SettingsValue | null;
  /** The one-off rules the box would leave out (empty: no box). */
  oneOffs: string[];
  /** The list and the fleet's copy differ in either direction. */
  differs: boolean;
  /** What a share would carry with the box as it stands. */
  toShare: string[];
  /** Rules only the fleet's copy holds: a share from here drops them. */
  removed: number;
  overCap: boolean;
  unsharable: number;
  truncated: boolean;
  canShare: boolean;
}

export function permissionBlock(
  list: PermissionList,
  local: readonly string[],
  shared: SettingsValue | null,
  leaveOut: boolean,
  truncated: boolean,
): PermissionBlockState {
  const held = shared?.items ?? [];
  const toShare = rulesToShare(local, held, leaveOut);
  const differs = !sameSet(toShare, held);
  const overCap = toShare.length > MAX_RULES;
  const removed = shared === null ? 0 : held.filter((r) => !toShare.includes(r)).length;
  return {
    list,
    local: [...local],
    shared,
    oneOffs: differs ? oneOffRules(local, held) : [],
    differs,
    toShare,
    removed,
    overCap,
    unsharable: unsharableRules(local).length,
    truncated,
    canShare: !truncated && !overCap && toShare.length > 0 && differs,
  };
}

export interface EnvRow {
  name: string;
  shared: boolean;
  reserved: boolean;
}

export interface EnvSectionState {
  rows: EnvRow[];
  /** The names a share carries: shared names still here, then the picked ones. */
  toShare: string[];
  overCap: boolean;
  /** Names the fleet holds that this machine no longer has. */
  removed: number;
  /** Nothing picked, but the fleet's copy holds names this machine dropped. */
  shrink: boolean;
  canShare: boolean;
}

export function envSection(
  local: readonly string[],
  shared: SettingsValue | null,
  picked: ReadonlySet<string>,
): EnvSectionState {
  const held = shared?.items ?? [];
  const rows = local.map((name) => ({
    name,
    shared: held.includes(name),
    reserved: isReservedEnvName(name),
  }));
  const kept = rows.filter((r) => r.shared && !r.reserved).map((r) => r.name);
  const fresh = rows
    .filter((r) => !r.shared && !r.reserved && picked.has(r.name))
    .map((r) => r.name);
  const toShare = [...kept, ...fresh];
  const removed = held.filter((n) => !local.includes(n)).length;
  const shrink = fresh.length === 0 && removed > 0;
  const overCap = toShare.length > MAX_ENV_NAMES;
  return {
    rows,
    toShare,
    overCap,
    removed,
    shrink,
    canShare: !overCap && toShare.length > 0 && (fresh.length > 0 || shrink),
  };
}
