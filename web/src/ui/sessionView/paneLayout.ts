// How a tab's panes are dealt out on screen: the layouts, which panes a layout shows and in
// what order, the per-view layout state, and the automatic split when an agent starts driving a
// terminal. Nothing here is sent to the daemon; choosing a layout never closes a pane. The
// choice and the slot order are remembered per machine and tab in web storage.

import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { refKey } from '../../core/stateTree';
import type { Pane, Tab, TabRef, Workspace } from '../../core/types/machineState';
import { readStored, removeStored, writeStored } from '../../settings/storage';
import { readPaneDriver } from './takeover';

export type LayoutId = 'single' | 'split-h' | 'split-v' | 'grid';

export const LAYOUT_IDS: readonly LayoutId[] = ['single', 'split-h', 'split-v', 'grid'];

export const LAYOUT_SLOTS: Readonly<Record<LayoutId, number>> = {
  single: 1,
  'split-h': 2,
  'split-v': 2,
  grid: 4,
};

export const LAYOUT_COLUMNS: Readonly<Record<LayoutId, number>> = {
  single: 1,
  'split-h': 2,
  'split-v': 1,
  grid: 2,
};

export const LAYOUT_LABELS: Readonly<Record<LayoutId, string>> = {
  single: 'Single pane',
  'split-h': 'Split horizontal',
  'split-v': 'Split vertical',
  grid: 'Grid of four',
};

/** The layout an agent's first drive of a terminal splits its tab into. */
export const AUTO_SPLIT_LAYOUT: LayoutId = 'split-h';

export type LegacyRead = 'peek' | 'claim';
export type SwapDirection = 'left' | 'right' | 'up' | 'down';
export type PanePlacement = 'focused' | 'split-right';

/** The shell's ask to show a tab in a layout; `seq` only grows. */
export interface LayoutRequest {
  tabId: string;
  layout: LayoutId;
  seq: number;
}

/** The shell's ask to deal a pane the start sheet made into a slot; `seq` only grows. */
export interface PlaceRequest {
  tabId: string;
  paneId: string;
  placement: PanePlacement;
  seq: number;
}

const LAYOUT_PREFIX = 'tarvo.layout.';
const ORDER_PREFIX = 'tarvo.order.';

export function isLayoutId(value: unknown): value is LayoutId {
  return typeof value === 'string' && (LAYOUT_IDS as readonly string[]).includes(value);
}

export function layoutKey(ref: TabRef): string {
  return LAYOUT_PREFIX + refKey(ref.machineId, ref.tabId);
}

export function orderKey(ref: TabRef): string {
  return ORDER_PREFIX + refKey(ref.machineId, ref.tabId);
}

/**
 * The value under the machine-qualified key, else the one an earlier build wrote under the bare
 * tab id. "claim" moves a legacy value under the new key so that it is taken once, by the view
 * of the tab it shows; "peek" leaves it for that view.
 */
function readKeyed(key: string, legacyKey: string, mode: LegacyRead): string | null {
  const current = readStored(key);
  if (current !== null) return current;
  const legacy = readStored(legacyKey);
  if (legacy === null) return null;
  if (mode === 'claim') {
    removeStored(legacyKey);
    writeStored(key, legacy);
  }
  return legacy;
}

/** The stored layout; anything that is not one of the four ids reads "single". */
export function readLayout(ref: TabRef, mode: LegacyRead = 'peek'): LayoutId {
  if (ref.tabId === '') return 'single';
  const value = readKeyed(layoutKey(ref), LAYOUT_PREFIX + ref.tabId, mode);
  return isLayoutId(value) ? value : 'single';
}

export function writeLayout(ref: TabRef, layout: LayoutId): void {
  if (ref.tabId === '') return;
  writeStored(layoutKey(ref), layout);
}

/** The stored slot order; anything but a JSON list of texts reads as no opinion ([]). */
export function readOrder(ref: TabRef, mode: LegacyRead = 'peek'): string[] {
  if (ref.tabId === '') return [];
  const value = readKeyed(orderKey(ref), ORDER_PREFIX + ref.tabId, mode);
  if (value === null) return [];
  let parsed: unknown;
  try {
    parsed = JSON.parse(value);
  } catch {
    return [];
  }
  if (!Array.isArray(parsed) || !parsed.every((id) => typeof id === 'string')) return [];
  return parsed as string[];
}

export function writeOrder(ref: TabRef, order: readonly string[]): void {
  if (ref.tabId === '') return;
  writeStored(orderKey(ref), JSON.stringify(order));
}

/** A split only means something once the tab holds more than one pane. */
export function effectiveLayout(paneCount: number, layout: LayoutId): LayoutId {
  return paneCount > 1 ? layout : 'single';
}

/** How many panes the layout still lacks. */
export function missingPanes(paneCount: number, layout: LayoutId): number {
  return Math.max(0, LAYOUT_SLOTS[layout] - paneCount);
}

/** A choice is taken at once when there is something to split or nothing is missing. */
export function commitsAtOnce(paneCount: number, layout: LayoutId): boolean {
  return paneCount > 1 || missingPanes(paneCount, layout) === 0;
}

/** "single" shows the focused pane (else the first); a split shows its first slot-count panes. */
export function visiblePanes(
  ordered: readonly Pane[],
  layout: LayoutId,
  focusedId: string | null,
): Pane[] {
  if (layout === 'single') {
    const pane = ordered.find((p) => p.id === focusedId) ?? ordered[0];
    return pane === undefined ? [] : [pane];
  }
  return ordered.slice(0, LAYOUT_SLOTS[layout]);
}

/**
 * The tab's panes in the stored order: ids the tab no longer holds are dropped, panes the order
 * does not name follow in tree order.
 */
export function orderedPanes(panes: readonly Pane[], order: readonly string[]): Pane[] {
  if (order.length === 0) return [...panes];
  const byId = new Map(panes.map((p) => [p.id, p]));
  const out: Pane[] = [];
  const placed = new Set<string>();
  for (const id of order) {
    const pane = byId.get(id);
    if (pane === undefined || placed.has(id)) continue;
    placed.add(id);
    out.push(pane);
  }
  for (const pane of panes) if (!placed.has(pane.id)) out.push(pane);
  return out;
}

/**
 * The order with the acting pane and its neighbour in `direction` changed places, or null when
 * nothing changes: the pane is not on screen, there is no neighbour slot, or it is empty.
 */
export function swap(
  order: readonly string[],
  layout: LayoutId,
  actingId: string | null,
  direction: SwapDirection,
): string[] | null {
  const slots = LAYOUT_SLOTS[layout];
  const at = actingId === null ? -1 : order.indexOf(actingId);
  if (at < 0 || at >= slots) return null;
  const columns = LAYOUT_COLUMNS[layout];
  const rows = slots / columns;
  let row = Math.floor(at / columns);
  let column = at % columns;
  if (direction === 'up') row -= 1;
  else if (direction === 'down') row += 1;
  else if (direction === 'left') column -= 1;
  else column += 1;
  if (row < 0 || row >= rows || column < 0 || column >= columns) return null;
  const neighbour = row * columns + column;
  if (neighbour >= order.length) return null;
  const next = [...order];
  next[at] = order[neighbour] as string;
  next[neighbour] = order[at] as string;
  return next;
}

export interface Placement {
  order: string[];
  layout: LayoutId;
  focusedId: string;
}

/**
 * Deals a new pane in: "focused" takes the focused pane's slot and pushes it one on,
 * "split-right" takes the slot after it; nothing closes, what no longer fits stays in the tab.
 */
export function placeNewPane(
  order: readonly string[],
  layout: LayoutId,
  focusedId: string | null,
  newId: string,
  placement: PanePlacement,
): Placement {
  const rest = order.filter((id) => id !== newId);
  const at = focusedId === null ? -1 : rest.indexOf(focusedId);
  let index: number;
  if (at < 0) index = rest.length;
  else index = placement === 'split-right' ? at + 1 : at;
  rest.splice(index, 0, newId);
  const next = placement === 'split-right' && layout === 'single' ? 'split-h' : layout;
  return { order: rest, layout: next, focusedId: newId };
}

export interface SessionLayoutOptions {
  layoutRequest?: LayoutRequest | null;
  placeRequest?: PlaceRequest | null;
  /** Start sheets opened for a missing pane and dismissed without one; a count that only grows. */
  addPaneCancelled?: number;
  /** Opens the start sheet for a pane in this tab; without it a short split is not held. */
  onAddPane?: (tabId: string) => void;
  onPanePlaced?: (tabId: string) => void;
}

export interface SessionLayout {
  /** What is drawn: the chosen layout, or "single" while the tab holds at most one pane. */
  layout: LayoutId;
  /** The last committed choice; the switcher shows it. */
  chosen: LayoutId;
  chooseLayout(layout: LayoutId): void;
  ordered: readonly Pane[];
  /** The focused pane, else the first in order. */
  activeId: string | null;
  focusedId: string | null;
  setFocused(paneId: string | null): void;
  onSwap(direction: SwapDirection): void;
}

interface LayoutState {
  key: string | null;
  chosen: LayoutId;
  /** A split chosen before the tab held enough panes; never stored. */
  held: LayoutId | null;
  order: string[];
  focusedId: string | null;
}

function tabRefOf(machineId: string | null, tab: Tab | null): TabRef | null {
  return machineId === null || tab === null ? null : { machineId, tabId: tab.id };
}

function stateFor(key: string | null, ref: TabRef | null): LayoutState {
  return {
    key,
    chosen: ref === null ? 'single' : readLayout(ref, 'claim'),
    held: null,
    order: ref === null ? [] : readOrder(ref, 'claim'),
    focusedId: null,
  };
}

/**
 * The layout state of one view. It belongs to one tab on one machine: when the tab changes, the
 * state is replaced in the same render, so nothing of the old tab (least of all a held split)
 * acts on the new one. A null machine id remembers nothing.
 */
export function useSessionLayout(
  tab: Tab | null,
  machineId: string | null,
  options: SessionLayoutOptions = {},
): SessionLayout {
  const ref = tabRefOf(machineId, tab);
  const key = tab === null ? null : refKey(machineId ?? '', tab.id);
  const [state, setState] = useState<LayoutState>(() => stateFor(key, ref));
  let current = state;
  if (state.key !== key) {
    current = stateFor(key, ref);
    setState(current);
  }

  const panes = tab?.panes ?? [];
  const count = panes.length;
  // A held split is confirmed once the tab holds enough panes; a tab left with one pane or none
  // falls back to "single", so a pane opened later does not bring back a split nobody looks at.
  if (current.held !== null && missingPanes(count, current.held) === 0) {
    current = { ...current, chosen: current.held, held: null };
    setState(current);
  } else if (current.held === null && count <= 1 && current.chosen !== 'single') {
    current = { ...current, chosen: 'single' };
    setState(current);
  }
  const ordered = orderedPanes(panes, current.order);
  const focusedId = current.focusedId;
  const activeId = ordered.some((p) => p.id === focusedId) ? focusedId : (ordered[0]?.id ?? null);
  const layout = effectiveLayout(count, current.chosen);

  const live = useRef({ options, ref, tabId: tab?.id ?? null, count, layout, activeId, ordered });
  useLayoutEffect(() => {
    live.current = { options, ref, tabId: tab?.id ?? null, count, layout, activeId, ordered };
  });

  const update = (edit: (s: LayoutState) => LayoutState) =>
    setState((s) => (s.key === key ? edit(s) : s));

  // Counts the view mounts with count as applied.
  const appliedLayout = useRef(options.layoutRequest?.seq ?? null);
  const appliedPlace = useRef(options.placeRequest?.seq ?? null);
  const seenCancels = useRef(options.addPaneCancelled ?? 0);

  const choose = (chosen: LayoutId) => {
    const { tabId, options: now } = live.current;
    const at = live.current.ref;
    if (tabId === null) return;
    const paneCount = live.current.count;
    if (commitsAtOnce(paneCount, chosen)) {
      if (at !== null) writeLayout(at, chosen);
      update((s) => ({ ...s, chosen, held: null }));
    } else if (now.onAddPane !== undefined) {
      update((s) => ({ ...s, held: chosen }));
    }
    if (missingPanes(paneCount, chosen) > 0) now.onAddPane?.(tabId);
  };

  // A dismissed start sheet ends the hold, so the choice is not spent on a later pane.
  const cancels = options.addPaneCancelled ?? 0;
  useLayoutEffect(() => {
    if (cancels === seenCancels.current) return;
    seenCancels.current = cancels;
    update((s) => (s.held === null ? s : { ...s, held: null }));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [cancels]);

  // What the view chose is what is stored, once it differs from it; an unstored "single" stays
  // unstored, so merely looking at a tab writes nothing.
  const chosenNow = current.chosen;
  useEffect(() => {
    if (ref === null) return;
    const stored = readStored(layoutKey(ref));
    if (stored === chosenNow || (stored === null && chosenNow === 'single')) return;
    writeLayout(ref, chosenNow);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key, chosenNow]);

  const layoutRequest = options.layoutRequest ?? null;
  useLayoutEffect(() => {
    if (layoutRequest === null || tab === null || layoutRequest.tabId !== tab.id) return;
    if (layoutRequest.seq === appliedLayout.current) return;
    appliedLayout.current = layoutRequest.seq;
    choose(layoutRequest.layout);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [layoutRequest, tab?.id]);

  const placeRequest = options.placeRequest ?? null;
  const holdsPlaced = placeRequest !== null && panes.some((p) => p.id === placeRequest.paneId);
  useLayoutEffect(() => {
    if (placeRequest === null || tab === null || placeRequest.tabId !== tab.id) return;
    if (placeRequest.seq === appliedPlace.current || !holdsPlaced) return;
    appliedPlace.current = placeRequest.seq;
    const held = state.held;
    const heldReady = held !== null && missingPanes(count, held) === 0;
    const base = heldReady ? held : layout;
    const placed = placeNewPane(
      ordered.map((p) => p.id),
      base,
      activeId,
      placeRequest.paneId,
      placeRequest.placement,
    );
    if (ref !== null) writeOrder(ref, placed.order);
    const changed = placed.layout !== state.chosen;
    if (changed && ref !== null) writeLayout(ref, placed.layout);
    update((s) => ({
      ...s,
      order: placed.order,
      focusedId: placed.focusedId,
      chosen: placed.layout,
      held: heldReady ? null : s.held,
    }));
    options.onPanePlaced?.(tab.id);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [placeRequest, tab?.id, holdsPlaced]);

  return {
    layout,
    chosen: current.chosen,
    chooseLayout: choose,
    ordered,
    activeId,
    focusedId,
    setFocused: (paneId) =>
      update((s) => (s.focusedId === paneId ? s : { ...s, focusedId: paneId })),
    onSwap: (direction) => {
      const now = live.current;
      const next = swap(
        now.ordered.map((p) => p.id),
        now.layout,
        now.activeId,
        direction,
      );
      if (next === null) return;
      if (now.ref !== null) writeOrder(now.ref, next);
      update((s) => ({ ...s, order: next }));
    },
  };
}

/**
 * The tabs a new agent drive splits: panes not seen before are marked seen, and a terminal
 * newly driven by an agent pane of its own tab lists that tab when its stored layout is "single".
 */
export function tabsToSplit(
  workspaces: readonly Workspace[],
  seen: ReadonlySet<string>,
  layoutOf: (tabId: string) => LayoutId,
): { seen: Set<string>; tabs: string[] } {
  const next = new Set(seen);
  const tabs: string[] = [];
  for (const workspace of workspaces) {
    for (const tab of workspace.tabs) {
      for (const pane of tab.panes) {
        if (pane.kind !== 'terminal' || next.has(pane.id)) continue;
        const driver = readPaneDriver(pane.driver);
        if (driver === null) continue;
        next.add(pane.id);
        if (driver.state !== 'agent' || driver.agentPane === null) continue;
        const agentPane = driver.agentPane;
        if (!tab.panes.some((p) => p.id === agentPane)) continue;
        if (tabs.includes(tab.id) || layoutOf(tab.id) !== 'single') continue;
        tabs.push(tab.id);
      }
    }
  }
  return { seen: next, tabs };
}

/** Every terminal that has a driver in the tree: the baseline nothing is split for. */
function drivenPanes(workspaces: readonly Workspace[]): Set<string> {
  const out = new Set<string>();
  for (const workspace of workspaces)
    for (const tab of workspace.tabs)
      for (const pane of tab.panes)
        if (pane.kind === 'terminal' && readPaneDriver(pane.driver) !== null) out.add(pane.id);
  return out;
}

/**
 * Splits a tab once, from "single", when an agent starts driving one of its terminals: the
 * shown tab through `splitShown` (the switcher moves with it), any other by storing the split
 * for when it is selected. The first tree of a connection is the baseline, so reopening the
 * client re-splits nothing; a hand back, a takeover or a second grant changes nothing.
 */
export function useAutoSplit(
  workspaces: readonly Workspace[],
  connection: string | null,
  machineId: string,
  shownTabId: string | null,
  splitShown: (tabId: string) => void,
): void {
  const seen = useRef<{ connection: string | null; panes: Set<string> | null }>({
    connection,
    panes: null,
  });
  const live = useRef({ shownTabId, splitShown });
  useEffect(() => {
    live.current = { shownTabId, splitShown };
  });
  useEffect(() => {
    if (seen.current.connection !== connection) seen.current = { connection, panes: null };
    const panes = seen.current.panes;
    if (panes === null) {
      if (workspaces.length > 0) seen.current.panes = drivenPanes(workspaces);
      return;
    }
    const found = tabsToSplit(workspaces, panes, (tabId) => readLayout({ machineId, tabId }));
    seen.current.panes = found.seen;
    for (const tabId of found.tabs) {
      if (tabId === live.current.shownTabId) live.current.splitShown(tabId);
      else writeLayout({ machineId, tabId }, AUTO_SPLIT_LAYOUT);
    }
  }, [workspaces, connection, machineId]);
}
