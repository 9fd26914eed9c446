// The alert watcher: compares every admitted machine's tree with its previous snapshot and
// raises the transitions as desktop alerts, a ping and a taskbar flash. It draws nothing.

import { useEffect, useRef, useState } from 'react';
import { notificationCapabilities } from '../core/platform';
import type { Trees, Workspace } from '../core/types/machineState';
import { ASSUMED_CACHE_WINDOW_SECONDS, cacheWindowSeconds } from '../sessions/hud';
import {
  machineToastEvents,
  paneSnapshots,
  shouldPing,
  switchedOn,
  taskbarAttention,
  type OnScreenPane,
  type ToastPane,
} from '../platform/alerts';
import { playPing } from '../platform/attentionPing';
import { clearTaskbarAttention, requestTaskbarAttention } from '../platform/attention';
import { sendDesktopNotification, toastTargetFor } from '../platform/notifications';
import { usePreferences } from '../settings/preferences';
import { useAttentionBadge } from './useAttentionBadge';

export interface MachineFacts {
  /** Each machine's cache lifetime setting ("5m", "1h", "auto"). */
  cacheLifetimes?: Readonly<Record<string, unknown>>;
  machineInView?: string | null;
  nameOf?: (machineId: string) => string | null;
}

const CLOCK_MS = 1000;

// Read once per machine tree: a frame of one machine leaves the other trees as they were.
const countdowns = new WeakMap<readonly Workspace[], boolean>();

function treeCountsDown(tree: readonly Workspace[]): boolean {
  let counts = countdowns.get(tree);
  if (counts === undefined) {
    counts = tree.some((w) =>
      w.tabs.some((t) =>
        t.panes.some(
          (p) =>
            p.kind === 'agent' &&
            p.agent !== undefined &&
            p.agent.vendor !== 'codex' &&
            typeof p.agent.cache_expires_at === 'number',
        ),
      ),
    );
    countdowns.set(tree, counts);
  }
  return counts;
}

function hasLiveCountdown(trees: Trees): boolean {
  return Object.values(trees).some(treeCountsDown);
}

function pageFocused(): boolean {
  try {
    return typeof document !== 'undefined' && document.hasFocus();
  } catch {
    return false;
  }
}

export function useDesktopToasts(
  trees: Trees,
  onScreen: readonly OnScreenPane[] | null,
  facts: MachineFacts = {},
): void {
  const prefs = usePreferences();
  const snapshots = useRef<Map<string, ToastPane[]>>(new Map());
  // Each tree's snapshot as taken at a clock tick: a frame of one machine walks only that
  // machine's tree, and the others' cache countdowns are read again at the next tick.
  const taken = useRef(new WeakMap<readonly Workspace[], { tick: number; panes: ToastPane[] }>());
  const judged = useRef({ onScreen, facts });
  // Runs before the pass below: a batch is judged by what is on screen now.
  useEffect(() => {
    judged.current = { onScreen, facts };
  });
  const [tick, setTick] = useState(0);

  useAttentionBadge(trees);

  const clockRuns = prefs.notifyCacheRose && hasLiveCountdown(trees);
  useEffect(() => {
    if (!clockRuns) return;
    const timer = setInterval(() => setTick((n) => n + 1), CLOCK_MS);
    return () => clearInterval(timer);
  }, [clockRuns]);

  useEffect(() => {
    if (typeof window === 'undefined') return;
    const onFocus = () => void clearTaskbarAttention();
    window.addEventListener('focus', onFocus);
    return () => window.removeEventListener('focus', onFocus);
  }, []);

  // The cache window of each machine, as text, so that the same lifetimes in a new object are
  // no reason to judge again; a machine that left the list has none.
  const windowsKey = JSON.stringify(
    Object.entries(facts.cacheLifetimes ?? {})
      .map(([id, lifetime]): [string, number] => [id, cacheWindowSeconds(lifetime)])
      .sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0)),
  );
  const {
    notifyTaskDone,
    notifyWaitingInput,
    notifyPermission,
    notifySessionFailed,
    notifyCacheRose,
    notifySnoozeDue,
    notifySound,
    flashTaskbar,
    amberPercent,
    rosePercent,
  } = prefs;

  useEffect(() => {
    const switches = {
      notifyTaskDone,
      notifyWaitingInput,
      notifyPermission,
      notifySessionFailed,
      notifyCacheRose,
      notifySnoozeDue,
    };
    const windows = new Map(JSON.parse(windowsKey) as [string, number][]);
    const windowOf = (machineId: string) => windows.get(machineId) ?? ASSUMED_CACHE_WINDOW_SECONDS;
    const snapshotOf = (tree: readonly Workspace[], now: number) => {
      const held = taken.current.get(tree);
      if (held !== undefined && held.tick === tick) return held.panes;
      const panes = paneSnapshots(tree, now);
      taken.current.set(tree, { tick, panes });
      return panes;
    };
    const { events, snapshots: next } = machineToastEvents(
      snapshots.current,
      trees,
      Date.now(),
      { amberPercent, rosePercent },
      windowOf,
      snapshotOf,
    );
    snapshots.current = next;
    if (events.length === 0) return;
    if (!Object.values(switches).some(Boolean) && !flashTaskbar) return;

    const focused = pageFocused();
    const { onScreen: shown, facts: known } = judged.current;
    if (
      notificationCapabilities().appPing &&
      shouldPing(events, { ...switches, notifySound }, focused, shown)
    ) {
      void playPing(notifySound);
    }
    const level = taskbarAttention(events, { flashTaskbar, notifyTaskDone }, focused);
    if (level !== null) void requestTaskbarAttention(level);

    for (const event of events) {
      if (!switchedOn(event.kind, switches)) continue;
      if (event.kind === 'taskDone' && focused) continue;
      const name =
        event.machineId !== (known.machineInView ?? null)
          ? (known.nameOf?.(event.machineId) ?? null)
          : null;
      const body = name ? `${event.body} on ${name}` : event.body;
      const tree = trees[event.machineId] ?? [];
      const target = toastTargetFor(event.paneId, tree, event.machineId);
      void sendDesktopNotification(event.title, body, `${event.machineId}:${event.tag}`, target);
    }
  }, [
    trees,
    tick,
    windowsKey,
    notifyTaskDone,
    notifyWaitingInput,
    notifyPermission,
    notifySessionFailed,
    notifyCacheRose,
    notifySnoozeDue,
    notifySound,
    flashTaskbar,
    amberPercent,
    rosePercent,
  ]);
}
