// Sharing user hooks with a fleet: a hook item is the rows of the user scope that run one script,
// shared as the plugin field "cap.plugin.hook-{item}". The items a Hooks list offers, the gate
// that every member takes hooks, and the words of the hook rows in the share dialogs.

import type { DaemonInfo } from '../../core/hello';
import { FLEET_HOOKS_MIN_VERSION } from '../../fleet/fleetVersions';
import { namesAnd } from '../../machines/nameLists';
import type { ExtensionHook } from '../extensions';
import type { FleetMemberEntry } from '../../workspaces/fleetRecord';
import { isReservedContentName } from './contentShare';
import { memberVersions } from './shareFleet';

const HOOK_ITEM = /^[a-z0-9](?:[a-z0-9-]{0,58}[a-z0-9])?$/;

export const isHookItemName = (name: string): boolean =>
  HOOK_ITEM.test(name) && !isReservedContentName(name);

/** The field a hook item writes, or null for a name the daemon would not take. */
export const hookField = (item: string): string | null =>
  isHookItemName(item) ? `cap.plugin.hook-${item}` : null;

export interface HookShareRow {
  event: string;
  matcher?: string;
  command: string;
}

export interface HookItem {
  kind: 'hook';
  name: string;
  description: string;
  rows: HookShareRow[];
}

/** When a row runs: "{event} · {matcher, or every call}". */
export const hookWhen = (row: { event: string; matcher?: string }): string =>
  `${row.event} · ${row.matcher === undefined || row.matcher === '' ? 'every call' : row.matcher}`;

/** A hook item's line: its one row whole, or how many rows and on which events. */
export function hookListLine(rows: readonly HookShareRow[]): string {
  const [only] = rows;
  if (rows.length === 1 && only !== undefined) return `${hookWhen(only)} · ${only.command}`;
  const events = [...new Set(rows.map((r) => r.event))];
  return `${rows.length} rows · ${events.join(', ')}`;
}

const byName = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

/**
 * The user scope's hooks as items: every row with an item name and a command, grouped by item,
 * items sorted by name; an item whose name the daemon would not take is left out.
 */
export function bulkHooks(
  hooks: Readonly<Record<string, readonly ExtensionHook[]>> | undefined,
): HookItem[] {
  if (hooks === undefined) return [];
  const byItem = new Map<string, HookShareRow[]>();
  for (const event of Object.keys(hooks).sort(byName)) {
    for (const row of hooks[event] ?? []) {
      if (row.item === undefined || row.command === undefined || row.command === '') continue;
      if (!isHookItemName(row.item)) continue;
      const rows = byItem.get(row.item) ?? [];
      const out: HookShareRow = { event, command: row.command };
      if (row.matcher !== undefined) out.matcher = row.matcher;
      rows.push(out);
      byItem.set(row.item, rows);
    }
  }
  return [...byItem.keys()].sort(byName).map((name) => {
    const rows = byItem.get(name) ?? [];
    return { kind: 'hook' as const, name, description: hookListLine(rows), rows };
  });
}

/** Why the Hooks list cannot share yet: members below the hooks version, or of no known version. */
export function hooksGate(
  members: readonly FleetMemberEntry[],
  hellos: ReadonlyMap<string, DaemonInfo>,
): { tooOld: string[]; unknown: string[] } | null {
  const versions = memberVersions(members, hellos, FLEET_HOOKS_MIN_VERSION);
  return versions.tooOld.length === 0 && versions.unknown.length === 0 ? null : versions;
}

export const hooksNeedVersion = (fleet: string): string =>
  `Sharing hooks needs every machine in ${fleet} on Tarvo ${FLEET_HOOKS_MIN_VERSION} or later.`;

const plural = (n: number, one: string, many: string) => (n === 1 ? one : many);

/** The selection bar's second line. */
export const hookBarSummary = (hooks: number, rows: number): string =>
  `${hooks} ${plural(hooks, 'hook', 'hooks')} · ${rows} ${plural(rows, 'row', 'rows')}`;

export const HOOK_SELECT_NOTE =
  'Rows that run the same script travel together as one hook. Project hooks belong to their repository and are not offered.';
export const HOOK_COPY_NOTE =
  'Scripts under ~/.claude are copied, and so is a Python package they import from beside them.';
export const HOOK_PROGRAMS_NOTE =
  'Programs such as rtk are not copied: each machine needs its own, and the machine page says where one is missing. Logs the scripts write under your home folder stay on each machine.';

/**
 * What a checked hook is: "Program" when it holds no script of its own, "1 script", or "1 script
 * and {n} more file(s)" (its files besides plugin.json and hooks.json), then its one row's event
 * and matcher or its row count.
 */
export function hookWhat(files: number, rows: readonly HookShareRow[]): string {
  const own = Math.max(0, files - 2);
  const what =
    own === 0
      ? 'Program'
      : own === 1
        ? '1 script'
        : `1 script and ${own - 1} more ${plural(own - 1, 'file', 'files')}`;
  const [only] = rows;
  return rows.length === 1 && only !== undefined
    ? `${what} · ${hookWhen(only)}`
    : `${what} · ${rows.length} rows`;
}

const ADAPT_WORDS: Readonly<Record<string, string>> = {
  unresolved_path: 'uses a path only on this machine',
  reads_local_files: 'reads files only on this machine',
};

/** "needs adapting: …" for a hook the check says needs adapting elsewhere; null without codes. */
export function hookAdaptNotes(codes: readonly string[]): string | null {
  if (codes.length === 0) return null;
  return `needs adapting: ${codes.map((c) => ADAPT_WORDS[c] ?? c).join(', ')}`;
}

/** "Needs {programs} on each machine"; null when the hook needs none. */
export const hookProgramsLine = (programs: readonly string[]): string | null =>
  programs.length === 0 ? null : `Needs ${namesAnd(programs)} on each machine`;

/** "{n} need(s) a program · {m} need(s) adapting", zero parts left out; null when none. */
export function hookCheckSummary(
  checked: readonly { programs: readonly string[]; adapt: readonly string[] }[],
): string | null {
  const programs = checked.filter((c) => c.programs.length > 0).length;
  const adapting = checked.filter((c) => c.adapt.length > 0).length;
  const parts = [
    programs > 0 ? `${programs} ${plural(programs, 'needs', 'need')} a program` : null,
    adapting > 0 ? `${adapting} ${plural(adapting, 'needs', 'need')} adapting` : null,
  ].filter((p): p is string => p !== null);
  return parts.length === 0 ? null : parts.join(' · ');
}
