// The readings the session detail sheet draws: its subtitle and status, the per-turn table's
// window and cells, the context flow, the cache figures and the endpoint a session runs on.
// Pure functions over the feed and the pane's facts.

import { vendorDisplayName } from '../catalog';
import type { FeedState } from '../feedState';
import {
  compactTokens,
  money,
  percent,
  statusWord,
  turnPromptTokens,
  type TurnRecord,
} from '../../sessions/hud';
import { vendorCliLabel } from '../../ui/marks/marks';

export const TURN_WINDOW = 5;
export const HUD_TITLE = 'Session detail';
export const CODEX_RETRY_NOTE =
  'Saved Codex history does not report retry attempt counts or timing. Live retry details are available only while their observations remain in session diagnostics.';

const plural = (n: number, word: string) => `${compactTokens(n)} ${word}${n === 1 ? '' : 's'}`;

/** The CLI and its version, and where the session runs, joined by " · ". */
export function hudSubtitle(input: {
  vendor: string;
  cliVersion: string | null;
  workspaceName: string | null;
  machineName: string | null;
}): string {
  const parts: string[] = [];
  const version = input.cliVersion ?? '';
  if (input.vendor !== '')
    parts.push(
      version !== '' ? `${vendorCliLabel(input.vendor)} ${version}` : vendorCliLabel(input.vendor),
    );
  else if (version !== '') parts.push(version);
  const where =
    input.workspaceName && input.machineName
      ? `${input.workspaceName} on ${input.machineName}`
      : (input.workspaceName ?? input.machineName ?? '');
  if (where !== '') parts.push(where);
  return parts.join(' · ');
}

/** The status pill: the status itself unless live, else the turn (a question worded as one). */
export function hudStatus(status: string, feed: Pick<FeedState, 'turn' | 'pending'>): string {
  const question = (feed.pending?.questions?.length ?? 0) > 0;
  return statusWord(status, feed.turn, question);
}

export function sessionIdText(sessionId: string | null, turnNumber: number): string {
  if (sessionId !== null && sessionId !== '') return sessionId;
  return turnNumber > 0 ? 'unknown' : 'not started';
}

/** The turns the table shows: the newest five, or every one. */
export function shownTurns(turns: readonly TurnRecord[], all: boolean): readonly TurnRecord[] {
  return all || turns.length <= TURN_WINDOW ? turns : turns.slice(-TURN_WINDOW);
}

export function turnWindowHint(count: number, all: boolean): string | null {
  if (count <= TURN_WINDOW) return null;
  return all ? `all ${count}` : `last ${TURN_WINDOW} of ${count}`;
}

export function turnCostCell(turn: TurnRecord): string {
  if (turn.isError) return 'error';
  if (turn.costUsd === null) return turn.finishedAt === null ? 'running' : 'n/a';
  return money(turn.costUsd, 3);
}

export interface TurnSums {
  input: number;
  output: number;
  cacheRead: number;
  cacheCreation: number;
  thinking: number;
  /** "n/a" when no turn ever carried a price. */
  cost: string;
}

/** The footer row: exactly the rows shown. */
export function turnSums(shown: readonly TurnRecord[], anyPriced: boolean): TurnSums {
  const sums = { input: 0, output: 0, cacheRead: 0, cacheCreation: 0, thinking: 0 };
  let cost = 0;
  for (const t of shown) {
    sums.input += t.tokens.input;
    sums.output += t.tokens.output;
    sums.cacheRead += t.tokens.cacheRead;
    sums.cacheCreation += t.tokens.cacheCreation;
    sums.thinking += t.tokens.thinking;
    cost += t.costUsd ?? 0;
  }
  return { ...sums, cost: anyPriced ? money(cost, 3) : 'n/a' };
}

/** The context bar's far end: what went in and out over the session, or the used count and turns. */
export function contextFlow(
  turns: readonly TurnRecord[],
  used: number | undefined,
  turnNumber: number,
): string {
  if (turns.length > 0) {
    const input = turns.reduce((n, t) => n + turnPromptTokens(t.tokens), 0);
    const output = turns.reduce((n, t) => n + t.tokens.output, 0);
    return `${compactTokens(input)} in · ${compactTokens(output)} out`;
  }
  const head = used !== undefined ? `${compactTokens(used)} in · ` : '';
  return `${head}${plural(turnNumber, 'turn')}`;
}

export function costTileSub(turns: readonly TurnRecord[], turnNumber: number): string {
  return plural(turns.length > 0 ? turns.length : turnNumber, 'turn');
}

export function hitText(ratio: number | null | undefined): string {
  return ratio !== null && ratio !== undefined ? `${percent(ratio)} hits` : 'unknown';
}

/** What a session's endpoint is called: its profile's name and host, or the vendor's own login. */
export function endpointLabel(
  vendor: string,
  profile: { name?: string; base_url?: string } | null | undefined,
  removed: boolean,
): string {
  if (profile === null || profile === undefined) return `${vendorDisplayName(vendor)} own login`;
  let host: string | null = null;
  try {
    // Host and port only: a credential pasted into the address never shows.
    if (profile.base_url) host = new URL(profile.base_url).host || null;
  } catch {
    host = null;
  }
  const label = `${profile.name ?? ''} · ${host ?? 'endpoint hidden on this device'}`;
  return removed ? `${label} (removed from Settings)` : label;
}
