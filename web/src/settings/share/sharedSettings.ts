// The fleet's shared permission lists and environment names as the members report them: the
// digest an allow list's approval names, whether a member's report is about the list the record
// holds now, what each member still owes, and the lines of Settings > Machines.

import { useMemo } from 'react';
import { canonical, sha256Hex, useTextDigest } from '../../fleet/capDigests';
import type { FleetCapabilityEntry } from '../../fleet/fleetCaps';
import { compareBytes, type FieldStamp } from '../../records/stamps';
import {
  fitsRule,
  MAX_RULES,
  readSettingsValue,
  settingsKey,
  SETTINGS_LISTS,
  targetsMember,
  type SettingsList,
  type SettingsValue,
} from './settingsShare';

/** A record member as these rules read it (the fleet tools' member reading fits it). */
export interface SettingsMember {
  machineId: string;
  name: string;
  /** Its daemon takes shared settings (0.700.0). */
  settings: boolean;
  /** Its report; undefined while never seen. */
  entries: readonly FleetCapabilityEntry[] | undefined;
  /** Connected without a report yet. */
  unreported: boolean;
}

/** The shared lists the record holds, in the order deny, ask, allow, env. */
export function readSettingsValues(fields: Readonly<Record<string, FieldStamp>>): SettingsValue[] {
  return SETTINGS_LISTS.flatMap((list) => readSettingsValue(fields, list) ?? []);
}

/** A list a daemon takes: 1 to 200 rules, each one it takes. */
export const fitsList = (rules: readonly string[]): boolean =>
  rules.length >= 1 && rules.length <= MAX_RULES && rules.every(fitsRule);

/** The text a rules digest hashes: {"rules": [...]} with the rules sorted by UTF-8 bytes. */
export const settingsDigestSource = (rules: readonly string[]): string =>
  canonical({ rules: [...rules].sort(compareBytes) });

export const settingsRulesDigest = (rules: readonly string[]): Promise<string | null> =>
  sha256Hex(settingsDigestSource(rules));

/** The rules digest of the list shown; null until computed or where it cannot be. */
export function useSettingsDigest(rules: readonly string[] | null): string | null {
  const source = useMemo(() => (rules === null ? null : settingsDigestSource(rules)), [rules]);
  return useTextDigest(source);
}

/** A member's report of one list. */
export function settingsReport(
  member: Pick<SettingsMember, 'entries'>,
  list: SettingsList,
): FleetCapabilityEntry | undefined {
  const key = settingsKey(list);
  return member.entries?.find((e) => e.kind === 'settings' && e.key === key);
}

/**
 * A report is about the record's list: never "not_targeted" (the record decides who a field is
 * for), "invalid" always, an env report always (it is matched by its key), and a permission list
 * only when it names the record's rules digest (never while that is not computed).
 */
export function settingsReportIsCurrent(
  value: SettingsValue,
  entry: FleetCapabilityEntry,
  digest: string | null | undefined,
): boolean {
  if (entry.state === 'not_targeted') return false;
  if (entry.state === 'invalid' || value.list === 'env') return true;
  return typeof digest === 'string' && entry.digest === digest;
}

export type SettingsAsk = { approve: true } | 'pending' | null;

/**
 * What a member owes for a shared list: null when nothing (not for it, a daemon before shared
 * settings, or a current report asking nothing), undefined while its report is unknown,
 * "pending" while its report is not about the record's list, and an approval for a current allow
 * list waiting for one. Nothing else ever waits.
 */
export function settingsMemberAsk(
  value: SettingsValue,
  member: SettingsMember,
  digest: string | null | undefined,
): SettingsAsk | undefined {
  if (!targetsMember(value.machines, member.machineId) || !member.settings) return null;
  if (member.entries === undefined || member.unreported) return undefined;
  const entry = settingsReport(member, value.list);
  if (entry === undefined || !settingsReportIsCurrent(value, entry, digest)) return 'pending';
  return value.list === 'allow' && entry.state === 'needs_approval' ? { approve: true } : null;
}

export function membersNeedingApproval(
  value: SettingsValue,
  members: readonly SettingsMember[],
  digest: string | null | undefined,
): SettingsMember[] {
  return members.filter((m) => {
    const ask = settingsMemberAsk(value, m, digest);
    return ask !== null && ask !== undefined && ask !== 'pending';
  });
}

const takesList = (value: SettingsValue, m: SettingsMember) =>
  m.settings && targetsMember(value.machines, m.machineId);

const loadedEnv = (m: SettingsMember): FleetCapabilityEntry | undefined => {
  const entry = settingsReport(m, 'env');
  return entry?.state === 'loaded' ? entry : undefined;
};

/** Where a shared name has a value: only a loaded env report says; every other member is unknown. */
export function envStatus(
  value: SettingsValue,
  name: string,
  members: readonly SettingsMember[],
): { total: number; notSet: number; unknown: number } {
  const out = { total: 0, notSet: 0, unknown: 0 };
  for (const m of members) {
    if (!takesList(value, m)) continue;
    out.total += 1;
    const entry = loadedEnv(m);
    if (entry === undefined) out.unknown += 1;
    else if (entry.missing?.includes(name) === true) out.notSet += 1;
  }
  return out;
}

export function envNotSetMembers(
  value: SettingsValue,
  name: string,
  members: readonly SettingsMember[],
): SettingsMember[] {
  return members.filter(
    (m) => takesList(value, m) && loadedEnv(m)?.missing?.includes(name) === true,
  );
}

export type SettingsLineState =
  'loaded' | 'needs_approval' | 'declined' | 'invalid' | 'env_missing' | 'env_set' | 'behind';

export interface SettingsMemberLine {
  machineId: string;
  name: string;
  state: SettingsLineState;
  /** Names without a value there ("env_missing"). */
  missing?: number;
}

export interface FleetSettingsRow {
  list: SettingsList;
  value: SettingsValue;
  lines: SettingsMemberLine[];
}

const WORDED = new Set(['loaded', 'needs_approval', 'declined']);

/**
 * One row per shared list and one line per member that takes settings, has reported and is
 * targeted: "behind" while its report is missing or not about the record's list; an env list
 * loaded there is "env_missing" or "env_set"; else the report's state ("invalid" for one this
 * client has no words for).
 */
export function fleetSettingsRows(
  fields: Readonly<Record<string, FieldStamp>>,
  members: readonly SettingsMember[],
  digests: Partial<Record<SettingsList, string | null>>,
): FleetSettingsRow[] {
  return readSettingsValues(fields).map((value) => ({
    value,
    list: value.list,
    lines: members.flatMap((m): SettingsMemberLine[] => {
      if (!takesList(value, m) || m.entries === undefined || m.unreported) return [];
      const base = { machineId: m.machineId, name: m.name };
      const entry = settingsReport(m, value.list);
      if (entry === undefined || !settingsReportIsCurrent(value, entry, digests[value.list]))
        return [{ ...base, state: 'behind' }];
      if (value.list === 'env' && entry.state === 'loaded') {
        const missing = entry.missing?.length ?? 0;
        return [
          missing > 0 ? { ...base, state: 'env_missing', missing } : { ...base, state: 'env_set' },
        ];
      }
      const state = WORDED.has(entry.state) ? (entry.state as SettingsLineState) : 'invalid';
      return [{ ...base, state }];
    }),
  }));
}
