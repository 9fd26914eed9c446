// Desktop alert rules: an alert follows a transition between two snapshots of a machine's tree,
// never a state, so a pane that keeps waiting is one alert. Pure functions; delivery and the
// watcher live elsewhere.

import type { CacheThresholds, Preferences } from '../settings/preferences';
import type { MachineState, Tab, Trees, Workspace } from '../core/types/machineState';
import { ASSUMED_CACHE_WINDOW_SECONDS, cacheState } from '../sessions/hud';

export const SNOOZE_CLOCK_SKEW_MS = 120_000;

export interface ToastPane {
  id: string;
  name: string;
  workspace: string;
  isAgent: boolean;
  status: string;
  exitCode: number | null;
  parked: boolean;
  turn: string | null;
  turns: number;
  pluginRequestId: string | null;
  waiting: boolean;
  question: boolean;
  cacheSeconds: number | null;
  settled: boolean;
  snoozedUntil: number;
  tabId: string;
  tabName: string;
}

export type ToastKind =
  'taskDone' | 'waitingInput' | 'permission' | 'sessionFailed' | 'cache' | 'snoozeDue';

export interface ToastEvent {
  kind: ToastKind;
  paneId: string;
  tag: string;
  title: string;
  body: string;
}

export interface MachineToastEvent extends ToastEvent {
  machineId: string;
}

export type AlertSwitches = Pick<
  Preferences,
  | 'notifyTaskDone'
  | 'notifyWaitingInput'
  | 'notifyPermission'
  | 'notifySessionFailed'
  | 'notifyCacheRose'
  | 'notifySnoozeDue'
>;

function requestIdOf(call: unknown): string | null {
  if (typeof call !== 'object' || call === null || Array.isArray(call)) return null;
  const id = (call as Record<string, unknown>).request_id;
  return typeof id === 'string' && id !== '' ? id : null;
}

function cacheSecondsOf(vendor: string, expiry: number | undefined, now: number): number | null {
  if (vendor === 'codex' || expiry === undefined) return null;
  const left = Math.floor((expiry * 1000 - now) / 1000);
  return left > 0 ? left : null;
}

/** Every pane of every tab, except plugin panes, as the rules see it. */
export function paneSnapshots(workspaces: readonly Workspace[], now: number): ToastPane[] {
  const out: ToastPane[] = [];
  for (const workspace of workspaces) {
    for (const tab of workspace.tabs) {
      for (const pane of tab.panes) {
        if (pane.kind === 'plugin') continue;
        const agent = pane.agent;
        const title = pane.title.trim();
        const waiting = agent?.turn === 'awaiting_permission';
        out.push({
          id: pane.id,
          name: title !== '' ? title : tab.name,
          workspace: workspace.name,
          isAgent: pane.kind === 'agent',
          status: pane.status,
          exitCode: typeof pane.exit_code === 'number' ? pane.exit_code : null,
          parked: pane.parked === true,
          turn: agent?.turn ?? null,
          turns: typeof agent?.turns === 'number' ? agent.turns : 0,
          pluginRequestId: requestIdOf(agent?.pending_plugin_call),
          waiting,
          question: waiting && agent?.waiting_for === 'question',
          cacheSeconds: agent ? cacheSecondsOf(agent.vendor, agent.cache_expires_at, now) : null,
          settled: pane.settled === true,
          snoozedUntil:
            typeof pane.snoozed_until === 'number' && pane.snoozed_until > 0
              ? pane.snoozed_until
              : 0,
          tabId: tab.id,
          tabName: tab.name,
        });
      }
    }
  }
  return out;
}

/**
 * Each listed machine's cache lifetime setting, read from its tree's settings; a machine that is
 * not listed has none, so its lifetime goes with it.
 */
export function cacheLifetimesOf(
  machines: readonly { id: string }[],
  states: Readonly<Record<string, { state: Pick<MachineState, 'settings'> } | undefined>>,
): Record<string, string> {
  const out: Record<string, string> = {};
  for (const { id } of machines) {
    const lifetime = Object.hasOwn(states, id) ? states[id]?.state.settings?.cache_ttl : undefined;
    if (typeof lifetime === 'string') out[id] = lifetime;
  }
  return out;
}

const ORDER: readonly ToastKind[] = [
  'permission',
  'waitingInput',
  'snoozeDue',
  'sessionFailed',
  'taskDone',
  'cache',
];

/** The transitions from `previous` to `next`, permission first and cache last. */
export function toastEvents(
  previous: readonly ToastPane[],
  next: readonly ToastPane[],
  thresholds: CacheThresholds,
  windowSeconds = ASSUMED_CACHE_WINDOW_SECONDS,
  now = Date.now(),
): ToastEvent[] {
  const old = new Map(previous.map((p) => [p.id, p]));
  const byKind = new Map<ToastKind, ToastEvent[]>(ORDER.map((k) => [k, []]));
  const push = (e: ToastEvent) => byKind.get(e.kind)?.push(e);
  const wokenSessions = new Set<string>();
  for (const pane of next) {
    const was = old.get(pane.id);
    if (pane.waiting && !was?.waiting) {
      const body = pane.question
        ? `has a question in ${pane.workspace}`
        : `asks for permission in ${pane.workspace}`;
      push({ kind: 'permission', paneId: pane.id, tag: `perm:${pane.id}`, title: pane.name, body });
    }
    if (pane.pluginRequestId !== null && pane.pluginRequestId !== (was?.pluginRequestId ?? null)) {
      push({
        kind: 'waitingInput',
        paneId: pane.id,
        tag: `input:${pane.id}:${pane.pluginRequestId}`,
        title: pane.name,
        body: `needs an answer in ${pane.workspace}`,
      });
    }
    if (
      was &&
      was.snoozedUntil > 0 &&
      was.snoozedUntil <= now + SNOOZE_CLOCK_SKEW_MS &&
      pane.snoozedUntil === 0 &&
      !pane.settled
    ) {
      const session = pane.tabId !== '' ? pane.tabId : pane.id;
      if (!wokenSessions.has(session)) {
        wokenSessions.add(session);
        push({
          kind: 'snoozeDue',
          paneId: pane.id,
          tag: `snooze:${session}:${was.snoozedUntil}`,
          title: pane.tabName !== '' ? pane.tabName : pane.name,
          body: `is back from snooze in ${pane.workspace}`,
        });
      }
    }
    if (
      was &&
      pane.isAgent &&
      pane.turn === 'idle' &&
      was.turn === 'running' &&
      pane.turns > was.turns
    ) {
      push({
        kind: 'taskDone',
        paneId: pane.id,
        tag: `done:${pane.id}:${pane.turns}`,
        title: pane.name,
        body: `finished a task in ${pane.workspace}`,
      });
    }
    if (
      was?.status === 'running' &&
      pane.status === 'exited' &&
      pane.isAgent &&
      !pane.parked &&
      pane.exitCode !== 0
    ) {
      push({
        kind: 'sessionFailed',
        paneId: pane.id,
        tag: `exit:${pane.id}`,
        title: pane.name,
        body: `session exited unexpectedly in ${pane.workspace}`,
      });
    }
    const before = was ? cacheState(was.cacheSeconds, thresholds, windowSeconds) : 'cold';
    const after = cacheState(pane.cacheSeconds, thresholds, windowSeconds);
    if (after === 'rose' && (before === 'warm' || before === 'amber')) {
      push({
        kind: 'cache',
        paneId: pane.id,
        tag: `cache:${pane.id}`,
        title: pane.name,
        body: 'prompt cache window is nearly closed',
      });
    }
  }
  return ORDER.flatMap((k) => byKind.get(k) ?? []);
}

export type Snapshots = ReadonlyMap<string, readonly ToastPane[]>;

/**
 * Events of every machine against its own previous snapshot, and the snapshots to keep. A machine
 * seen for the first time, or whose previous snapshot was empty, gives no events; a machine that
 * left the trees keeps no snapshot. `snapshotOf` may hand back the previous snapshot itself for a
 * tree that has not changed, which gives no events.
 */
export function machineToastEvents(
  previous: Snapshots,
  trees: Trees,
  now: number,
  thresholds: CacheThresholds,
  windowOf: (machineId: string) => number = () => ASSUMED_CACHE_WINDOW_SECONDS,
  snapshotOf: (tree: readonly Workspace[], now: number) => ToastPane[] = paneSnapshots,
): { events: MachineToastEvent[]; snapshots: Map<string, ToastPane[]> } {
  const events: MachineToastEvent[] = [];
  const snapshots = new Map<string, ToastPane[]>();
  for (const machineId of Object.keys(trees)) {
    const tree = trees[machineId];
    if (!Array.isArray(tree)) continue;
    const next = snapshotOf(tree, now);
    snapshots.set(machineId, next);
    const before = previous.get(machineId);
    // The same snapshot again has nothing new in it.
    if (before === undefined || before.length === 0 || before === next) continue;
    for (const event of toastEvents(before, next, thresholds, windowOf(machineId), now)) {
      events.push({ ...event, machineId });
    }
  }
  return { events, snapshots };
}

export function switchedOn(kind: ToastKind, switches: AlertSwitches): boolean {
  switch (kind) {
    case 'taskDone':
      return switches.notifyTaskDone;
    case 'waitingInput':
      return switches.notifyWaitingInput;
    case 'permission':
      return switches.notifyPermission || switches.notifyWaitingInput;
    case 'sessionFailed':
      return switches.notifySessionFailed;
    case 'cache':
      return switches.notifyCacheRose;
    case 'snoozeDue':
      return switches.notifySnoozeDue;
  }
}

export interface OnScreenPane {
  machineId: string;
  paneId: string;
}

/** One answer per batch: a switched-on event that is not a cache alert, unseen by the person. */
export function shouldPing(
  events: readonly MachineToastEvent[],
  switches: AlertSwitches & Pick<Preferences, 'notifySound'>,
  focused: boolean,
  onScreen: readonly OnScreenPane[] | null,
): boolean {
  if (switches.notifySound === 'off') return false;
  return events.some((e) => {
    if (e.kind === 'cache' || !switchedOn(e.kind, switches)) return false;
    if (!focused) return true;
    const shown =
      onScreen?.some((p) => p.machineId === e.machineId && p.paneId === e.paneId) ?? false;
    return !shown;
  });
}

export type TaskbarAttentionLevel = 'critical' | 'informational';

/** One flash per batch, while the window lacks focus and the flash switch is on. */
export function taskbarAttention(
  events: readonly ToastEvent[],
  switches: Pick<Preferences, 'flashTaskbar' | 'notifyTaskDone'>,
  focused: boolean,
): TaskbarAttentionLevel | null {
  if (!switches.flashTaskbar || focused) return null;
  let level: TaskbarAttentionLevel | null = null;
  for (const e of events) {
    if (e.kind === 'permission' || e.kind === 'waitingInput') return 'critical';
    if (e.kind === 'sessionFailed') level = 'informational';
    if (e.kind === 'taskDone' && switches.notifyTaskDone) level = 'informational';
  }
  return level;
}

/** The panes on screen: null while Settings covers the sessions or no tab is selected. */
export function visiblePaneIdsFor(
  settingsOpen: boolean,
  compact: boolean,
  phoneSessionShown: boolean,
  phonePaneId: string | null,
  selectedTab: Tab | null,
): string[] | null {
  if (settingsOpen || selectedTab === null) return null;
  if (!compact) return selectedTab.panes.map((p) => p.id);
  if (!phoneSessionShown) return null;
  const chosen = selectedTab.panes.find((p) => p.id === phonePaneId) ?? selectedTab.panes[0];
  return chosen ? [chosen.id] : null;
}
