// A session's links to board cards as the pane carries them: its primary `card` and its other
// `cards`, each entry read field by field. An entry of another shape is ignored.

import { isPlainObject } from '../core/read';
import type { Pane } from '../core/types/machineState';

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

/** The agent pane's own card link, when readable. */
export function primaryCard(pane: Pane): SessionCard | null {
  return pane.kind === 'agent' ? readSessionCard(pane.card) : null;
}

/** The agent pane's other cards: well formed, never the primary, never twice, at most 20. */
export function readOtherCards(pane: Pane): SessionCard[] {
  if (pane.kind !== 'agent' || !Array.isArray(pane.cards)) return [];
  const primary = primaryCard(pane)?.ref;
  const out: SessionCard[] = [];
  for (const raw of pane.cards) {
    const card = readSessionCard(raw);
    if (card === null || card.ref === primary || out.some((c) => c.ref === card.ref)) continue;
    out.push(card);
    if (out.length === MAX_OTHER_CARDS) break;
  }
  return out;
}
