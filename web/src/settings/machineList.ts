// The rules of the Machines list and a machine's page that hold no view: which machines the head's
// "Update all" reaches and which it skips, and the pane limit's bounds and words.

import type { SettingsMachine } from './machinePages';

/** Ids of the rows whose daemon is behind and that can be updated from here. */
export function machinesBehind(
  rows: readonly SettingsMachine[],
  canUpdate: (id: string) => boolean,
): string[] {
  return rows.filter((r) => r.verdict.kind === 'daemon-behind' && canUpdate(r.id)).map((r) => r.id);
}

/** Null, or "Update all skips " with the behind machines a block holds back and the first reason. */
export function updateAllSkips(
  rows: readonly SettingsMachine[],
  updateBlock: (id: string) => string | null,
): string | null {
  const skipped = rows
    .filter((r) => r.verdict.kind === 'daemon-behind')
    .map((r) => ({ name: r.name, reason: updateBlock(r.id) }))
    .filter((s): s is { name: string; reason: string } => s.reason !== null);
  const first = skipped[0];
  if (first === undefined) return null;
  return `Update all skips ${skipped.map((s) => s.name).join(', ')}: ${first.reason}`;
}

export const PANE_LIMIT_MIN = 8;
export const PANE_LIMIT_MAX = 256;
export const PANE_LIMIT_INVALID = `Enter a whole number from ${PANE_LIMIT_MIN} to ${PANE_LIMIT_MAX}.`;
export const PANE_LIMIT_FAILED = 'Could not save the pane limit.';

export interface PaneBlock {
  used: number;
  max: number;
  parked?: number;
}

/** The tree's `machine.panes`, or null when the daemon sends none (or one this build cannot read). */
export function paneBlock(machine: unknown): PaneBlock | null {
  if (typeof machine !== 'object' || machine === null) return null;
  const panes = (machine as { panes?: unknown }).panes;
  if (typeof panes !== 'object' || panes === null) return null;
  const { used, max, parked } = panes as Record<string, unknown>;
  if (!Number.isSafeInteger(used) || !Number.isSafeInteger(max)) return null;
  const block: PaneBlock = { used: used as number, max: max as number };
  if (Number.isSafeInteger(parked) && (parked as number) > 0) block.parked = parked as number;
  return block;
}

/** A typed pane limit as a number in range, or null. */
export function paneLimitOf(typed: string): number | null {
  const text = typed.trim();
  if (!/^\d+$/.test(text)) return null;
  const n = Number(text);
  return n >= PANE_LIMIT_MIN && n <= PANE_LIMIT_MAX ? n : null;
}

export function paneLimitDescription(block: PaneBlock): string {
  const parked = block.parked !== undefined ? `, ${block.parked} parked` : '';
  const over =
    block.used > block.max ? '. Nothing is closed, and new sessions wait until this fits.' : '';
  return `How many sessions and terminals this machine keeps open at once. ${block.used} of ${block.max} in use${parked}${over}`;
}

export const CHROME_PROFILE_REFUSED = 'Enter the profile folder name only, such as Profile 2.';

/** A Chrome profile folder name as typed, trimmed, or null when it is not a bare folder name. */
export function chromeProfileName(typed: string): string | null {
  const name = typed.trim();
  if (name.length > 100 || name === '.' || name === '..') return null;
  // eslint-disable-next-line no-control-regex
  if (/[\\/:*?"<>|\u0000-\u001f\u007f]/.test(name)) return null;
  return name;
}

export const DISPOSABLE_MAX = 100;
export const DISPOSABLE_SHAPE =
  'Use a folder name or a relative folder path: letters, digits, -, _ and . separated by /';
export const DISPOSABLE_TWICE = 'That folder is already on the list';
export const DISPOSABLE_FULL = `The list holds at most ${DISPOSABLE_MAX} folders`;

/** Whether a disposable folder entry is 1..100 characters of 1 to 4 plain segments. */
export function validDisposableFolder(entry: string): boolean {
  if (entry.length < 1 || entry.length > 100) return false;
  const segments = entry.split('/');
  if (segments.length > 4) return false;
  return segments.every(
    (s) => /^[A-Za-z0-9_.-]+$/.test(s) && s !== '.' && s !== '..' && s !== '.git',
  );
}

/** Why `entry` cannot join `list`, or null. */
export function disposableProblem(entry: string, list: readonly string[]): string | null {
  if (!validDisposableFolder(entry)) return DISPOSABLE_SHAPE;
  if (list.includes(entry)) return DISPOSABLE_TWICE;
  if (list.length >= DISPOSABLE_MAX) return DISPOSABLE_FULL;
  return null;
}

/** The tree's list of strings, or null when it holds none. */
export function folderList(value: unknown): string[] | null {
  return Array.isArray(value) && value.every((v) => typeof v === 'string')
    ? [...(value as string[])]
    : null;
}
