// The Ctrl+Tab session switcher: a most-recently-used list of sessions across every machine,
// kept on this device, and the walk over it while Control is held. A quick tap flips to the
// previous session without drawing anything; a second Tab while holding draws the switcher.

import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import type { SessionRef } from '../../core/types/machineState';
import type { MachineSlice } from '../sidebar/machineTree';
import {
  keybinding,
  liveKeys,
  matchesChord,
  pruneMru,
  readMru,
  switchable,
  switcherStep,
  touchMru,
  writeMru,
  type MruList,
  type MruSlice,
  type SwitcherAction,
  type SwitcherState,
} from '../../core/keybindings';
import './sessionSwitcher.css';

/**
 * The stored list, kept up to date: the shown session goes in front, and an entry a live machine
 * was seen holding in this run and no longer holds is dropped. Every change is written back.
 */
export function useMruList(shown: SessionRef | null, slices: readonly MruSlice[]): MruList {
  const [kept, setKept] = useState<{
    list: MruList;
    seen: ReadonlySet<string>;
    shownKey: string | null;
    slices: readonly MruSlice[] | null;
  }>(() => ({ list: readMru(), seen: new Set(), shownKey: null, slices: null }));
  // Followed during render, once per session shown and once per tree, not per frame of it.
  const shownKey =
    shown === null ? null : JSON.stringify([shown.machineId, shown.workspaceId, shown.tabId]);
  let next = kept;
  if (next.shownKey !== shownKey)
    next = { ...next, shownKey, list: shown === null ? next.list : touchMru(next.list, shown) };
  if (next.slices !== slices) {
    const live = liveKeys(slices);
    // Copied only when the frame brought a session not seen before.
    let seen = next.seen;
    for (const key of live) {
      if (seen.has(key)) continue;
      if (seen === next.seen) seen = new Set(seen);
      (seen as Set<string>).add(key);
    }
    next = { ...next, slices, seen, list: pruneMru(next.list, slices, seen, live) };
  }
  if (next !== kept) setKept(next);
  const { list } = next;
  // What storage holds: the list as read, until a change is written.
  const written = useRef(kept.list);
  useEffect(() => {
    if (written.current === list) return;
    written.current = list;
    writeMru(list);
  }, [list]);
  return list;
}

export interface SessionSwitcherView {
  /** The switcher is drawn. */
  open: boolean;
  /** The walk while held: entry 0 is the session on screen. */
  entries: readonly SessionRef[];
  index: number;
  /** Opens entry `index` at once and lets the switcher go. */
  pick: (index: number) => void;
}

const IDLE: SwitcherState = { held: false };

/** Presses from these keep their Tab: a modal dialog, and a composer whose slash list is open. */
const LEAVE_TAB_TO = '[aria-modal="true"], .composer-input[aria-expanded="true"]';

export function useSessionSwitcher({
  shown,
  slices,
  enabled,
  onSelect,
}: {
  shown: SessionRef | null;
  slices: readonly MruSlice[];
  /** False while the palette is open or settings are shown: a first press is left alone. */
  enabled: boolean;
  onSelect: (session: SessionRef) => void;
}): SessionSwitcherView {
  const list = useMruList(shown, slices);
  const [held, setHeld] = useState<{ state: SwitcherState; walk: readonly SessionRef[] }>({
    state: IDLE,
    walk: [],
  });
  // The listeners read the newest of everything at the press; they are added once.
  const latest = useRef({ held, list, shown, slices, enabled, onSelect });
  useEffect(() => {
    latest.current = { held, list, shown, slices, enabled, onSelect };
  });

  const finish = useCallback((action: SwitcherAction) => {
    const { held: now, onSelect: select } = latest.current;
    if (!now.state.held) return;
    const { commit } = switcherStep(now.state, action, now.walk.length);
    const next = { state: IDLE, walk: [] };
    latest.current = { ...latest.current, held: next };
    setHeld(next);
    const entry = commit === null ? undefined : now.walk[commit];
    if (entry !== undefined) select(entry);
  }, []);

  useEffect(() => {
    const back = keybinding('session-mru-back').keys;
    const forward = keybinding('session-mru-forward').keys;
    const consume = (event: KeyboardEvent) => {
      event.preventDefault();
      event.stopPropagation();
    };
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.defaultPrevented) return;
      const now = latest.current;
      if (now.held.state.held && event.key === 'Escape') {
        consume(event);
        finish('escape');
        return;
      }
      const isBack = matchesChord(event, back);
      if (!isBack && !matchesChord(event, forward)) return;
      if (!now.held.state.held) {
        if (!now.enabled) return;
        const from = event.target instanceof Element ? event.target : null;
        if (from?.closest(LEAVE_TAB_TO)) return;
      }
      const walk = now.held.state.held
        ? now.held.walk
        : switchable(now.shown === null ? now.list : touchMru(now.list, now.shown), now.slices);
      const { state } = switcherStep(now.held.state, isBack ? 'back' : 'forward', walk.length);
      if (!state.held) return;
      consume(event);
      const next = { state, walk };
      latest.current = { ...now, held: next };
      setHeld(next);
    };
    const onKeyUp = (event: KeyboardEvent) => {
      if (event.key === 'Control') finish('release');
    };
    // Focus gone elsewhere, the release would never arrive.
    const onBlur = () => finish('escape');
    window.addEventListener('keydown', onKeyDown, true);
    window.addEventListener('keyup', onKeyUp, true);
    window.addEventListener('blur', onBlur);
    return () => {
      window.removeEventListener('keydown', onKeyDown, true);
      window.removeEventListener('keyup', onKeyUp, true);
      window.removeEventListener('blur', onBlur);
    };
  }, [finish]);

  const pick = useCallback((index: number) => {
    const { held: now, onSelect: select } = latest.current;
    const entry = now.walk[index];
    const next = { state: IDLE, walk: [] };
    latest.current = { ...latest.current, held: next };
    setHeld(next);
    if (entry !== undefined) select(entry);
  }, []);

  const { state, walk } = held;
  return {
    open: state.held && state.open,
    entries: walk,
    index: state.held ? state.index : 0,
    pick,
  };
}

interface SwitcherRow {
  index: number;
  ref: SessionRef;
  name: string;
  place: string;
  offline: boolean;
}

function rowsOf(view: SessionSwitcherView, slices: readonly MachineSlice[]): SwitcherRow[] {
  const rows: SwitcherRow[] = [];
  view.entries.forEach((ref, index) => {
    const slice = slices.find((s) => s.machineId === ref.machineId);
    const workspace = slice?.workspaces.find((w) => w.id === ref.workspaceId);
    const tab = workspace?.tabs.find((t) => t.id === ref.tabId);
    if (slice === undefined || workspace === undefined || tab === undefined) return;
    rows.push({
      index,
      ref,
      name: tab.name !== '' ? tab.name : 'Session',
      place: slices.length > 1 ? `${workspace.name} · ${slice.machineName}` : workspace.name,
      offline: slice.reach !== 'live',
    });
  });
  return rows;
}

/** The switcher while it is held and drawn: the walk's sessions, the highlighted one marked. */
export function SessionSwitcher({
  view,
  slices,
}: {
  view: SessionSwitcherView;
  slices: readonly MachineSlice[];
}) {
  const rows = useMemo(() => (view.open ? rowsOf(view, slices) : []), [view, slices]);
  if (!view.open) return null;
  return createPortal(
    <div className="session-switcher-layer">
      <div className="session-switcher" role="dialog" aria-label="Switch session">
        <h2 className="session-switcher-title">Recent sessions</h2>
        <ul className="session-switcher-list" aria-label="Recent sessions">
          {rows.map((row) => {
            const selected = row.index === view.index;
            return (
              <li
                key={JSON.stringify([row.ref.machineId, row.ref.tabId])}
                className="session-switcher-row"
                data-testid="switcher-row"
                data-machine={row.ref.machineId}
                data-tab={row.ref.tabId}
                aria-current={selected || undefined}
                // A press opens the entry without taking focus from where it is.
                onMouseDown={(event) => event.preventDefault()}
                onClick={() => view.pick(row.index)}
              >
                <span className="session-switcher-name">{row.name}</span>
                <span className="session-switcher-place">{row.place}</span>
                {row.offline && (
                  <span className="session-switcher-offline" title="offline">
                    <span className="session-switcher-dot" aria-hidden="true" />
                    offline
                  </span>
                )}
              </li>
            );
          })}
        </ul>
      </div>
    </div>,
    document.body,
  );
}
