// The feed view's small readings: the words of permission and plugin-call rows, which error row
// carries the silent-CLI actions, which notes may not carry a turn's duration chip, and how much
// of the last row is drawn (the content signal that tells the view to follow the end), and what a
// turn-duration chip says.

import type { FeedRow, PendingSteer } from './feedState';
import { isSlowFirstReply, spanLabel, type TurnEnd } from './timeLabels';

/** "expired" for a timeout, "allowed", "cancelled", else "denied". */
export function permissionVerb(behavior: string | undefined, by?: string): string {
  if (by === 'timeout') return 'expired';
  if (behavior === 'allow') return 'allowed';
  if (behavior === 'cancel') return 'cancelled';
  return 'denied';
}

export function questionLine(count: number, resolved: boolean, behavior?: string): string {
  const noun = count === 1 ? 'Question' : `${count} questions`;
  if (!resolved) return `${noun} waiting for your answer`;
  if (behavior === 'allow') return `${noun} answered`;
  if (behavior === 'cancel') return `${noun} skipped, turn stopped`;
  return `${noun} skipped`;
}

const PLUGIN_VERBS: Readonly<Record<string, string>> = {
  allow_once: 'allowed once',
  session: 'allowed for this session',
  always: 'allowed for this workspace',
  timeout: 'timed out',
  cancelled: 'cancelled',
  unlocked: 'unlocked',
};

export function pluginCallVerb(decision: string | undefined): string {
  return decision !== undefined && Object.hasOwn(PLUGIN_VERBS, decision)
    ? PLUGIN_VERBS[decision]!
    : 'denied';
}

/** A decision lets the call run unless it is absent, "deny", "timeout" or "cancelled". */
export function pluginCallRan(decision: string | undefined): boolean {
  return (
    decision !== undefined &&
    decision !== 'deny' &&
    decision !== 'timeout' &&
    decision !== 'cancelled'
  );
}

const ENDS_A_HINT = new Set(['assistant', 'tool', 'thinking', 'permission', 'plugin_call']);

/** The newest "cli_silent" error row, unless the session spoke or worked after it. */
export function silentHintRowId(rows: readonly FeedRow[]): string | null {
  for (let i = rows.length - 1; i >= 0; i--) {
    const row = rows[i]!;
    if (ENDS_A_HINT.has(row.kind)) return null;
    if (row.kind === 'error' && row.reason === 'cli_silent') return row.id;
  }
  return null;
}

/** How much of a row is drawn: it grows while the row streams or fills in. */
export function rowExtent(row: FeedRow): number {
  switch (row.kind) {
    case 'user':
    case 'assistant':
    case 'error':
    case 'session_message':
      return row.kind === 'error' ? row.message.length : row.text.length;
    case 'skill':
      return row.name.length;
    case 'thinking':
      return row.tokens + (row.text?.length ?? 0);
    case 'tool':
      return row.summary.length + (row.output?.length ?? 0) + (row.done ? 1 : 0);
    case 'permission':
    case 'plugin_call':
      return row.summary.length + (row.resolved ? 1 : 0);
    case 'retry':
      return row.snapshot.retry_revision + row.snapshot.message.length + row.notices.length;
    case 'session_sent':
      return row.message.length + row.outcome.length;
    case 'review':
      return (
        row.summary.length +
        row.status.length +
        (row.rationale?.length ?? 0) +
        (row.approveError?.length ?? 0) +
        (row.personApproved ? 1 : 0) +
        (row.dismissed ? 2 : 0)
      );
    case 'note':
    case 'historyTrimmed':
      return 0;
  }
}

/** The content signal: quiet flag, visible rows, the last row's id and extent, steers, alerts. */
export function contentSignal(
  quiet: boolean,
  rows: readonly FeedRow[],
  steering: readonly PendingSteer[],
  alerts: number,
): string {
  const last = rows.at(-1);
  return [
    quiet ? 'q' : 'f',
    rows.length,
    last?.id ?? '',
    last === undefined ? 0 : rowExtent(last),
    steering.length,
    alerts,
  ].join('|');
}

/**
 * What forces the view to the end: the latest user row that is not a steer echo, and the latest
 * steer this window sent (kept by the caller past its echo, so the echo does not move the view).
 */
export function forcedValue(rows: readonly FeedRow[], lastSteerRef: string): string {
  let user = '';
  for (let i = rows.length - 1; i >= 0; i--) {
    const row = rows[i]!;
    if (row.kind === 'user' && row.steered !== true) {
      user = row.id;
      break;
    }
  }
  return `${user}|${lastSteerRef}`;
}

/** What a turn-duration chip says: the total, its title, and its name read aloud. */
export function turnChipText(end: TurnEnd): {
  total: string;
  slow: boolean;
  title: string;
  label: string;
} {
  const total = spanLabel(end.ms);
  const first = end.firstOutputMs !== undefined ? spanLabel(end.firstOutputMs) : null;
  const slow = isSlowFirstReply(end);
  return {
    total,
    slow,
    title: `Turn ${end.turn} took ${total}${first !== null ? `, first reply after ${first}` : ''}`,
    label: slow ? `Slow first reply: ${first}, took ${total}` : `took ${total}`,
  };
}
