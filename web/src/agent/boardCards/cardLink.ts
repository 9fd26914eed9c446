// A session's links to board cards: the entries of the pane's `card` and `cards` read field by
// field, the typed card numbers of the link dialog, the rule for when a card's page may be
// linked, and the daemon's refusals in one sentence each.

import { ControlError, isUnsupportedRefusal, refusalText } from '../../core/controlError';
import { isPlainObject } from '../../core/read';

export const MAX_OTHER_CARDS = 20;

export interface SessionCard {
  /** "#" and 1 to 10 digits, the first not 0. */
  ref: string;
  set_by: 'user' | 'agent' | 'auto';
  set_at: string;
  /** The machine could verify the card. */
  checked: boolean;
}

const CARD_REF = /^#[1-9][0-9]{0,9}$/;
const SET_BY: readonly string[] = ['user', 'agent', 'auto'];

export function isCardRef(value: unknown): value is string {
  return typeof value === 'string' && CARD_REF.test(value);
}

/** One entry of the pane's `card` or `cards`; null for any other shape. */
export function readSessionCard(raw: unknown): SessionCard | null {
  if (!isPlainObject(raw)) return null;
  const { ref, set_by: setBy, set_at: setAt, checked } = raw;
  if (!isCardRef(ref) || typeof setBy !== 'string' || !SET_BY.includes(setBy)) return null;
  if (typeof setAt !== 'string' || typeof checked !== 'boolean') return null;
  return { ref, set_by: setBy as SessionCard['set_by'], set_at: setAt, checked };
}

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
