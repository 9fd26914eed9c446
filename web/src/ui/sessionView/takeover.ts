// Driven terminals: who drives a terminal pane, and whether an input may go
// out without the person first confirming a takeover from the agent.

import { isPlainObject } from '../../core/read';
import { foreignText } from '../../core/text';
import { isTerminalReport } from './terminalReports';

export type DriverMethod = 'pane.takeover' | 'pane.handback' | 'pane.release';

export interface PaneDriver {
  state: 'agent' | 'human';
  vendor: string;
  agentPane: string | null;
  /** Identifies one spell of agent driving; a hand back starts a new one. Null when unreadable. */
  since: number | null;
  note: string | null;
}

/** How much of an agent's hand-over note is kept, in code points. */
export const DRIVER_NOTE_MAX_CHARS = 500;

/**
 * The pane record's `driver`, or null when absent or of an unknown state. A
 * driver block with a bad vendor or spell is still a driver: dropping it would
 * let typing reach a pane an agent drives without asking.
 */
export function readPaneDriver(value: unknown): PaneDriver | null {
  if (!isPlainObject(value)) return null;
  const { state, vendor, agent_pane: agentPane, since, note: rawNote } = value;
  if (state !== 'agent' && state !== 'human') return null;
  // The agent wrote the note: it is shown without its control and bidirectional characters.
  const note = typeof rawNote === 'string' ? foreignText(rawNote, DRIVER_NOTE_MAX_CHARS) : '';
  return {
    state,
    vendor: typeof vendor === 'string' ? vendor : '',
    since: typeof since === 'number' && Number.isFinite(since) ? since : null,
    agentPane: typeof agentPane === 'string' && agentPane !== '' ? agentPane : null,
    note: note !== '' ? note : null,
  };
}

const VENDOR_LABELS: Record<string, string> = { claude: 'Claude', codex: 'Codex' };

/** A vendor's display name; one this client does not know is shown as sent. */
export function driverVendorLabel(vendor: string): string {
  return VENDOR_LABELS[vendor] ?? vendor;
}

/**
 * The agent holds the pane until the person confirmed a takeover of this very
 * spell (`confirmedSince`, the confirmed spell's `since`, or null).
 */
export function agentHoldsPane(driver: PaneDriver | null, confirmedSince: number | null): boolean {
  if (driver === null || driver.state !== 'agent') return false;
  // A spell that cannot be told apart from the next is never taken as confirmed.
  return driver.since === null || driver.since !== confirmedSince;
}

export type HoldDecision = 'pass' | 'ask';

/**
 * The takeover hold, asked for every typed input and every paste. `content`
 * is null when it is not known yet (a paste before the clipboard is read),
 * which always asks on a driven pane.
 */
export function takeoverHold(
  driver: PaneDriver | null,
  confirmedSince: number | null,
  content: string | null,
): HoldDecision {
  if (!agentHoldsPane(driver, confirmedSince)) return 'pass';
  if (content !== null && isTerminalReport(content)) return 'pass';
  return 'ask';
}

export function takeoverTitle(vendorLabel: string): string {
  return `Take over from ${vendorLabel}`;
}

export function takeoverText(vendorLabel: string): string {
  const v = vendorLabel;
  return (
    `Take over from ${v}? Taking over stops ${v}'s work on this terminal. ` +
    `${v} has to be told to take over again before it can continue.`
  );
}
