// How a tab's panes are dealt out on screen: the layouts, which panes a layout shows and in
// what order, and the per-view layout state. Nothing here is sent to the daemon; choosing a
// layout never closes a pane.

import { useState } from 'react';
import { refKey } from '../../core/stateTree';
import type { Pane, Tab } from '../../core/types/machineState';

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

/** A split only means something once the tab holds more than one pane. */
export function effectiveLayout(paneCount: number, layout: LayoutId): LayoutId {
  return paneCount > 1 ? layout : 'single';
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

export interface SessionLayout {
  /** What is drawn: the chosen layout, or "single" while the tab holds at most one pane. */
  layout: LayoutId;
  chosen: LayoutId;
  chooseLayout(layout: LayoutId): void;
  ordered: readonly Pane[];
  /** The focused pane, else the first in order. */
  activeId: string | null;
  focusedId: string | null;
  setFocused(paneId: string | null): void;
}

interface LayoutState {
  key: string | null;
  chosen: LayoutId;
  focusedId: string | null;
}

/**
 * The layout state of one view. It belongs to one tab on one machine: when the tab changes,
 * the state is replaced in the same render, so nothing of the old tab acts on the new one.
 */
export function useSessionLayout(tab: Tab | null, machineId: string): SessionLayout {
  const key = tab === null ? null : refKey(machineId, tab.id);
  const [state, setState] = useState<LayoutState>({ key, chosen: 'single', focusedId: null });
  let current = state;
  if (state.key !== key) {
    current = { key, chosen: 'single', focusedId: null };
    setState(current);
  }
  // Tree order until slot orders are remembered per tab.
  const ordered = tab?.panes ?? [];
  const focusedId = current.focusedId;
  const activeId = ordered.some((p) => p.id === focusedId) ? focusedId : (ordered[0]?.id ?? null);
  return {
    layout: effectiveLayout(ordered.length, current.chosen),
    chosen: current.chosen,
    chooseLayout: (layout) => {
      if (key === null) return;
      setState((s) => (s.key === key ? { ...s, chosen: layout } : s));
    },
    ordered,
    activeId,
    focusedId,
    setFocused: (paneId) => setState((s) => (s.key === key ? { ...s, focusedId: paneId } : s)),
  };
}
