// The inbox rules: whether a session (a tab) can be settled or snoozed, read from its panes alone
// (every pane must report the flag, so a tab with a pane from an older daemon offers neither),
// which view lists it, the requests that settle, snooze or visit it, and the snooze presets.

import type { Tab, Workspace } from '../core/types/machineState';
import { waitsForPerson } from './waits';

/** Every pane of the tab reports a boolean `settled`. */
export function supportsSettle(tab: Tab): boolean {
  return tab.panes.length > 0 && tab.panes.every((pane) => typeof pane.settled === 'boolean');
}

export function isSettled(tab: Tab): boolean {
  return supportsSettle(tab) && tab.panes.every((pane) => pane.settled === true);
}

/** No pane's driven agent is waiting for the person: settling would hide a question. */
export function canSettle(tab: Tab): boolean {
  return (
    supportsSettle(tab) &&
    !tab.panes.some((pane) => pane.agent?.observed !== true && waitsForPerson(pane.agent))
  );
}

/** Settling is supported and every pane reports when it wakes. */
export function supportsSnooze(tab: Tab): boolean {
  return (
    supportsSettle(tab) &&
    tab.panes.every(
      (pane) => typeof pane.snoozed_until === 'number' && Number.isFinite(pane.snoozed_until),
    )
  );
}

/** When a snoozed session wakes: 0 unless it is settled, else its earliest pane wake above 0. */
export function snoozedUntil(tab: Tab): number {
  if (!isSettled(tab)) return 0;
  let earliest = 0;
  for (const pane of tab.panes) {
    const at = pane.snoozed_until;
    if (typeof at === 'number' && at > 0 && (earliest === 0 || at < earliest)) earliest = at;
  }
  return earliest;
}

/** Settled and not waiting to wake: what the Settled view lists. */
export function listedAsSettled(tab: Tab): boolean {
  return isSettled(tab) && snoozedUntil(tab) === 0;
}

export type InboxView = 'inbox' | 'settled' | 'snoozed';

const IN_VIEW: Readonly<Record<InboxView, (tab: Tab) => boolean>> = {
  inbox: (tab) => !isSettled(tab),
  snoozed: (tab) => snoozedUntil(tab) > 0,
  settled: listedAsSettled,
};

/**
 * The workspaces with only the tabs the view lists. A view hides rows only: the tree itself, the
 * selection and what runs are kept elsewhere and never change with it.
 */
export function attentionWorkspaces(
  workspaces: readonly Workspace[],
  view: InboxView,
): Workspace[] {
  const keep = IN_VIEW[view];
  return workspaces.map((workspace) =>
    workspace.tabs.every(keep) ? workspace : { ...workspace, tabs: workspace.tabs.filter(keep) },
  );
}

export const MAX_SNOOZE_MS = 366 * 24 * 60 * 60 * 1000;

/** A wake time ahead of now and at most 366 days away. */
export function validSnoozeTime(until: number, now: number): boolean {
  return Number.isFinite(until) && until > now && until <= now + MAX_SNOOZE_MS;
}

export interface SnoozePresets {
  inOneHour: number;
  inTwoHours: number;
  /** Today at 12:30; null once that has passed. */
  afterLunch: number | null;
  tomorrowMorning: number;
  nextMonday: number;
}

export const DEFAULT_MORNING_HOUR = 7;
const HOUR_MS = 60 * 60 * 1000;

/** The morning hour as a whole hour of the day; anything unusable reads as 7. */
export function morningHourOf(hour: number): number {
  if (!Number.isFinite(hour)) return DEFAULT_MORNING_HOUR;
  return Math.min(23, Math.max(0, Math.trunc(hour)));
}

/**
 * A local wall-clock time `days` after now's date. The date and hour are set on the local
 * calendar, so the hour holds across a daylight-saving change.
 */
function localAt(now: number, days: number, hour: number, minute = 0): number {
  const at = new Date(now);
  at.setDate(at.getDate() + days);
  at.setHours(hour, minute, 0, 0);
  return at.getTime();
}

/** The snooze menu's choices from now, in local time. */
export function snoozePresets(now: number, morningHour: number): SnoozePresets {
  const hour = morningHourOf(morningHour);
  const today = new Date(now);
  const lunch = localAt(now, 0, 12, 30);
  const morningToday = localAt(now, 0, hour);
  const stillNight = today.getHours() < 5 && morningToday > now;
  const weekday = today.getDay();
  const toMonday = (8 - weekday) % 7 || 7;
  return {
    inOneHour: now + HOUR_MS,
    inTwoHours: now + 2 * HOUR_MS,
    afterLunch: lunch > now ? lunch : null,
    tomorrowMorning: stillNight ? morningToday : localAt(now, 1, hour),
    nextMonday: localAt(now, toMonday, hour),
  };
}

type PaneRequest = (
  type: 'pane.settle' | 'pane.snooze',
  params: Record<string, unknown>,
) => Promise<unknown>;

/** Every pane's refusal words, each once, joined by "; ". */
async function everyPane(
  tab: Tab,
  send: (paneId: string) => Promise<unknown>,
): Promise<string | null> {
  const answers = await Promise.allSettled(tab.panes.map((pane) => send(pane.id)));
  const reasons = new Set<string>();
  for (const answer of answers) {
    if (answer.status === 'fulfilled') continue;
    const reason: unknown = answer.reason;
    reasons.add(reason instanceof Error ? reason.message : String(reason));
  }
  return reasons.size === 0 ? null : [...reasons].join('; ');
}

/** Sends one request per pane at once; true when every pane took it, else reports and false. */
async function toEveryPane(
  tab: Tab,
  verb: string,
  send: (paneId: string) => Promise<unknown>,
  report: (message: string) => void,
): Promise<boolean> {
  const refused = await everyPane(tab, send);
  if (refused === null) return true;
  report(`Could not ${verb} every pane in ${tab.name}: ${refused}`);
  return false;
}

/** Settles or unsettles every pane of a session at once; a partial refusal is reported. */
export function settleSession(
  request: PaneRequest,
  tab: Tab,
  settled: boolean,
  report: (message: string) => void,
): Promise<boolean> {
  const send = (paneId: string) => request('pane.settle', { pane_id: paneId, settled });
  return toEveryPane(tab, settled ? 'settle' : 'Unsettle', send, report);
}

/** Snoozes every pane of a session until a time; a partial refusal is reported. */
export function snoozeSession(
  request: PaneRequest,
  tab: Tab,
  until: number,
  report: (message: string) => void,
): Promise<boolean> {
  const send = (paneId: string) => request('pane.snooze', { pane_id: paneId, until });
  return toEveryPane(tab, 'snooze', send, report);
}

/**
 * Tells the daemon the person looked at the session: "pane.settle" without `settled`, for every
 * pane at once. True when every pane took it.
 */
export async function visitSession(request: PaneRequest, tab: Tab): Promise<boolean> {
  return (await everyPane(tab, (paneId) => request('pane.settle', { pane_id: paneId }))) === null;
}

/** One pane's visit, for a failed exit that appeared while the session stays on screen. */
export async function visitPane(request: PaneRequest, paneId: string): Promise<boolean> {
  try {
    await request('pane.settle', { pane_id: paneId });
    return true;
  } catch {
    return false;
  }
}
