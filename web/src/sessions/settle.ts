// Whether a session (a tab) can be settled or snoozed, read from its panes alone: every pane must
// report the flag, so a tab with a pane from an older daemon offers neither.

import type { Tab } from '../core/types/machineState';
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
