// The session lists' status filter: what each row is doing as the filter reads it, which rows
// the hidden statuses leave out (never one that needs the person), the menu's counts, and the
// words of the filter button, the badge and an empty list. It only hides rows: nothing here
// selects, settles or messages a session.

import { asObject } from '../../core/shape';
import type { Pane, Tab } from '../../core/types/machineState';
import { readStored, writeStored } from '../../settings/storage';
import { waitsOnParent, waitsOnSubSessions } from '../../sessions/awaits';
import { cardHolds, paneCardBlockers } from '../../sessions/cardBlocks';
import { isParked } from '../marks/marks';

export const FILTER_STATUSES = [
  'working',
  'background',
  'idle',
  'subSessions',
  'parent',
  'blocked',
  'parked',
  'exited',
] as const;
export type FilterStatus = (typeof FILTER_STATUSES)[number];

export const FILTER_STATUS_LABEL: Readonly<Record<FilterStatus, string>> = {
  working: 'Working',
  background: 'Idle with background work',
  idle: 'Idle',
  subSessions: 'Waiting for sub-sessions',
  parent: 'Waiting for parent',
  blocked: 'Blocked by a session or card',
  parked: 'Parked',
  exited: 'Exited',
};

export const HIDDEN_STATUSES_KEY = 'tarvo.hiddenSessionStatuses';
export const HIDE_WORKING_KEY = 'tarvo.hideWorkingSessions';
export const SHOW_WAITS_KEY = 'tarvo.showSessionWaits';

/** Statuses of a stopped first pane: they can hide a row but never keep one. */
const RUNTIME: ReadonlySet<FilterStatus> = new Set(['parked', 'exited']);
const WORK: ReadonlySet<FilterStatus> = new Set(['working', 'background']);

function inMenuOrder(statuses: Iterable<FilterStatus>): FilterStatus[] {
  const set = new Set(statuses);
  return FILTER_STATUSES.filter((status) => set.has(status));
}

function isStatus(value: string): value is FilterStatus {
  return (FILTER_STATUSES as readonly string[]).includes(value);
}

/**
 * The saved hidden statuses. An empty text shows everything; a text naming no known status
 * counts as unset, and then the earlier toggles decide: "1" under the working key hides Working,
 * and the waits toggle hides both wait statuses unless it reads "1".
 */
export function storedHiddenStatuses(read: (key: string) => string | null = readStored) {
  const saved = read(HIDDEN_STATUSES_KEY);
  if (saved !== null) {
    if (saved.trim() === '') return new Set<FilterStatus>();
    const out = new Set<FilterStatus>();
    for (const part of saved.split(',')) {
      const word = part.trim();
      if (word === 'stopped') {
        out.add('parked');
        out.add('exited');
      } else if (isStatus(word)) out.add(word);
    }
    if (out.size > 0) return out;
  }
  const out = new Set<FilterStatus>();
  if (read(HIDE_WORKING_KEY) === '1') out.add('working');
  if (read(SHOW_WAITS_KEY) !== '1') {
    out.add('subSessions');
    out.add('parent');
  }
  return out;
}

/** Saves the hidden statuses, joined with commas in menu order. */
export function serializeHiddenStatuses(hidden: Iterable<FilterStatus>): string {
  return inMenuOrder(hidden).join(',');
}

export function saveHiddenStatuses(hidden: Iterable<FilterStatus>): void {
  writeStored(HIDDEN_STATUSES_KEY, serializeHiddenStatuses(hidden));
}

function entries(value: unknown): Record<string, unknown>[] {
  if (!Array.isArray(value)) return [];
  return value.map(asObject).filter((entry): entry is Record<string, unknown> => entry !== null);
}

/** Held by the sessions it is blocked by, or by board cards not done. */
export function blockedByOthers(tab: Tab): boolean {
  const pane = tab.panes[0];
  if (pane === undefined) return false;
  const remaining = asObject(pane.block_hold)?.remaining;
  if (typeof remaining === 'number' && remaining > 0) return true;
  if (entries(pane.blocked_by).some((b) => b.state === 'pending' && b.satisfied !== true))
    return true;
  if (asObject(pane.card_hold)?.state === 'pending') return true;
  return paneCardBlockers(pane).some(cardHolds);
}

/** The row states the filter distinguishes. */
export type FilterRowState = 'waiting' | 'working' | 'background' | 'idle' | 'done';

function laterPaneWorks(tab: Tab): boolean {
  return tab.panes.slice(1).some((pane) => {
    if (pane.status !== 'running') return false;
    const agent = pane.agent;
    if (agent !== undefined && agent.observed !== true && agent.turn === 'running') return true;
    return asObject(pane.program_status)?.state === 'working';
  });
}

/**
 * What a row is doing as the filter reads it, in menu order: a stopped first pane, live work,
 * waits on other sessions, a later pane working, or else idle. `panes` are every pane of the
 * row's machine, by id, so a child can find its parent's hold.
 */
export function rowFilterStatuses(
  tab: Tab,
  panes: ReadonlyMap<string, Pane>,
  state: FilterRowState,
): FilterStatus[] {
  const out = new Set<FilterStatus>();
  const first = tab.panes[0];
  if (first !== undefined && first.status === 'exited')
    out.add(isParked(first) ? 'parked' : 'exited');
  else if (state === 'working') out.add('working');
  else if (state === 'background') out.add('background');
  if (waitsOnSubSessions(tab)) out.add('subSessions');
  if (waitsOnParent(tab, panes)) out.add('parent');
  const quiet = !out.has('working') && !out.has('background');
  if (quiet && blockedByOthers(tab)) out.add('blocked');
  if (laterPaneWorks(tab)) out.add('working');
  if (out.size === 0) out.add('idle');
  return inMenuOrder(out);
}

/** What the filter reads of a row. */
export interface FilterableRow {
  filterStatuses: readonly FilterStatus[];
  /** Needs attention or waits for the person: such a row always shows. */
  needsYou: boolean;
}

/** The row's statuses leave it out: see the rule in `filterSessionRows`. */
function hiddenByStatuses(statuses: readonly FilterStatus[], hidden: ReadonlySet<FilterStatus>) {
  if (hidden.size === 0) return false;
  const liveShown = statuses.some((s) => WORK.has(s) && !hidden.has(s));
  if (!liveShown && statuses.some((s) => RUNTIME.has(s) && hidden.has(s))) return true;
  let kinds = 0;
  for (const s of statuses) {
    if (RUNTIME.has(s)) continue;
    if (!hidden.has(s)) return false;
    kinds += 1;
  }
  return kinds > 0;
}

/**
 * The rows as the filter hands them on, one copy per row and mark: a row kept from the last
 * drawing is handed on as the same object, so what draws it sees nothing new.
 */
const markedRows = [new WeakMap<object, object>(), new WeakMap<object, object>()] as const;

function marked<T extends object>(
  row: T,
  hiddenByFilter: boolean,
): T & { hiddenByFilter: boolean } {
  const copies = markedRows[hiddenByFilter ? 1 : 0];
  let copy = copies.get(row) as (T & { hiddenByFilter: boolean }) | undefined;
  if (copy === undefined) {
    copy = { ...row, hiddenByFilter };
    copies.set(row, copy);
  }
  return copy;
}

/**
 * Keeps a row that needs the person, or that its statuses do not hide. A hidden row that is the
 * open chat's stays, marked `hiddenByFilter`, and is not counted; the others are left out and
 * each of their hidden statuses counts in `hiddenBy` (menu order).
 */
export function filterSessionRows<T extends FilterableRow>(
  rows: readonly T[],
  hidden: ReadonlySet<FilterStatus>,
  isOpen: (row: T) => boolean,
): { rows: (T & { hiddenByFilter: boolean })[]; hiddenBy: FilterStatus[] } {
  const kept: (T & { hiddenByFilter: boolean })[] = [];
  const hiddenBy = new Set<FilterStatus>();
  for (const row of rows) {
    if (row.needsYou || !hiddenByStatuses(row.filterStatuses, hidden)) {
      kept.push(marked(row, false));
    } else if (isOpen(row)) {
      kept.push(marked(row, true));
    } else {
      for (const status of row.filterStatuses) if (hidden.has(status)) hiddenBy.add(status);
    }
  }
  return { rows: kept, hiddenBy: inMenuOrder(hiddenBy) };
}

/** Rows the filter governs: not needing the person and not open. */
export function governed<T extends FilterableRow>(row: T, isOpen: (row: T) => boolean): boolean {
  return !row.needsYou && !isOpen(row);
}

/** Per status, the rows carrying it that the filter governs; every status listed. */
export function statusCounts<T extends FilterableRow>(
  rows: readonly T[],
  isOpen: (row: T) => boolean,
): Record<FilterStatus, number> {
  const counts = Object.fromEntries(FILTER_STATUSES.map((s) => [s, 0])) as Record<
    FilterStatus,
    number
  >;
  for (const row of rows) {
    if (!governed(row, isOpen)) continue;
    const statuses = row.filterStatuses;
    // Each status once, though a row should list it twice.
    for (const [i, status] of statuses.entries())
      if (statuses.indexOf(status) === i) counts[status] += 1;
  }
  return counts;
}

/** "a", "a and b", "a, b and c". */
export function labelList(labels: readonly string[]): string {
  if (labels.length <= 1) return labels[0] ?? '';
  return `${labels.slice(0, -1).join(', ')} and ${labels[labels.length - 1]}`;
}

/** The statuses' labels in menu order, joined as a sentence. */
export function statusList(statuses: Iterable<FilterStatus>): string {
  return labelList(inMenuOrder(statuses).map((s) => FILTER_STATUS_LABEL[s]));
}

export function filterButtonLabel(hidden: ReadonlySet<FilterStatus>): string {
  return hidden.size === 0
    ? 'Filter sessions by status'
    : `Filter sessions by status, hiding ${statusList(hidden)}`;
}

export function filteredEmptyText(hiddenBy: readonly FilterStatus[]): string {
  return `No sessions to show. Hidden by the status filter: ${statusList(hiddenBy)}.`;
}
