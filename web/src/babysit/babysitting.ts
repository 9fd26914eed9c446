// Starting a watch and the sidebar's ways into the babysit surfaces: the request that starts
// one (reading an older daemon's answer for what it is), what a machine offers a session row,
// the row menu's entry and the pill a click on an Active row may have landed on.

import { ControlError } from '../core/controlError';
import { refKey } from '../core/stateTree';
import type { SessionRef, Tab } from '../core/types/machineState';
import { drivenSessionPane } from '../sessions/awaits';
import type { ContextMenuItem } from '../ui/kit/ContextMenu';
import {
  readWatch,
  sessionWatch,
  type BabysitLimits,
  type PaneWatch,
  type WatchRequestType,
} from './watch';

/** The babysit operations a machine offers: only while this device holds its "agent" scope. */
export interface BabysitApi {
  request(type: WatchRequestType, params: Record<string, unknown>): Promise<unknown>;
  /** The machine's error line. */
  noteError(message: string): void;
  /** The machine's `settings.babysit`: only what differs from the defaults. */
  limits: BabysitLimits;
  machineName: string;
}

/** Where the inspector hangs: the pill that was clicked, or the point a menu opened at. */
export type InspectAnchor = HTMLElement | { x: number; y: number };

/** What a session row of one machine needs to offer babysitting. */
export interface SessionBabysit {
  onStart(tabId: string): void;
  onInspect(tabId: string, anchor: InspectAnchor): void;
  limits: BabysitLimits;
}

export interface WatchTarget {
  pr?: string;
  card?: string;
}

export const CARDS_UNSUPPORTED = "This machine's daemon cannot watch cards yet.";
export const PR_ONLY_NOTICE =
  "This machine's daemon cannot watch cards yet. Only the pull request is being watched. Update the daemon to watch cards.";

export class CardsUnsupportedError extends Error {
  /** The pull request half of the request did start. */
  readonly prWatched: boolean;

  constructor(prWatched: boolean) {
    super(CARDS_UNSUPPORTED);
    this.name = 'CardsUnsupportedError';
    this.prWatched = prWatched;
  }
}

/** Starts a watch on the session's driven pane; resolves with the answer's watch, when readable. */
export async function startWatch(
  request: BabysitApi['request'],
  paneId: string,
  target: WatchTarget,
): Promise<PaneWatch | undefined> {
  const params: Record<string, unknown> = { pane_id: paneId };
  if (target.pr !== undefined) params.pr = target.pr;
  if (target.card !== undefined) params.card = target.card;
  let answer: unknown;
  try {
    answer = await request('pane.watch.set', params);
  } catch (error) {
    // A daemon from before cards refuses a card alone as a link that is no pull request.
    if (
      target.pr === undefined &&
      error instanceof ControlError &&
      error.code === 'bad_request' &&
      error.message.startsWith('pr must be')
    )
      throw new CardsUnsupportedError(false);
    throw error;
  }
  const watch =
    typeof answer === 'object' && answer !== null
      ? readWatch((answer as { watch?: unknown }).watch)
      : undefined;
  // Asked for a card and answered without one: the daemon took the request as a link alone.
  if (target.card !== undefined && watch?.card === undefined)
    throw new CardsUnsupportedError(target.pr !== undefined && watch?.pr !== undefined);
  return watch;
}

/** One machine's surface key for a session: two machines can hand out the same tab id. */
export function surfaceKey(ref: Pick<SessionRef, 'machineId'>, tabId: string): string {
  return refKey(ref.machineId, tabId);
}

/** What the surfaces call a session: its name, else its first pane's title. */
export const tabName = (tab: Tab) =>
  tab.name !== '' ? tab.name : (tab.panes[0]?.title ?? 'Session');

/**
 * A machine's row entry points from `kept`, built again only when its api is another object, so
 * rows that hold them keep the same value; a machine without the api drops its entry.
 */
export function keptFor<Api, Value>(
  kept: Map<string, { api: Api; value: Value }>,
  machineId: string,
  api: Api | null,
  build: (api: Api) => Value,
): Value | null {
  if (api === null) {
    kept.delete(machineId);
    return null;
  }
  const held = kept.get(machineId);
  if (held !== undefined && held.api === api) return held.value;
  const value = build(api);
  kept.set(machineId, { api, value });
  return value;
}

export function canBabysit(tab: Tab, babysit: SessionBabysit | null | undefined): boolean {
  return babysit !== null && babysit !== undefined && drivenSessionPane(tab) !== null;
}

export function babysitMenuAction(
  tab: Tab,
  babysit: SessionBabysit | null | undefined,
  point: { x: number; y: number },
): ContextMenuItem | null {
  if (!canBabysit(tab, babysit) || !babysit) return null;
  if (sessionWatch(tab) !== undefined)
    return { label: 'Babysitting…', onSelect: () => babysit.onInspect(tab.id, point) };
  return { label: 'Babysit…', onSelect: () => babysit.onStart(tab.id) };
}

/** The interactive pill an event landed on, when the session's watch can be inspected. */
export function watchPillAt(
  event: { target: EventTarget | null },
  tab: Tab,
  babysit: SessionBabysit | null | undefined,
): HTMLElement | null {
  if (!babysit || sessionWatch(tab) === undefined) return null;
  const target = event.target;
  if (!(target instanceof Element)) return null;
  const pill = target.closest('.session-watch.is-interactive');
  return pill instanceof HTMLElement ? pill : null;
}

/** A click on the Active row's pill opens the inspector there; true when it did. */
export function openWatchFromPill(
  event: { target: EventTarget | null },
  tab: Tab,
  babysit: SessionBabysit | null | undefined,
): boolean {
  const pill = watchPillAt(event, tab, babysit);
  if (pill === null || !babysit) return false;
  babysit.onInspect(tab.id, pill);
  return true;
}
