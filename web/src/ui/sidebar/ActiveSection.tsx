// The Active list: every open agent session of every shown machine in one sorted list, those
// that need the person first. Its data comes in by props, so it can hang wherever the shell puts
// it; one clock ticks the whole section while a row shows a live time.

import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type KeyboardEvent,
  type MouseEvent,
} from 'react';
import type { SessionRef } from '../../core/types/machineState';
import { usePreferences } from '../../settings/preferences';
import {
  boostCrossing,
  tabBoost,
  useBoostClock,
  useBoostSettings,
  type EffectivePriority,
} from '../../sessions/boost';
import {
  activeSessions,
  emptyText,
  foldWorkingRows,
  nextToExpire,
  sortActive,
  stateCounts,
  type ActiveInput,
  type ActiveSession,
  type ActiveView,
} from './activeSessions';
import type { SessionBabysit } from '../../babysit/babysitting';
import { keptLimits, type BabysitLimits } from '../../babysit/watch';
import { ActiveRow, CacheChip } from './ActiveRow';
import { ChevronDown, ChevronRight } from '../kit/glyphs';
import { listStep, stepIndex } from '../kit/listFocus';
import { useSecondClock } from '../kit/secondClock';
import type { RowSwipeActions } from '../kit/rowSwipe';
import { PICK_LIST } from './sessionMultiSelect';
import { FilterBadge, SessionFilterControls, useSessionFilters } from './SessionFilters';
import { filterSessionRows, statusCounts } from './sessionStatusFilter';
import {
  filterRowsByWorkspace,
  hiddenChoices,
  workspaceChoices,
  workspaceRowCounts,
} from './sessionWorkspaceFilter';
import { useActiveWindow } from './activeWindow';
import './activeSection.css';

export const ACTIVE_COLLAPSED_KEY = 'tarvo.activeCollapsed';
export const ACTIVE_WORKING_OPEN_KEY = 'tarvo.activeWorkingOpen';
export const WAITING_HINT = 'Waiting: sessions that need you (a question, a permission or a reply)';
export const WORKING_HINT = 'Working: sessions busy on a task right now';

function readFlag(key: string): boolean {
  try {
    return localStorage.getItem(key) === '1';
  } catch {
    return false;
  }
}

/** A device flag kept in local storage ("1" on); a refused write keeps it for this run. */
function useStoredFlag(key: string): [boolean, (on: boolean) => void] {
  const [on, setOn] = useState(() => readFlag(key));
  const set = (next: boolean) => {
    setOn(next);
    try {
      if (next) localStorage.setItem(key, '1');
      else localStorage.removeItem(key);
    } catch {
      // Kept in memory for this run.
    }
  };
  return [on, set];
}

interface SliceFacts {
  limits: BabysitLimits;
  workspaces: ActiveInput['slices'][number]['workspaces'];
}

function refOf(row: ActiveSession): SessionRef {
  return { machineId: row.machineId, workspaceId: row.workspaceId, tabId: row.tabId };
}

/** The label button of a drawn row, or null. */
function rowButton(list: HTMLElement | null, row: ActiveSession): HTMLElement | null {
  if (list === null) return null;
  for (const button of list.querySelectorAll<HTMLElement>('.active-row-label'))
    if (button.dataset.machine === row.machineId && button.dataset.tab === row.tabId) return button;
  return null;
}

function moving(rows: readonly ActiveSession[], now: number): boolean {
  return rows.some(
    (row) =>
      row.workingSince !== null ||
      row.stall !== null ||
      (row.cacheExpiresAt !== null && row.cacheExpiresAt * 1000 > now),
  );
}

/**
 * Keeps the open row in its slot after opening it cleared the unseen failure that raised it,
 * until the selection moves away.
 */
function useHeldSlot(rows: ActiveSession[], shownKey: string | null): ActiveSession[] {
  const [held, setHeld] = useState<string | null>(null);
  const open = shownKey === null ? undefined : rows.find((r) => r.key === shownKey);
  const raisedByFailure =
    open !== undefined && open.needsAttention && open.unseenFailure && open.state !== 'waiting';
  let next = held;
  if (shownKey === null || (held !== null && held !== shownKey)) next = null;
  if (raisedByFailure && open !== undefined) next = open.key;
  if (next !== held) setHeld(next);
  if (next === null) return rows;
  return rows.map((row) =>
    row.key === next && !row.needsAttention ? { ...row, holdSlot: true } : row,
  );
}

export interface ActiveSectionProps {
  slices: ActiveInput['slices'];
  spanning: ActiveInput['spanning'];
  isHeld?: ActiveInput['isHeld'];
  /** The session on screen. */
  shown: SessionRef | null;
  onSelect(session: SessionRef): void;
  /** Opens the session's menu; false when it has nothing to offer. */
  onMenu?(session: SessionRef, at: { x: number; y: number }): boolean;
  /** What a swipe of the session's row does on the phone. */
  swipeOf?(session: SessionRef): RowSwipeActions;
  /** A machine's babysit entry points; its rows' watch pills then open the inspector. */
  babysitFor?(machineId: string): SessionBabysit | null;
  /** The section fills the view: no caret, and an empty list says so. */
  fill?: boolean;
  /** The inbox view its sessions come from, which an empty list names. */
  view?: ActiveView;
}

export function ActiveSection({
  slices,
  spanning,
  isHeld,
  shown,
  onSelect,
  onMenu,
  swipeOf,
  babysitFor,
  fill = false,
  view = 'inbox',
}: ActiveSectionProps) {
  const prefs = usePreferences();
  const [collapsedFlag, setCollapsed] = useStoredFlag(ACTIVE_COLLAPSED_KEY);
  const [workingOpen, setWorkingOpen] = useStoredFlag(ACTIVE_WORKING_OPEN_KEY);
  const collapsed = collapsedFlag && !fill;
  const [rowsAt, setRowsAt] = useState(() => Date.now());
  const built = useMemo(
    () => activeSessions({ slices, spanning, isHeld, now: rowsAt }),
    [slices, spanning, isHeld, rowsAt],
  );
  const now = useSecondClock((at) => moving(built, at));
  // The dropped clauses follow the clock too, a minute at a time.
  if (Math.floor(now / 60_000) !== Math.floor(rowsAt / 60_000)) setRowsAt(now);
  const shownKey = shown === null ? null : JSON.stringify([shown.machineId, shown.tabId]);
  const held = useHeldSlot(built, shownKey);
  const isOpen = useCallback((row: ActiveSession) => row.key === shownKey, [shownKey]);
  // The filters hide rows only; a row that needs the person always shows.
  const filters = useSessionFilters();
  const { hidden: hiddenStatuses, hiddenWorkspaces } = filters;
  const { byStatus, choices, byWorkspace } = useMemo(() => {
    const byStatus = filterSessionRows(held, hiddenStatuses, isOpen);
    const machineName = (id: string) => slices.find((s) => s.machineId === id)?.machineName;
    const choices = workspaceChoices(held, machineName);
    const byWorkspace = filterRowsByWorkspace(byStatus.rows, hiddenWorkspaces, choices);
    return { byStatus, choices, byWorkspace };
  }, [held, hiddenStatuses, hiddenWorkspaces, isOpen, slices]);
  const shownRows = byWorkspace.rows;
  // Each row reads its machine's babysit limits and workspaces from that machine's slice, read
  // again only when that slice changed.
  const [factsOf] = useState(() => {
    const read = new WeakMap<object, SliceFacts>();
    return (slice: ActiveInput['slices'][number]): SliceFacts => {
      let facts = read.get(slice);
      if (facts === undefined) {
        facts = { limits: keptLimits(slice.settings), workspaces: slice.workspaces };
        read.set(slice, facts);
      }
      return facts;
    };
  });
  const sliceFacts = useMemo(
    () => new Map(slices.map((slice) => [slice.machineId, factsOf(slice)])),
    [slices, factsOf],
  );
  // A session whose prompt cache is running out sorts at its boosted level; the list wakes at
  // the next moment a boost starts or ends.
  const boostContext = useBoostSettings();
  const boostNow = useBoostClock(
    useCallback(
      (at: number) => built.map((row) => boostCrossing(row.tab, boostContext, at)),
      [built, boostContext],
    ),
  );
  const levels = useMemo(() => {
    const out = new Map<string, EffectivePriority>();
    for (const row of shownRows) out.set(row.key, tabBoost(row.tab, boostNow, boostContext));
    return out;
  }, [shownRows, boostNow, boostContext]);
  const levelOf = useCallback(
    (row: ActiveSession) => levels.get(row.key)?.level ?? row.priority,
    [levels],
  );
  const sorted = useMemo(() => sortActive(shownRows, levelOf), [shownRows, levelOf]);
  const folded = prefs.foldWorking
    ? foldWorkingRows(sorted, isOpen, levelOf)
    : { rows: sorted, working: [] as ActiveSession[] };
  const counts = stateCounts(sorted);

  // The rows keep their handlers from one drawing to the next (a row is drawn again only when
  // what it shows changed); each calls the handlers of the latest drawing.
  const latest = useRef({ onSelect, onMenu });
  useEffect(() => {
    latest.current = { onSelect, onMenu };
  });
  const selectRow = useCallback((row: ActiveSession) => latest.current.onSelect(refOf(row)), []);
  const menuFor = useCallback(
    (row: ActiveSession, event: MouseEvent | KeyboardEvent, at: { x: number; y: number }) => {
      if (latest.current.onMenu?.(refOf(row), at) === true) event.preventDefault();
    },
    [],
  );

  const list = useRef<HTMLUListElement>(null);
  const drawn = useActiveWindow(list, folded.rows.length);
  // A row the keys moved to before it was drawn takes the focus once it is.
  const pendingFocus = useRef<ActiveSession | null>(null);
  useLayoutEffect(() => {
    const row = pendingFocus.current;
    const button = row === null ? null : rowButton(list.current, row);
    if (button === null) return;
    pendingFocus.current = null;
    button.focus();
  });
  const onKeyDown = (event: KeyboardEvent) => {
    const step = listStep(event.key);
    if (step === null || event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
    if (drawn !== null) {
      // Not every row is drawn: the walk goes over the rows themselves.
      const rows = workingOpen ? [...folded.rows, ...folded.working] : folded.rows;
      const focused = (document.activeElement as HTMLElement | null)?.closest('li.active-row');
      const at = rows.findIndex(
        (r) =>
          focused?.getAttribute('data-machine') === r.machineId &&
          focused.getAttribute('data-tab') === r.tabId,
      );
      if (at < 0) return;
      event.preventDefault();
      const to = stepIndex(step, at, rows.length);
      const target = rows[to];
      if (target === undefined) return;
      const button = rowButton(list.current, target);
      if (button !== null) button.focus();
      else {
        pendingFocus.current = target;
        if (to < folded.rows.length) drawn.reveal(to);
      }
      return;
    }
    const buttons = [...(list.current?.querySelectorAll<HTMLElement>('.active-row-label') ?? [])];
    const at = buttons.indexOf(document.activeElement as HTMLElement);
    if (at < 0) return;
    event.preventDefault();
    buttons[stepIndex(step, at, buttons.length)]?.focus();
  };

  if (built.length === 0 && !fill) return null;
  const sliceOf = (machineId: string) => sliceFacts.get(machineId);
  // Asked once per machine each render, not once per row.
  const babysits = new Map<string, SessionBabysit | null>();
  const babysitOf = (machineId: string) => {
    if (!babysits.has(machineId)) babysits.set(machineId, babysitFor?.(machineId) ?? null);
    return babysits.get(machineId) ?? null;
  };
  const drawRow = (row: ActiveSession) => (
    <ActiveRow
      key={row.key}
      row={row}
      now={now}
      selected={row.key === shownKey}
      priority={levels.get(row.key)}
      showTokens={prefs.showSessionTokens}
      filtered={row.hiddenByFilter === true}
      onSelect={selectRow}
      onMenu={onMenu === undefined ? undefined : menuFor}
      swipeOf={swipeOf === undefined ? undefined : (r) => swipeOf(refOf(r))}
      babysit={babysitOf(row.machineId)}
      babysitLimits={sliceOf(row.machineId)?.limits}
      machineWorkspaces={sliceOf(row.machineId)?.workspaces}
    />
  );
  const first = collapsed ? nextToExpire(sorted, now) : null;
  return (
    <section className="active-section" aria-label="Active sessions" data-testid="active-section">
      <header className="active-head">
        {!fill && (
          <button
            type="button"
            className="active-toggle"
            aria-expanded={!collapsed}
            aria-label={collapsed ? 'Expand active sessions' : 'Collapse active sessions'}
            onClick={() => setCollapsed(!collapsed)}
          >
            {collapsed ? <ChevronRight size={14} /> : <ChevronDown size={14} />}
          </button>
        )}
        <span className="active-title">Active</span>
        {counts.waiting > 0 && (
          <span className="active-count" data-state="waiting" title={WAITING_HINT}>
            {counts.waiting} waiting
          </span>
        )}
        {counts.working > 0 && (
          <span className="active-count" data-state="working" title={WORKING_HINT}>
            {counts.working} working
          </span>
        )}
        <span className="active-head-spacer" />
        {first !== null && first.cacheExpiresAt !== null && (
          <CacheChip expiresAt={first.cacheExpiresAt} estimated={first.cacheEstimated} now={now} />
        )}
        <FilterBadge shown={sorted.length} total={held.length} />
        <SessionFilterControls
          filters={filters}
          counts={statusCounts(held, isOpen)}
          workspaces={{ choices, counts: workspaceRowCounts(byStatus.rows, isOpen) }}
          active={sorted.length < held.length}
          hiddenWorkspaceLabels={hiddenChoices(choices, filters.hiddenWorkspaces).map(
            (c) => c.label,
          )}
        />
      </header>
      {!collapsed && (
        <ul
          ref={list}
          className="active-list"
          aria-label="Active sessions"
          onKeyDown={onKeyDown}
          {...{ [PICK_LIST]: '' }}
        >
          {sorted.length === 0 && (
            <li className="active-empty">
              {emptyText(view, byStatus.hiddenBy, byWorkspace.hiddenBy)}
            </li>
          )}
          {drawn === null ? (
            folded.rows.map(drawRow)
          ) : (
            <>
              {drawn.before > 0 && (
                <li className="active-spacer-row" aria-hidden style={{ height: drawn.before }} />
              )}
              {folded.rows.slice(drawn.span.first, drawn.span.last).map(drawRow)}
              {drawn.after > 0 && (
                <li className="active-spacer-row" aria-hidden style={{ height: drawn.after }} />
              )}
            </>
          )}
          {folded.working.length > 0 && (
            <li className="active-group">
              <button
                type="button"
                className="active-group-toggle"
                aria-expanded={workingOpen}
                onClick={() => setWorkingOpen(!workingOpen)}
              >
                {workingOpen ? <ChevronDown size={12} /> : <ChevronRight size={12} />}
                Working ({folded.working.length})
              </button>
              {workingOpen && <ul className="active-list">{folded.working.map(drawRow)}</ul>}
            </li>
          )}
        </ul>
      )}
    </section>
  );
}
