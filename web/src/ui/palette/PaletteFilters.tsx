// The palette's session filters: Hide settled and Hide snoozed (stored on this device, read at
// each open), the workspace restriction (empty at each open), the clock an expiring snooze
// wakes, and the workspace chip whose checklist picks the workspaces.

import { useCallback, useEffect, useMemo, useState } from 'react';
import { readStored, writeStored } from '../../settings/storage';
import { useLiveMenu, type ContextMenuItem } from '../kit/ContextMenu';
import { ChevronDown } from '../kit/glyphs';
import {
  paletteWorkspaceChoices,
  restrictionOf,
  workspaceChipLabel,
  type PaletteWorkspaceChoice,
  type ScopedSessionAcross,
  type SessionFilters,
} from './palette';

export const HIDE_SETTLED_KEY = 'tarvo.paletteHideSettled';
export const HIDE_SNOOZED_KEY = 'tarvo.paletteHideSnoozed';

export type StandingFilter = 'settled' | 'snoozed';

/** The two stored switches that hide sessions by their standing, in the order they are drawn. */
export const STANDING_FILTERS: readonly { which: StandingFilter; key: string; name: string }[] = [
  { which: 'settled', key: HIDE_SETTLED_KEY, name: 'Settled' },
  { which: 'snoozed', key: HIDE_SNOOZED_KEY, name: 'Snoozed' },
];

/** A snooze never wakes the palette later than this from now. */
const LONGEST_WAIT_MS = 2_000_000_000;

export interface PaletteSessionFilters {
  hide: Readonly<Record<StandingFilter, boolean>>;
  /** Flips one switch and stores it; answers the new value. */
  flip(which: StandingFilter): boolean;
  choices: readonly PaletteWorkspaceChoice[];
  /** The picked workspaces that still have sessions; empty is every workspace. */
  restriction: ReadonlySet<string>;
  toggleWorkspace(key: string): void;
  allWorkspaces(): void;
  filters: SessionFilters;
  now: number;
}

export function usePaletteSessionFilters(
  sessions: readonly ScopedSessionAcross[],
): PaletteSessionFilters {
  const [hide, setHide] = useState<Record<StandingFilter, boolean>>(() => ({
    settled: readStored(HIDE_SETTLED_KEY) === 'true',
    snoozed: readStored(HIDE_SNOOZED_KEY) === 'true',
  }));
  const flip = useCallback(
    (which: StandingFilter) => {
      const next = !hide[which];
      setHide({ ...hide, [which]: next });
      const key = STANDING_FILTERS.find((f) => f.which === which)?.key;
      // Storage refused: the choice holds for this open only.
      if (key !== undefined) writeStored(key, String(next));
      return next;
    },
    [hide],
  );

  const choices = useMemo(() => paletteWorkspaceChoices(sessions), [sessions]);
  const [picked, setPicked] = useState<ReadonlySet<string>>(() => new Set());
  const restriction = useMemo(() => restrictionOf(picked, choices), [picked, choices]);
  const toggleWorkspace = useCallback(
    (key: string) =>
      setPicked((now) => {
        // Picks whose workspace went are dropped with the first change.
        const next = new Set(restrictionOf(now, choices));
        if (next.has(key)) next.delete(key);
        else next.add(key);
        return next;
      }),
    [choices],
  );
  const allWorkspaces = useCallback(() => setPicked(new Set()), []);

  // Woken when the earliest snooze among the sessions runs out, so it is listed again.
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!hide.snoozed) return undefined;
    const wakes = sessions.map((s) => s.snoozedUntil).filter((at) => at > now);
    if (wakes.length === 0) return undefined;
    const wait = Math.min(Math.min(...wakes) - now + 20, LONGEST_WAIT_MS);
    const timer = setTimeout(() => setNow(Date.now()), wait);
    return () => clearTimeout(timer);
  }, [hide.snoozed, sessions, now]);

  const filters = useMemo<SessionFilters>(
    () => ({ workspaces: restriction, hideSettled: hide.settled, hideSnoozed: hide.snoozed }),
    [restriction, hide],
  );
  return { hide, flip, choices, restriction, toggleWorkspace, allWorkspaces, filters, now };
}

/** The checklist's rows: every workspace (resets), then one row per workspace with its count. */
export function workspaceChipItems(
  choices: readonly PaletteWorkspaceChoice[],
  restriction: ReadonlySet<string>,
  on: { toggle: (key: string) => void; reset: () => void },
): ContextMenuItem[] {
  return [
    { label: 'All workspaces', checked: restriction.size === 0, onSelect: on.reset },
    { label: '', separator: true },
    ...choices.map((choice) => ({
      label: `${choice.label} (${choice.count})`,
      checked: restriction.has(choice.key),
      onSelect: () => on.toggle(choice.key),
    })),
  ];
}

export interface PaletteWorkspaceChipProps {
  choices: readonly PaletteWorkspaceChoice[];
  restriction: ReadonlySet<string>;
  onToggle: (key: string) => void;
  onReset: () => void;
}

/** The chip naming the restriction; its menu stays open while workspaces are ticked. */
export function PaletteWorkspaceChip({
  choices,
  restriction,
  onToggle,
  onReset,
}: PaletteWorkspaceChipProps) {
  const openMenu = useLiveMenu(
    workspaceChipItems(choices, restriction, { toggle: onToggle, reset: onReset }),
  );
  const label = workspaceChipLabel(restriction, choices);
  return (
    <button
      type="button"
      className="pill-button palette-chip"
      aria-label={`Workspace: ${label}`}
      aria-haspopup="menu"
      data-active={restriction.size > 0 || undefined}
      disabled={choices.length === 0}
      onClick={(event) => {
        const box = event.currentTarget.getBoundingClientRect();
        openMenu({ at: { x: box.left, y: box.bottom }, label: 'Workspaces', stayOpen: true });
      }}
    >
      <span>{label}</span>
      <ChevronDown size={12} />
    </button>
  );
}
