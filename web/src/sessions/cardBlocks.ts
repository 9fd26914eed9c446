// Board cards a session waits on: which still hold it, and the words its rows, drawer and hold
// line use for them. The daemon reads the cards and decides resolution; everything here is a
// reading of the tree and a clock. Card text comes from the board, so it is bounded and cleaned
// before anything draws it.

import { REFUSED } from '../core/controlError';
import type { RequestType } from '../core/protocol';
import { asObject, isFiniteNumber, type JsonObject } from '../core/shape';
import type { Pane } from '../core/types/machineState';
import { agoLabel, foreignText } from '../core/text';

export const MAX_BLOCKING_CARDS = 16;
export const CARDS_DONE_NOTE = 'Every card is already done; nothing to wait for';
export const CYCLE_UNVERIFIED_NOTE =
  "Added. Tarvo could not check this card's subtasks for a loop back to this session.";
export const NO_SESSION_KNOWN = 'No session known to work this card';

const TITLE_MAX = 200;
const TEXT_MAX = 80;

export type CardStatus = 'open' | 'done' | 'unknown';

export interface PaneCardBlocker {
  card: string;
  title?: string;
  project?: string;
  /** Only an https address, since it is drawn as a link. */
  url?: string;
  status: CardStatus;
  state: 'pending' | 'released';
  reason?: string;
  checkedAt?: number;
  by: 'user' | 'agent';
}

export interface CardBlockView {
  pill: 'Open' | 'Done' | 'Unknown';
  blocks: boolean;
  fact: string;
}

export interface CardBlockTally {
  done: number;
  total: number;
  pending: number;
}

function text(value: unknown, max: number): string | undefined {
  if (typeof value !== 'string') return undefined;
  const clean = foreignText(value, max);
  return clean === '' ? undefined : clean;
}

/** An https board link, or nothing: any other scheme is never drawn as a link. */
export function httpsUrl(value: unknown): string | undefined {
  if (typeof value !== 'string') return undefined;
  try {
    const url = new URL(value);
    return url.protocol === 'https:' && url.hostname !== '' ? url.href : undefined;
  } catch {
    return undefined;
  }
}

function blocker(raw: JsonObject): PaneCardBlocker {
  // An entry without a reference still holds; it is drawn without one.
  const card = text(raw.card, TEXT_MAX) ?? '';
  const status: CardStatus =
    raw.status === 'open' || raw.status === 'done' ? raw.status : 'unknown';
  const out: PaneCardBlocker = {
    card,
    status,
    state: raw.state === 'released' ? 'released' : 'pending',
    by: raw.by === 'user' ? 'user' : 'agent',
  };
  const title = text(raw.title, TITLE_MAX);
  if (title !== undefined) out.title = title;
  const project = text(raw.project, TEXT_MAX);
  if (project !== undefined) out.project = project;
  const url = httpsUrl(raw.url);
  if (url !== undefined) out.url = url;
  if (typeof raw.reason === 'string' && raw.reason !== '') out.reason = raw.reason;
  if (isFiniteNumber(raw.checked_at)) out.checkedAt = raw.checked_at;
  return out;
}

/** The session's blocking cards, in the daemon's order. */
export function paneCardBlockers(pane: Pane): PaneCardBlocker[] {
  if (!Array.isArray(pane.blocked_by_cards)) return [];
  return pane.blocked_by_cards
    .map(asObject)
    .filter((raw): raw is JsonObject => raw !== null)
    .map(blocker);
}

/** Resolved: no longer checked, or done with nothing in doubt. */
export function cardResolved(entry: PaneCardBlocker): boolean {
  return entry.reason === 'expired' || (entry.status === 'done' && entry.reason === undefined);
}

/** A pending card the daemon has not resolved still holds the session. */
export function cardHolds(entry: PaneCardBlocker): boolean {
  return entry.state === 'pending' && !cardResolved(entry);
}

const two = (n: number) => String(n).padStart(2, '0');

function clock(ms: number): string {
  const at = new Date(ms);
  return `${two(at.getHours())}:${two(at.getMinutes())}`;
}

function cardFact(entry: PaneCardBlocker, now: number): string {
  switch (entry.reason) {
    case 'quillet_signed_out':
      return 'Sign in to Quillet in Settings';
    case 'card_not_found':
      return 'Card not accessible';
    case 'rate_limited':
      return 'Quillet is busy, checking again soon';
    case 'failing':
      return entry.checkedAt === undefined
        ? 'Last check failed'
        : `Last check failed; last good check at ${clock(entry.checkedAt)}`;
    case 'expired':
      return 'No longer checked after 7 days';
  }
  if (entry.reason === undefined && entry.status === 'done') return 'done in Quillet';
  if (entry.checkedAt === undefined) return 'not checked yet';
  return `checked ${agoLabel(now - entry.checkedAt)}`;
}

const PILL: Readonly<Record<CardStatus, CardBlockView['pill']>> = {
  open: 'Open',
  done: 'Done',
  unknown: 'Unknown',
};

export function cardBlockView(entry: PaneCardBlocker, now: number): CardBlockView {
  return { pill: PILL[entry.status], blocks: cardHolds(entry), fact: cardFact(entry, now) };
}

export function cardBlockTally(entries: readonly PaneCardBlocker[]): CardBlockTally {
  const pending = entries.filter(cardHolds).length;
  return { done: entries.length - pending, total: entries.length, pending };
}

/** Why the cards need the person: only faults the person alone can fix. */
export function cardBlockAttention(entries: readonly PaneCardBlocker[]): string | undefined {
  const holding = entries.filter(cardHolds);
  if (holding.some((e) => e.reason === 'quillet_signed_out')) return 'sign-in needed';
  if (holding.some((e) => e.reason === 'card_not_found')) return 'not accessible';
  return undefined;
}

const cards = (n: number) => (n === 1 ? '1 card' : `${n} cards`);

/** The drawer's summary and the tab's tooltip; nothing when the session lists no cards. */
export function cardBlockSummary(pane: Pane): string | undefined {
  const entries = paneCardBlockers(pane);
  if (entries.length === 0) return undefined;
  const { pending, total } = cardBlockTally(entries);
  if (pending > 0) {
    const starts =
      asObject(pane.card_hold)?.state === 'pending' ? ' · holds when this turn ends' : '';
    return `Waiting for ${pending} of ${cards(total)}${starts}`;
  }
  if (!entries.every((e) => e.status === 'done')) return 'No card holds this session';
  return total === 1 ? 'The card is done' : `All ${total} cards are done`;
}

/** The card part of the sidebar's hold line: the cards that still hold, or nothing. */
export function sidebarCardText(pane: Pane): string | undefined {
  const { pending } = cardBlockTally(paneCardBlockers(pane));
  return pending === 0 ? undefined : cards(pending);
}

export function cardAddedBy(entry: PaneCardBlocker): string {
  return entry.by === 'user' ? 'added by you' : 'added by agent';
}

export function cardRemoveHint(entry: PaneCardBlocker): string {
  return entry.by === 'user'
    ? 'Only you can remove this card'
    : 'You or the agent can remove this card';
}

/** What an add of blocking cards means for the person; nothing for a plain add. */
export type CardAddOutcome =
  | { kind: 'done'; message: string }
  | { kind: 'unverified'; message: string }
  | { kind: 'refused'; message: string };

type Requester = (type: RequestType, params?: Record<string, unknown>) => Promise<unknown>;

const messageOf = (error: unknown) =>
  error instanceof Error && error.message !== '' ? error.message : REFUSED;

/** Sends "pane.cardblock.add"; never rejects. */
export async function addBlockingCards(
  request: Requester,
  paneId: string,
  refs: readonly string[],
): Promise<CardAddOutcome | null> {
  let reply: unknown;
  try {
    reply = await request('pane.cardblock.add', { pane_id: paneId, cards: [...refs] });
  } catch (error) {
    const noun = refs.length === 1 ? 'card' : 'cards';
    return { kind: 'refused', message: `Could not add the blocking ${noun}: ${messageOf(error)}` };
  }
  const answer = asObject(reply);
  if (answer?.done === true) return { kind: 'done', message: CARDS_DONE_NOTE };
  if (answer?.cycle_check === 'unknown')
    return { kind: 'unverified', message: CYCLE_UNVERIFIED_NOTE };
  return null;
}

/** Sends "pane.cardblock.remove", which never changes the card; the refusal's sentence or null. */
export async function removeBlockingCard(
  request: Requester,
  paneId: string,
  card: string,
): Promise<string | null> {
  try {
    await request('pane.cardblock.remove', { pane_id: paneId, card });
    return null;
  } catch (error) {
    return `Could not remove ${card} as a blocking card: ${messageOf(error)}`;
  }
}
