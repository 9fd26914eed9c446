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
