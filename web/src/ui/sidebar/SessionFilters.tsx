// The session lists' filter controls: the saved hidden statuses and workspaces shared by every
// list of this window, the filter menu (it stays open while ticking and redraws its ticks from
// the saved choice), the funnel button that names what it hides, and the row count badge.

import { useCallback, useSyncExternalStore } from 'react';
import { readStored, subscribeStored } from '../../settings/storage';
import { useLiveMenu, type ContextMenuItem } from '../kit/ContextMenu';
import { FilterGlyph } from '../kit/glyphs';
import {
  FILTER_STATUS_LABEL,
  FILTER_STATUSES,
  filterButtonLabel,
  HIDDEN_STATUSES_KEY,
  HIDE_WORKING_KEY,
  saveHiddenStatuses,
  SHOW_WAITS_KEY,
  storedHiddenStatuses,
  type FilterStatus,
} from './sessionStatusFilter';
import {
  filterControlLabel,
  HIDDEN_WORKSPACES_KEY,
  saveHiddenWorkspaces,
  storedHiddenWorkspaces,
  type WorkspaceChoice,
} from './sessionWorkspaceFilter';

const WATCHED = new Set([
  HIDDEN_STATUSES_KEY,
  HIDE_WORKING_KEY,
  SHOW_WAITS_KEY,
  HIDDEN_WORKSPACES_KEY,
]);

function watch(changed: () => void): () => void {
  return subscribeStored((key) => {
    if (WATCHED.has(key)) changed();
  });
}

function storedText(): string {
  return JSON.stringify([
    readStored(HIDDEN_STATUSES_KEY),
    readStored(HIDE_WORKING_KEY),
    readStored(SHOW_WAITS_KEY),
    readStored(HIDDEN_WORKSPACES_KEY),
  ]);
}

interface FilterReading {
  /** The stored texts this reading came from. */
  text: string;
  statuses: ReadonlySet<FilterStatus>;
  workspaces: ReadonlySet<string>;
}

// The last reading, one object while the stored texts stay the same. A change made here is kept
// even when the storage refused it, so the choice lasts for this run.
let memory: FilterReading | null = null;

function snapshot(): FilterReading {
  const text = storedText();
  if (memory?.text !== text)
    memory = { text, statuses: storedHiddenStatuses(), workspaces: storedHiddenWorkspaces() };
  return memory;
}

function change(next: Partial<Omit<FilterReading, 'text'>>): void {
  const now = snapshot();
  const statuses = next.statuses ?? now.statuses;
  const workspaces = next.workspaces ?? now.workspaces;
  // Written before the reading is replaced, so listeners read the new texts.
  memory = { text: now.text, statuses, workspaces };
  if (next.statuses) saveHiddenStatuses(statuses);
  if (next.workspaces) saveHiddenWorkspaces(workspaces);
  memory = { text: storedText(), statuses, workspaces };
}

function flipped<T>(set: ReadonlySet<T>, item: T): Set<T> {
  const next = new Set(set);
  if (next.has(item)) next.delete(item);
  else next.add(item);
  return next;
}

export interface SessionFiltersApi {
  hidden: ReadonlySet<FilterStatus>;
  toggle(status: FilterStatus): void;
  showAll(): void;
  hiddenWorkspaces: ReadonlySet<string>;
  toggleWorkspace(key: string): void;
  showAllWorkspaces(): void;
}

/** The saved filter of this device; every list and menu reading it follows each change. */
export function useSessionFilters(): SessionFiltersApi {
  const { statuses: hidden, workspaces: hiddenWorkspaces } = useSyncExternalStore(
    watch,
    snapshot,
    snapshot,
  );
  const toggle = useCallback(
    (status: FilterStatus) => change({ statuses: flipped(snapshot().statuses, status) }),
    [],
  );
  const showAll = useCallback(() => change({ statuses: new Set() }), []);
  const toggleWorkspace = useCallback(
    (key: string) => change({ workspaces: flipped(snapshot().workspaces, key) }),
    [],
  );
  const showAllWorkspaces = useCallback(() => change({ workspaces: new Set() }), []);
  return { hidden, toggle, showAll, hiddenWorkspaces, toggleWorkspace, showAllWorkspaces };
}

export interface WorkspaceFilterInput {
  choices: readonly WorkspaceChoice[];
  counts: ReadonlyMap<string, number>;
}

/** The filter menu's rows: statuses (checked = shown), then the workspaces when given. */
export function sessionFilterItems(
  filters: SessionFiltersApi,
  counts: Readonly<Record<FilterStatus, number>>,
  workspaces?: WorkspaceFilterInput,
): ContextMenuItem[] {
  const items: ContextMenuItem[] = FILTER_STATUSES.map((status) => ({
    label: `${FILTER_STATUS_LABEL[status]} (${counts[status]})`,
    checked: !filters.hidden.has(status),
    onSelect: () => filters.toggle(status),
  }));
  items.push({ label: '', separator: true });
  if (filters.hidden.size > 0)
    items.push({ label: 'Show every status', onSelect: filters.showAll });
  items.push({ label: 'Sessions that need you always show', disabled: true });
  if (workspaces === undefined) return items;
  items.push({ label: '', separator: true }, { label: 'Workspaces', disabled: true });
  for (const choice of workspaces.choices) {
    items.push({
      label: `${choice.label} (${workspaces.counts.get(choice.key) ?? 0})`,
      searchText: choice.label,
      searchable: true,
      checked: !filters.hiddenWorkspaces.has(choice.key),
      onSelect: () => filters.toggleWorkspace(choice.key),
    });
  }
  if (workspaces.choices.some((c) => filters.hiddenWorkspaces.has(c.key)))
    items.push({ label: 'Show all workspaces', onSelect: filters.showAllWorkspaces });
  return items;
}

/** "<shown>", or "<shown> of <total>" while the filter leaves rows out. */
export function FilterBadge({ shown, total }: { shown: number; total: number }) {
  const text = shown === total ? `${shown}` : `${shown} of ${total}`;
  const label = shown === total ? `${shown} sessions` : `${shown} of ${total} sessions shown`;
  return (
    <span className="active-badge" aria-label={label}>
      {text}
    </span>
  );
}

export interface SessionFilterControlsProps {
  filters: SessionFiltersApi;
  counts: Readonly<Record<FilterStatus, number>>;
  workspaces?: WorkspaceFilterInput;
  /** The labels of listed workspaces that are hidden. */
  hiddenWorkspaceLabels: readonly string[];
  /** The filters leave rows out now: the funnel is marked. */
  active: boolean;
}

/** The funnel button opening the filter menu; the open menu follows every change. */
export function SessionFilterControls({
  filters,
  counts,
  workspaces,
  hiddenWorkspaceLabels,
  active,
}: SessionFilterControlsProps) {
  const openMenu = useLiveMenu(sessionFilterItems(filters, counts, workspaces));
  const label = filterControlLabel(filterButtonLabel(filters.hidden), hiddenWorkspaceLabels);
  const open = (at: { x: number; y: number }) => {
    openMenu({
      at,
      label: 'Session status filter',
      stayOpen: true,
      ...(workspaces !== undefined
        ? { filter: { label: 'Find a workspace', empty: 'No workspace matches' } }
        : {}),
    });
  };
  return (
    <button
      type="button"
      className="session-row-button active-filter"
      aria-label={label}
      title={label}
      aria-haspopup="menu"
      data-active={active || undefined}
      onClick={(event) => {
        const box = event.currentTarget.getBoundingClientRect();
        open({ x: box.left, y: box.bottom });
      }}
    >
      <FilterGlyph size={14} />
    </button>
  );
}
