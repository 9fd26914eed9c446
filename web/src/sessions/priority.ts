// A session's priority, one of four levels or none, as its agent pane carries it; lists sort by
// it, most urgent first. The boost words name the cache-timer stage a temporary boost starts at
// and the level it raises a session to.

import type { Priority, Tab } from '../core/types/machineState';

export type PanePriority = Priority;
export type PriorityChoice = PanePriority | 'none';
export type BoostThreshold = 'rose' | 'amber';
export type BoostCeiling = Extract<PanePriority, 'urgent' | 'high'>;

export const PRIORITY_ORDER: readonly PanePriority[] = Object.freeze([
  'urgent',
  'high',
  'medium',
  'low',
]);

const LABELS: Readonly<Record<PanePriority, string>> = Object.freeze({
  urgent: 'Urgent',
  high: 'High',
  medium: 'Medium',
  low: 'Low',
});

function isPriority(value: unknown): value is PanePriority {
  return typeof value === 'string' && (PRIORITY_ORDER as readonly string[]).includes(value);
}

export function priorityLabel(level: PanePriority): string {
  return LABELS[level];
}

/** Urgent 0 to Low 3; no level ranks 4, last. */
export function priorityRank(level: PanePriority | null | undefined): number {
  return isPriority(level) ? PRIORITY_ORDER.indexOf(level) : PRIORITY_ORDER.length;
}

/** The priority of the tab's first agent pane that carries one of the four levels. */
export function sessionPriority(tab: Tab): PanePriority | null {
  for (const pane of tab.panes)
    if (pane.kind === 'agent' && isPriority(pane.priority)) return pane.priority;
  return null;
}

/** Who set the level: `priority_by` of the first agent pane carrying it. */
export function prioritySetBy(tab: Tab, level: PanePriority): string | null {
  const pane = tab.panes.find((p) => p.kind === 'agent' && p.priority === level);
  return pane?.priority_by ?? null;
}

/** The tabs most urgent first, stable within a level; the input is left as it was. */
export function sortTabsByPriority(
  tabs: readonly Tab[],
  priorityOf: (tab: Tab) => PanePriority | null = sessionPriority,
): Tab[] {
  return tabs
    .map((tab, index) => ({ tab, index, rank: priorityRank(priorityOf(tab)) }))
    .sort((a, b) => a.rank - b.rank || a.index - b.index)
    .map((x) => x.tab);
}

const CHOICE_GLYPH: Readonly<Record<PriorityChoice, string>> = Object.freeze({
  urgent: '⌃⌃',
  high: '⌃',
  medium: '=',
  low: '⌄',
  none: '−',
});

export interface PriorityMenuItem {
  choice: PriorityChoice;
  label: string;
  glyph: string;
  checked: boolean;
  onSelect: () => void;
}

/** The Priority submenu: the four levels and "Unprioritized", the current one checked. */
export function priorityMenuItems(
  current: PanePriority | null,
  onPick: (choice: PriorityChoice) => void,
): PriorityMenuItem[] {
  const choices: PriorityChoice[] = [...PRIORITY_ORDER, 'none'];
  return choices.map((choice) => ({
    choice,
    label: choice === 'none' ? 'Unprioritized' : priorityLabel(choice),
    glyph: CHOICE_GLYPH[choice],
    checked: choice === (current ?? 'none'),
    onSelect: () => onPick(choice),
  }));
}
