// A session's links to board cards: which card its strip shows, the typed card numbers of the
// link dialog, the rule for when a card's page may be linked, the row menu's card entries, the
// requests that change the links, the daemon's refusals in one sentence each, and the Working
// card tab's attention word. Every change is one control request on the pane's machine.

import { ControlError, isUnsupportedRefusal, refusalText } from '../../core/controlError';
import { isPlainObject } from '../../core/read';
import type { ControlRequester } from '../../core/types/connection';
import type { Pane, Tab } from '../../core/types/machineState';
import { drivenSessionPane } from '../../sessions/awaits';
import {
  isCardRef,
  MAX_OTHER_CARDS,
  primaryCard,
  readOtherCards,
  type SessionCard,
} from '../../sessions/sessionCards';
import { readWatch } from '../../sessions/watchRead';
import type { WatchCard } from '../../sessions/watchTypes';
import type { ContextMenuItem } from '../../ui/kit/ContextMenu';
import type { CardTrouble } from './cardDetails';

export {
  isCardRef,
  MAX_OTHER_CARDS,
  primaryCard,
  readOtherCards,
  readSessionCard,
  type SessionCard,
} from '../../sessions/sessionCards';

/** The card's page when both it and the board are https on one host and it is a plain card page. */
export function cardHref(
  cardUrl: string | undefined,
  boardUrl: string | undefined,
): string | undefined {
  if (cardUrl === undefined || boardUrl === undefined) return undefined;
  let card: URL;
  let board: URL;
  try {
    card = new URL(cardUrl);
    board = new URL(boardUrl);
  } catch {
    return undefined;
  }
  if (card.protocol !== 'https:' || board.protocol !== 'https:' || card.host !== board.host)
    return undefined;
  if (card.username !== '' || card.password !== '' || card.search !== '' || card.hash !== '')
    return undefined;
  // A bare "?" or "#" leaves search and hash empty; the text says whether one was written.
  if (cardUrl.includes('?') || cardUrl.includes('#')) return undefined;
  return /^\/cards\/[0-9]+$/.test(card.pathname) ? card.href : undefined;
}

export interface CardRefsRead {
  refs: string[];
  /** False when a part is not a card number or there are more than `room`. */
  valid: boolean;
}

/** Card numbers typed with blanks or commas between them, "#" optional, duplicates merged. */
export function cardRefs(text: string, room: number): CardRefsRead {
  const refs: string[] = [];
  let valid = true;
  for (const part of text.split(/[\s,]+/)) {
    if (part === '') continue;
    const ref = part.startsWith('#') ? part : `#${part}`;
    if (!isCardRef(ref)) valid = false;
    else if (!refs.includes(ref)) refs.push(ref);
  }
  return { refs, valid: valid && refs.length > 0 && refs.length <= room };
}

function reasonOf(error: ControlError): string | undefined {
  const data: unknown = error.data;
  return isPlainObject(data) && typeof data.reason === 'string' ? data.reason : undefined;
}

const notFound = (card: string) =>
  `Quillet has no card ${card} that this machine's sign-in can see.`;

/** A refused link of the session's own card, in one sentence. */
export function cardLinkError(error: unknown, card: string): string {
  if (isUnsupportedRefusal(error))
    return "This machine's daemon is too old to link cards; update it.";
  if (error instanceof ControlError) {
    if (error.code === 'not_found' && reasonOf(error) === 'card_not_found') return notFound(card);
    if (error.code === 'invalid_state')
      return 'Only an agent session this machine runs can be linked to a card.';
    if (error.code === 'forbidden') return "This device may not change the session's card.";
  }
  return refusalText(error, 'The card could not be linked.');
}

const TOO_OLD: Record<'add' | 'primary' | 'remove', string> = {
  add: "This machine's daemon is too old to add other cards; update it.",
  primary: "This machine's daemon is too old to choose the primary card; update it.",
  remove: "This machine's daemon is too old to remove other cards; update it.",
};

/** A refused change of the session's other cards, in one sentence. */
export function otherCardError(
  error: unknown,
  card: string,
  action: 'add' | 'primary' | 'remove',
): string {
  if (isUnsupportedRefusal(error)) return TOO_OLD[action];
  if (error instanceof ControlError) {
    const reason = reasonOf(error);
    if (error.code === 'not_found' && reason === 'card_not_found') return notFound(card);
    if (error.code === 'invalid_state') {
      if (reason === 'duplicate') return `${card} is this session's primary card already.`;
      if (reason === 'too_many_cards')
        return `This session already has ${MAX_OTHER_CARDS} other cards. Remove one to add another.`;
      return 'Only an agent session this machine runs can have cards.';
    }
    if (error.code === 'forbidden') return "This device may not change the session's cards.";
  }
  return refusalText(error, `${card} could not be changed.`);
}

// ---- Which card the strip shows ------------------------------------------------------------------

export interface StripCard {
  ref: string;
  /** The session's own link. */
  link?: SessionCard;
  /** The card the session's babysit watch names. */
  watchCard?: WatchCard;
}

/** The agent pane's own link (with its watch's card), else the card its watch names, else none. */
export function stripCard(pane: Pane): StripCard | null {
  if (pane.kind !== 'agent') return null;
  const link = primaryCard(pane);
  const watchCard = readWatch(pane.watch)?.card;
  if (link !== null)
    return { ref: link.ref, link, ...(watchCard !== undefined ? { watchCard } : {}) };
  return watchCard === undefined ? null : { ref: watchCard.ref, watchCard };
}

// ---- Row menu entries ------------------------------------------------------------------------------

export const LINK_CARD_LABEL = 'Link a card…';
export const ADD_CARD_LABEL = 'Add a card…';
export const BLOCKED_BY_CARD_LABEL = 'Blocked by card…';

/** "Link a card…" for a driven session with no card link and no watch card. */
export function cardLinkMenuEntry(
  tab: Tab,
  opener: (() => void) | undefined,
): ContextMenuItem | null {
  const pane = drivenSessionPane(tab);
  if (pane === null || opener === undefined || stripCard(pane) !== null) return null;
  return { label: LINK_CARD_LABEL, onSelect: opener };
}

/** "Add a card…" for a driven session until it holds 20 other cards. */
export function addCardMenuEntry(
  tab: Tab,
  opener: (() => void) | undefined,
): ContextMenuItem | null {
  const pane = drivenSessionPane(tab);
  if (pane === null || opener === undefined) return null;
  if (readOtherCards(pane).length >= MAX_OTHER_CARDS) return null;
  return { label: ADD_CARD_LABEL, onSelect: opener };
}

// ---- Requests ------------------------------------------------------------------------------------------

/** Links the card as the person's choice, or clears the link with an empty card. */
export function setSessionCard(
  request: ControlRequester,
  paneId: string,
  card: string,
): Promise<unknown> {
  return request('pane.card.set', { pane_id: paneId, card });
}

export interface RefusedCard {
  card: string;
  error: string;
}

/**
 * Adds the cards one by one, in order; never rejects. The refused ones come back with their
 * sentences; a daemon without the request stops it, and the rest are refused with one sentence.
 */
export async function addOtherCards(
  request: ControlRequester,
  paneId: string,
  cards: readonly string[],
): Promise<RefusedCard[]> {
  const refused: RefusedCard[] = [];
  for (let i = 0; i < cards.length; i += 1) {
    const card = cards[i] ?? '';
    try {
      await request('pane.cards.add', { pane_id: paneId, card });
    } catch (error) {
      const sentence = otherCardError(error, card, 'add');
      if (isUnsupportedRefusal(error)) {
        for (const rest of cards.slice(i)) refused.push({ card: rest, error: sentence });
        break;
      }
      refused.push({ card, error: sentence });
    }
  }
  return refused;
}

/** Removes one of the other cards from the session (never from the board); the refusal or null. */
export async function removeOtherCard(
  request: ControlRequester,
  paneId: string,
  card: string,
): Promise<string | null> {
  try {
    await request('pane.cards.remove', { pane_id: paneId, card });
    return null;
  } catch (error) {
    return otherCardError(error, card, 'remove');
  }
}

// ---- Attention -----------------------------------------------------------------------------------------

/** The Working card tab's attention word over every card's trouble, or none. */
export function sessionCardsAttention(troubles: readonly CardTrouble[]): string | undefined {
  const count = (kind: CardTrouble) => troubles.filter((t) => t === kind).length;
  const missing = count('not_found');
  if (missing > 0) return missing === 1 ? 'not accessible' : `${missing} not accessible`;
  if (count('sign_in') > 0) return 'sign in';
  if (count('unchecked') > 0) return 'not checked';
  if (count('failed') > 0) return 'unavailable';
  return undefined;
}
