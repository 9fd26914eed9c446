// How the fleet's shared permission lists and environment names read: the lines under "Settings"
// on Settings > Machines, and the rows of one machine's own page, where an allow list is approved
// and environment values are set. An approval is offered only for the list the record holds now,
// so what a person approves is exactly what the page shows.

import type { FleetCapabilityEntry } from '../../fleet/fleetCaps';
import { compareBytes, type FieldStamp } from '../../records/stamps';
import {
  readSettingsValue,
  settingsKey,
  SETTINGS_LISTS,
  type SettingsList,
  type SettingsValue,
} from './settingsShare';
import { settingsReport, settingsReportIsCurrent, type SettingsMemberLine } from './sharedSettings';

export type SettingsTone = 'ok' | 'warn' | 'muted';

export const SETTINGS_TITLES: Readonly<Record<SettingsList, string>> = {
  deny: 'Deny rules',
  ask: 'Ask rules',
  allow: 'Allow rules',
  env: 'Environment names',
};

export const SETTINGS_CHANGED = 'Changed since it was shown; look again';
export const CANNOT_COMPUTE = 'This device cannot compute the check';

const STATE_WORDS: Readonly<Record<string, string>> = {
  loaded: 'applies',
  needs_approval: 'waits for approval',
  declined: 'declined',
};

/** A report state in words; one without words cannot be used there. */
export const settingsStateWords = (state: string): string =>
  Object.hasOwn(STATE_WORDS, state)
    ? (STATE_WORDS[state] as string)
    : 'cannot be used on this machine';

// ---- Settings > Machines ----------------------------------------------------------------------

export function memberLinePhrase(line: SettingsMemberLine): string {
  if (line.state === 'env_set') return 'set';
  if (line.state === 'env_missing') return `${line.missing ?? 0} not set`;
  if (line.state === 'behind') return 'not caught up';
  return settingsStateWords(line.state);
}

export function memberLineTone(line: SettingsMemberLine): SettingsTone {
  if (line.state === 'loaded' || line.state === 'env_set') return 'ok';
  if (line.state === 'declined' || line.state === 'behind') return 'muted';
  return 'warn';
}

/** "{title} · {n}", n the record's rules or names. */
export const settingsRowLine = (value: SettingsValue): string =>
  `${SETTINGS_TITLES[value.list]} · ${value.items.length}`;

// ---- a machine's own page ---------------------------------------------------------------------

export type EnvNameState = 'missing' | 'stored' | 'elsewhere';

export interface EnvNameRow {
  name: string;
  /** missing: no value here; stored: a value set here; elsewhere: taken from the machine itself. */
  state: EnvNameState;
}

export interface MachineSettingsRow {
  list: SettingsList;
  key: string;
  entry: FleetCapabilityEntry;
  /** The record's list, or null when the record holds none. */
  value: SettingsValue | null;
  line: string;
  tone: SettingsTone;
  /** The report is about the record's list (env: by its key alone). */
  current: boolean;
  /**
   * The allow list's approval: "offer" draws "Approve…", "stale" draws the changed note instead
   * (no record list, or the record's digest differs from the report's); null offers neither.
   */
  approve: 'offer' | 'stale' | null;
  /** A current, declined allow list can be taken back. */
  undo: boolean;
  /** The rules the dialog shows (the record's). */
  rules: readonly string[];
  /** Env names, drawn only while the report is loaded. */
  names: readonly EnvNameRow[];
}

/**
 * One row per list this machine reports (not "not_targeted"), in the order deny, ask, allow, env.
 * A permission list's words are used when its report is current or it waits for approval;
 * otherwise the line waits for the machine to report and the row counts as behind.
 */
export function machineSettingsRows(
  entries: readonly FleetCapabilityEntry[],
  fields: Readonly<Record<string, FieldStamp>>,
  digests: Partial<Record<SettingsList, string | null>>,
  machine: string,
): MachineSettingsRow[] {
  return SETTINGS_LISTS.flatMap((list): MachineSettingsRow[] => {
    const entry = settingsReport({ entries }, list);
    if (entry === undefined || entry.state === 'not_targeted') return [];
    const value = readSettingsValue(fields, list);
    const key = settingsKey(list);
    return [list === 'env' ? envRow(entry, value, key) : permissionRow(list, entry, value, key)];
  });

  function permissionRow(
    list: SettingsList,
    entry: FleetCapabilityEntry,
    value: SettingsValue | null,
    key: string,
  ): MachineSettingsRow {
    const digest = digests[list];
    const current = value !== null && settingsReportIsCurrent(value, entry, digest);
    const n = value?.items.length ?? entry.rules ?? 0;
    const waits = list === 'allow' && entry.state === 'needs_approval';
    const worded = current || waits;
    const line = `${SETTINGS_TITLES[list]} · ${n} · ${
      worded ? settingsStateWords(entry.state) : `waiting for ${machine} to report`
    }`;
    const tone: SettingsTone =
      !worded || entry.state === 'declined' ? 'muted' : entry.state === 'loaded' ? 'ok' : 'warn';
    const stale = value === null || (typeof digest === 'string' && digest !== entry.digest);
    return {
      list,
      key,
      entry,
      value,
      line,
      tone,
      current,
      approve: waits ? (stale ? 'stale' : 'offer') : null,
      undo: list === 'allow' && current && entry.state === 'declined',
      rules: value?.items ?? [],
      names: [],
    };
  }

  function envRow(
    entry: FleetCapabilityEntry,
    value: SettingsValue | null,
    key: string,
  ): MachineSettingsRow {
    const missing = entry.missing ?? [];
    const stored = entry.stored ?? [];
    const names = value?.items ?? [...new Set([...stored, ...missing])].sort(compareBytes);
    const loaded = entry.state === 'loaded';
    const title = `${SETTINGS_TITLES.env} · ${names.length}`;
    return {
      list: 'env',
      key,
      entry,
      value,
      line: loaded ? title : `${title} · ${settingsStateWords(entry.state)}`,
      tone: loaded ? 'ok' : entry.state === 'declined' ? 'muted' : 'warn',
      current: true,
      approve: null,
      undo: false,
      rules: [],
      names: loaded
        ? names.map((name) => ({
            name,
            state: missing.includes(name)
              ? 'missing'
              : stored.includes(name)
                ? 'stored'
                : 'elsewhere',
          }))
        : [],
    };
  }
}

/** Whether the machine page draws a Settings group for these entries. */
export const hasMachineSettings = (entries: readonly FleetCapabilityEntry[]): boolean =>
  entries.some((e) => e.kind === 'settings' && e.state !== 'not_targeted');
