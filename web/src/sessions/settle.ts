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
  return toEveryPane(tab, 'settle', send, report);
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
