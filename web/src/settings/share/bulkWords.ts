// The words of Select mode and the bulk share dialog.

import type { BulkKind, SharedOutcome } from './bulkShare';

const plural = (n: number, one: string, many: string) => (n === 1 ? one : many);
const NOUNS: Readonly<Record<BulkKind, [string, string]>> = {
  skill: ['skill', 'skills'],
  plugin: ['plugin', 'plugins'],
  hook: ['hook', 'hooks'],
};
const things = (kind: BulkKind, n: number) => `${n} ${plural(n, ...NOUNS[kind])}`;

export const SELECT = 'Select';
export const DONE_SELECTING = 'Done selecting';
export const CLEAR = 'Clear';
export const filterLabel = (kind: BulkKind) => `Filter ${NOUNS[kind][1]}`;
export const selectAllNotShared = (n: number) => `Select all not shared (${n})`;
export const selectLabel = (name: string) => `Select ${name}`;
export const barLabel = (kind: BulkKind) => `Selected ${NOUNS[kind][1]}`;
export const selectedCount = (kind: BulkKind, n: number) => `${things(kind, n)} selected`;
export const alreadyShared = (n: number) =>
  `${n} already shared ${plural(n, 'is', 'are')} not selectable`;
export const shareSelected = (kind: BulkKind, n: number) => `Share ${things(kind, n)}…`;
export const bulkTitle = (kind: BulkKind, n: number, fleet: string) =>
  `Share ${things(kind, n)} with ${fleet}`;
export const pickerLegend = (kind: BulkKind, n: number) => `Share ${things(kind, n)} with`;
export const CHECKING = 'Checking what would be shared…';
export const CHECKED_HERE = 'Checked on this machine.';
export const NOTHING_TO_SHARE = 'Nothing here can be shared.';
export const readyLine = (
  kind: BulkKind,
  n: number,
  files: number,
  size: string,
  withExec: number,
) =>
  `${things(kind, n)} ready · ${files} ${plural(files, 'file', 'files')} · ${size}` +
  (withExec > 0 ? ` · ${withExec} ${plural(withExec, 'holds', 'hold')} executables` : '');

/** Under 1,024 bytes "<n> B"; under 1 MiB "<x> KB", else "<x> MB"; one decimal below 10. */
export function formatBytes(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  const [value, unit] = bytes < 1024 * 1024 ? [bytes / 1024, 'KB'] : [bytes / 1024 / 1024, 'MB'];
  const shown = value < 10 ? (Math.round(value * 10) / 10).toFixed(1) : String(Math.round(value));
  return `${shown} ${unit}`;
}

export function bulkResultLine(kind: BulkKind, outcome: SharedOutcome, fleet: string): string {
  const parts = [`Shared ${things(kind, outcome.shared)} with ${fleet}.`];
  if (outcome.overBudget.length > 0)
    parts.push(`${outcome.overBudget.length} did not fit in the fleet.`);
  if (outcome.newerWon > 0)
    parts.push(`${outcome.newerWon} kept a newer share from another device.`);
  if (outcome.failed > 0) parts.push(`${outcome.failed} could not be shared.`);
  return parts.join(' ');
}

export function budgetNote(fit: number, byCount: number, bySize: number): string {
  const parts = [`${fit} fit in the fleet.`];
  if (byCount > 0)
    parts.push(`${byCount} left out: the fleet holds as many shared tools as it can.`);
  if (bySize > 0) parts.push(`${bySize} left out: the fleet has no room for their size.`);
  return parts.join(' ');
}
