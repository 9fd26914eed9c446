// Whether a session (a tab) is settled: only a daemon that reports `settled` on every pane of the
// tab supports it, and the tab is settled when every one of its panes is.

import type { Tab } from '../core/types/machineState';

export function supportsSettle(tab: Tab): boolean {
  return tab.panes.length > 0 && tab.panes.every((p) => typeof p.settled === 'boolean');
}

export function isSettled(tab: Tab): boolean {
  return supportsSettle(tab) && tab.panes.every((p) => p.settled === true);
}
