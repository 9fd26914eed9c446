// Fleet tools for Claude started outside Tarvo on a machine: the daemon has the Claude CLI install
// the approved hooks, skills and plugins from its own marketplace, all skills in one generated
// plugin. This reads the tree's `fleet_outside`, the rows of the section (the items reported,
// then what is still to come) and what stays in Tarvo's sessions only.

import { asObject } from '../core/shape';
import { hookItemName, isHookName } from './capHooks';
import type { FleetCapabilityEntry } from './fleetCaps';

export const SKILLS_PLUGIN = 'tarvo-fleet-skills';
export const OUTSIDE_MARKETPLACE = 'tarvo-fleet';

export interface OutsideItem {
  name: string;
  state: string;
  key?: string;
  digest?: string;
  message?: string;
  at?: number;
}

export interface FleetOutside {
  on: boolean;
  /** "off", "working", "ok", "error", "unavailable", or a newer state as it came. */
  state: string;
  reason?: string;
  cliVersion?: string;
  checkedAt?: number;
  items: OutsideItem[];
}

const text = (v: unknown): string | undefined => (typeof v === 'string' ? v : undefined);
const count = (v: unknown): number | undefined =>
  typeof v === 'number' && Number.isSafeInteger(v) && v >= 0 ? v : undefined;

/** The tree's `fleet_outside`; anything not of its shape, or without items, reads as none. */
export function parseFleetOutside(raw: unknown): FleetOutside | null {
  const v = asObject(raw);
  if (v === null || typeof v.on !== 'boolean' || !isText(v.state) || !Array.isArray(v.items))
    return null;
  const items = v.items.flatMap((item): OutsideItem[] => {
    const i = asObject(item);
    if (i === null || !isText(i.name) || !isText(i.state)) return [];
    const out: OutsideItem = { name: i.name, state: i.state };
    const key = text(i.key);
    const digest = text(i.digest);
    const message = text(i.message);
    const at = count(i.at);
    if (key !== undefined) out.key = key;
    if (digest !== undefined) out.digest = digest;
    if (message !== undefined) out.message = message;
    if (at !== undefined) out.at = at;
    return [out];
  });
  const out: FleetOutside = { on: v.on, state: v.state, items };
  const reason = text(v.reason);
  const cliVersion = text(v.cli_version);
  const checkedAt = count(v.checked_at);
  if (reason !== undefined) out.reason = reason;
  if (cliVersion !== undefined) out.cliVersion = cliVersion;
  if (checkedAt !== undefined) out.checkedAt = checkedAt;
  return out;
}

function isText(v: unknown): v is string {
  return typeof v === 'string';
}

export const loadedSkills = (entries: readonly FleetCapabilityEntry[]): FleetCapabilityEntry[] =>
  entries.filter((e) => e.kind === 'skill' && e.state === 'loaded');

export type OutsideRowKind = 'hook' | 'plugin' | 'skills';

export interface OutsideRow {
  id: string;
  /** The name to send for a reinstall; empty when it is not installed. */
  plugin: string;
  label: string;
  kind: OutsideRowKind;
  /** The item's state as reported, or "not_installed" / "not_installed_yet". */
  state: string;
  message?: string;
  program?: string;
  /** The capability state it waits in, for a row not installed because of it. */
  reason?: string;
  missingProgram: boolean;
}

/** The capability states that hold an item back from being installed. */
export const OUTSIDE_WAITING = new Set([
  'needs_approval',
  'needs_adapting',
  'missing_secret',
  'content_pending',
  'adaptation_stale',
]);

const kindOfName = (name: string): OutsideRowKind =>
  name === SKILLS_PLUGIN ? 'skills' : isHookName(name) ? 'hook' : 'plugin';
const labelOf = (name: string): string =>
  name === SKILLS_PLUGIN ? 'Fleet skills' : hookItemName(name);

/**
 * The section's rows: each item the daemon reports; then, while on, a pending skills row when
 * skills are loaded but the skills plugin is not listed; then each shared plugin of the report
 * that is not among the items, not installed for a missing program or a wait, or not yet.
 */
export function outsideRows(
  outside: FleetOutside,
  entries: readonly FleetCapabilityEntry[],
): OutsideRow[] {
  const rows: OutsideRow[] = outside.items.map((item) => {
    const row: OutsideRow = {
      id: item.key ?? item.name,
      plugin: item.name,
      label: labelOf(item.name),
      kind: kindOfName(item.name),
      state: item.state,
      missingProgram: false,
    };
    if (item.message !== undefined) row.message = item.message;
    return row;
  });
  const listed = (e: FleetCapabilityEntry) =>
    outside.items.some((i) => i.key === e.key || i.name === e.name);
  if (
    outside.on &&
    loadedSkills(entries).length > 0 &&
    !outside.items.some((i) => i.name === SKILLS_PLUGIN)
  )
    rows.push({
      id: SKILLS_PLUGIN,
      plugin: '',
      label: 'Fleet skills',
      kind: 'skills',
      state: 'not_installed_yet',
      missingProgram: false,
    });
  for (const e of entries) {
    if (e.kind !== 'plugin' || listed(e)) continue;
    const base = {
      id: e.key,
      plugin: '',
      label: hookItemName(e.name),
      kind: kindOfName(e.name),
      missingProgram: false,
    };
    if (e.state === 'missing_program') {
      const row: OutsideRow = { ...base, state: 'not_installed', missingProgram: true };
      if (e.program !== undefined) row.program = e.program;
      rows.push(row);
    } else if (OUTSIDE_WAITING.has(e.state))
      rows.push({ ...base, state: 'not_installed', reason: e.state });
    else if (e.state === 'loaded' && outside.on) rows.push({ ...base, state: 'not_installed_yet' });
  }
  return rows;
}

const INSTALLED = new Set(['installed', 'updating']);

/** The items installed or updating: how many, of them hooks and plugins, and the skills plugin. */
export function outsideCounts(outside: FleetOutside): {
  total: number;
  hooks: number;
  skills: boolean;
  plugins: number;
} {
  const live = outside.items.filter((i) => INSTALLED.has(i.state));
  const skills = live.some((i) => i.name === SKILLS_PLUGIN);
  const hooks = live.filter((i) => isHookName(i.name)).length;
  return { total: live.length, hooks, skills, plugins: live.length - hooks - (skills ? 1 : 0) };
}

const APPLIES_NOWHERE = new Set(['not_targeted', 'invalid', 'declined']);
const PERMISSION_KEYS = new Set(['cap.settings.deny', 'cap.settings.ask', 'cap.settings.allow']);

/** What only Tarvo's sessions get: the shared MCP servers and whether shared rules apply here. */
export function tarvoOnly(entries: readonly FleetCapabilityEntry[]): {
  servers: string[];
  rules: boolean;
} {
  const applies = entries.filter((e) => !APPLIES_NOWHERE.has(e.state));
  return {
    servers: applies.filter((e) => e.kind === 'mcp').map((e) => e.name),
    rules: applies.some((e) => e.kind === 'settings' && PERMISSION_KEYS.has(e.key)),
  };
}
