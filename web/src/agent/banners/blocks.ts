// Blocking between sessions as the pane record says it: the blockers this session waits for
// (`blocked_by`), the hold while some are still pending (`block_hold`), and the sessions it
// blocks (`blocks`). Read field by field; an entry without its pane id is no entry.

import { asObject } from '../../core/shape';
import type { Pane } from '../../core/types/machineState';

export interface Blocker {
  paneId: string;
  title: string;
  state: 'pending' | 'released';
  satisfied: boolean;
  unavailable: boolean;
}

export function readBlockers(value: unknown): Blocker[] {
  if (!Array.isArray(value)) return [];
  return value.flatMap((raw): Blocker[] => {
    const entry = asObject(raw);
    if (entry === null || typeof entry.pane_id !== 'string' || entry.pane_id === '') return [];
    if (entry.state !== 'pending' && entry.state !== 'released') return [];
    return [
      {
        paneId: entry.pane_id,
        title: typeof entry.title === 'string' ? entry.title : '',
        state: entry.state,
        satisfied: entry.satisfied === true,
        unavailable: entry.unavailable === true,
      },
    ];
  });
}

/** The hold's count of blockers left, or null while the pane carries no hold. */
export function readBlockHold(value: unknown): number | null {
  const hold = asObject(value);
  if (hold === null) return null;
  const remaining = hold.remaining;
  return typeof remaining === 'number' && Number.isInteger(remaining) && remaining >= 0
    ? remaining
    : 0;
}

export function readBlocks(value: unknown): string[] {
  if (!Array.isArray(value)) return [];
  return value.filter((id): id is string => typeof id === 'string' && id !== '');
}

export function blockHoldLine(remaining: number): string {
  return `Waiting for blocking sessions: ${remaining} left`;
}

/** The blockers the hold banner lists: pending and not yet satisfied. */
export function heldBlockers(pane: Pick<Pane, 'blocked_by'>): Blocker[] {
  return readBlockers(pane.blocked_by).filter((b) => b.state === 'pending' && !b.satisfied);
}

export type BlockLine =
  { kind: 'released' | 'pending'; blocker: Blocker } | { kind: 'blocks'; paneId: string };

/**
 * The quiet lines above the composer: released blockers (kept until removed), pending ones only
 * while no hold banner lists them, then the sessions this one blocks.
 */
export function blockLines(pane: Pick<Pane, 'blocked_by' | 'block_hold' | 'blocks'>): BlockLine[] {
  const held = readBlockHold(pane.block_hold) !== null;
  const lines: BlockLine[] = [];
  for (const blocker of readBlockers(pane.blocked_by)) {
    if (blocker.state === 'released') lines.push({ kind: 'released', blocker });
    else if (!held) lines.push({ kind: 'pending', blocker });
  }
  for (const paneId of readBlocks(pane.blocks)) lines.push({ kind: 'blocks', paneId });
  return lines;
}

/** The blocker's current title in the tree, else the one its entry carries. */
export function blockerName(blocker: Blocker, treeTitle: string | null | undefined): string {
  return treeTitle !== null && treeTitle !== undefined && treeTitle !== ''
    ? treeTitle
    : blocker.title;
}
