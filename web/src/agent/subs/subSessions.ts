// The sub-session strip's readings: which children a parent lists, how they tally, the summary
// line, and when a Disconnect is offered.

import { asObject } from '../../core/shape';
import type { Pane } from '../../core/types/machineState';
import { paneAwait, type AwaitChild, type ChildStatus } from '../../sessions/awaits';
import { SUBTALLY_EMPTY, type SubTally } from '../panels/panelTabs';

export interface SubSessionRow {
  paneId: string;
  /** The parent's awaiting entry for this child, when it waits for it. */
  awaiting?: AwaitChild;
  /** A lasting link connects it. */
  connected: boolean;
}

function linkedChildIds(pane: Pane): string[] {
  const children = asObject(pane.links)?.children;
  if (!Array.isArray(children)) return [];
  return children
    .map((c) => asObject(c)?.pane_id)
    .filter((id): id is string => typeof id === 'string' && id !== '');
}

/** The connected children in link order, then the awaited ones that are not connected. */
export function subSessionRows(pane: Pane): SubSessionRow[] {
  const awaited = paneAwait(pane)?.children.filter((c) => c.pane_id !== '') ?? [];
  const entry = (id: string) => awaited.find((c) => c.pane_id === id);
  const linked = [...new Set(linkedChildIds(pane))];
  const rows: SubSessionRow[] = linked.map((paneId) => {
    const awaiting = entry(paneId);
    return awaiting === undefined
      ? { paneId, connected: true }
      : { paneId, awaiting, connected: true };
  });
  for (const child of awaited)
    if (!linked.includes(child.pane_id) && !rows.some((r) => r.paneId === child.pane_id))
      rows.push({ paneId: child.pane_id, awaiting: child, connected: false });
  return rows;
}

export interface ChildFacts {
  /** The latest outcome: the awaiting entry's, or the child's newer report. */
  outcome?: ChildStatus;
  /** The assignment state says a "done" is not verified. */
  unverified: boolean;
  /** The child waits for the person. */
  waiting: boolean;
  exited: boolean;
  workingNow: boolean;
  /** The child's own watch tone, when it babysits something. */
  watch?: 'watching' | 'attention' | 'paused' | 'held' | 'done';
}

export function subSessionTally(children: readonly ChildFacts[]): SubTally {
  const tally: SubTally = { ...SUBTALLY_EMPTY, total: children.length };
  for (const child of children) {
    if (child.outcome === 'done' && !child.unverified) tally.done += 1;
    if (child.outcome === 'failed') tally.failed += 1;
    if (child.waiting && !child.exited) tally.needsYou += 1;
    if (child.workingNow) tally.workingNow += 1;
    if (child.watch === 'watching' || child.watch === 'attention') tally.babysitting += 1;
  }
  return tally;
}

/** "3 sub-sessions · 1 done", with " · 2 babysitting" when any babysit. */
export function subSessionSummary(tally: SubTally): string {
  const noun = tally.total === 1 ? 'sub-session' : 'sub-sessions';
  const base = `${tally.total} ${noun} · ${tally.done} done`;
  return tally.babysitting > 0 ? `${base} · ${tally.babysitting} babysitting` : base;
}

/** A child row offers Disconnect when connected, known, not awaited, and acting is allowed. */
export function childDisconnectOffered(
  row: SubSessionRow,
  known: boolean,
  canAct: boolean,
): boolean {
  return row.connected && known && row.awaiting === undefined && canAct;
}

/** The parent line offers Disconnect over a lasting link while the parent does not await it. */
export function parentDisconnectOffered(pane: Pane, canAct: boolean): boolean {
  const link = asObject(asObject(pane.links)?.parent)?.pane_id;
  if (!canAct || typeof link !== 'string' || link === '') return false;
  return pane.awaited_by !== link;
}

export const ERROR_LINE_MAX = 160;

/** An error line cut to 160 characters: 159 and "…". */
export function errorLine(text: string): string {
  const chars = [...text];
  return chars.length > ERROR_LINE_MAX ? `${chars.slice(0, ERROR_LINE_MAX - 1).join('')}…` : text;
}
