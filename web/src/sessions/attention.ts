// The session on screen, as the inbox sees it: looking at a session visits it (the daemon learns
// the person has seen it, failed exits included), and the settle shortcut toggles it. Active only
// while the machine may be asked, the session screen is shown and the tab supports settling.

import { useEffect, useRef } from 'react';
import type { RequestType } from '../core/protocol';
import type { Tab } from '../core/types/machineState';
import { keybinding, matchesChord } from '../core/keybindings';
import {
  canSettle,
  isSettled,
  settleSession,
  supportsSettle,
  visitPane,
  visitSession,
} from './settle';
import { attending, useAttendingTicks } from './unread';
import { unseenFailedExit } from './waits';

type Request = (type: RequestType, params: Record<string, unknown>) => Promise<unknown>;

/** A dialog or a menu is open: keys belong to it. */
function overlayOpen(): boolean {
  return document.querySelector('[role="dialog"], [role="menu"]') !== null;
}

function unseenFailures(tab: Tab): string[] {
  return tab.panes.filter(unseenFailedExit).map((pane) => pane.id);
}

/**
 * Visits the session on screen and handles the settle shortcut.
 * `request` is the view machine's verb, given only while connected with the "workspace" scope;
 * `quietVisit` sends without putting failures on the machine's line; `connectionKey` is the view
 * machine's id.
 */
export function useSessionAttention(
  tab: Tab | null,
  request: Request | null,
  connectionKey: string,
  visible: boolean,
  noteError: (message: string) => void,
  quietVisit: Request,
): void {
  useAttendingTicks();
  const active = tab !== null && request !== null && visible && supportsSettle(tab);
  const visitKey = active ? `${connectionKey}:${tab.id}` : null;
  const visited = useRef<string | null>(null);
  const seen = useRef(new Set<string>());

  useEffect(() => {
    if (visitKey === null || tab === null) {
      visited.current = null;
      seen.current = new Set();
      return;
    }
    if (visited.current !== visitKey) {
      visited.current = visitKey;
      const known = new Set(unseenFailures(tab));
      seen.current = known;
      const key = visitKey;
      void visitSession(quietVisit, tab).then((ok) => {
        // A failed visit is sent again on the next render.
        if (!ok && visited.current === key) visited.current = null;
      });
      return;
    }
    // A failed exit appearing while the session stays on screen is visited once the person is
    // there to see it.
    if (!attending()) return;
    for (const paneId of unseenFailures(tab)) {
      if (seen.current.has(paneId)) continue;
      const known = seen.current;
      known.add(paneId);
      void visitPane(quietVisit, paneId).then((ok) => {
        if (!ok) known.delete(paneId);
      });
    }
  });

  const latest = useRef({ tab, request, noteError });
  useEffect(() => {
    latest.current = { tab, request, noteError };
  });
  useEffect(() => {
    if (!active) return;
    const chord = keybinding('settle-session').keys;
    const onKey = (event: KeyboardEvent) => {
      if (event.defaultPrevented || event.repeat || !matchesChord(event, chord)) return;
      if (overlayOpen()) return;
      const { tab: current, request: send, noteError: report } = latest.current;
      if (current === null || send === null) return;
      event.preventDefault();
      event.stopPropagation();
      const settled = isSettled(current);
      if (!settled && !canSettle(current)) return;
      void settleSession(send, current, !settled, report);
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [active]);
}
