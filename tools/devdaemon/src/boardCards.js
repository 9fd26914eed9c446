// @ts-check
// A session's board cards: "quillet.card.get" answers from a scripted board {ref: details} (a
// default one unless the script's `board` names another), and the pane's `card`, `cards` and
// `blocked_by_cards` change only through "pane.card.set", "pane.cards.add"/"remove" and
// "pane.cardblock.add"/"remove", each checked as a daemon would. Script switches:
// `cardAnswersOther` answers about another card than the one asked; `cardReadFails` fails that
// many of the next reads.

import { RequestError, idParam, pushEdit } from './requests.js';
import { findPaneInTree, withPane } from './tree.js';

export const BOARD_HOST = 'https://quillet.example';
export const MAX_OTHER_CARDS = 20;
export const MAX_BLOCKING_CARDS = 16;
const CARD_REF = /^#[1-9][0-9]{0,9}$/;

/** @typedef {Record<string, any>} Json */

/** @param {number} n */
export const cardUrl = (n) => `${BOARD_HOST}/cards/${n}`;

/** The board a fresh daemon reads, by card number. */
export const DEFAULT_BOARD = {
  '#3824': { title: 'Pager keeps the last page in view', estimate_minutes: 90, agent_estimate_minutes: 65, logged_minutes: 45, running: true, assignees: ['Ana Lima', 'Bo Berg'], column: 'In progress', project: 'notes' },
  '#3183': { title: 'Parser reads nested lists', estimate_minutes: 120, logged_minutes: 125, logged_partial: true, assignees: [], column: 'Review', project: 'notes' },
  '#3184': { title: 'Printer keeps blank lines', agent_estimate_minutes: 30, logged_minutes: 0, assignees: ['Bo Berg'], column: 'Todo', project: 'notes' },
  '#3185': { title: 'Release notes for 0.9', logged_minutes: 20, assignees: ['Ana Lima'], column: 'Done', done: true, project: 'ops' },
  '#3868': { title: 'Schema migration lands', estimate_minutes: 60, logged_minutes: 10, column: 'In progress', project: 'ops' },
  '#3869': { title: 'Backfill the index', estimate_minutes: 45, logged_minutes: 0, column: 'Todo', project: 'ops', subtasks_unreadable: true },
  '#3870': { title: 'Old cleanup', logged_minutes: 30, column: 'Done', done: true, project: 'ops' },
};

/** @param {import('./control.js').DaemonContext} ctx @returns {Record<string, Json>} */
function boardOf(ctx) {
  const board = ctx.script.board;
  return typeof board === 'object' && board !== null ? board : DEFAULT_BOARD;
}

/** `#3824` or `3824` as `#3824`, or null. @param {unknown} value */
function cardParam(value) {
  if (typeof value !== 'string') return null;
  const ref = value.startsWith('#') ? value : `#${value}`;
  return CARD_REF.test(ref) ? ref : null;
}

/** @param {Json} params @param {string} key */
function requireCard(params, key) {
  const ref = cardParam(params[key]);
  if (ref === null) throw new RequestError('bad_request', `${key} must be "#" and a card number`);
  return ref;
}

/** The agent pane a card request names. @param {import('./control.js').DaemonContext} ctx @param {Json} params */
function agentPane(ctx, params) {
  const id = idParam(params, 'pane_id');
  const found = findPaneInTree(ctx.tree, id);
  if (found === null) throw new RequestError('not_found', `no pane ${JSON.stringify(id)}`);
  if (found.kind !== 'agent' || found.agent === undefined || found.agent.observed === true)
    throw new RequestError('invalid_state', 'only an agent session this daemon runs has cards');
  return { id, found };
}

/** @param {import('./control.js').DaemonContext} ctx @param {string} ref */
function knownCard(ctx, ref) {
  const details = boardOf(ctx)[ref];
  if (details === undefined) throw new RequestError('not_found', `no card ${ref} on the board`, { reason: 'card_not_found' });
  return details;
}

/** @param {string} ref @param {'user' | 'agent' | 'auto'} by */
const entry = (ref, by = 'user') => ({ ref, set_by: by, set_at: new Date().toISOString(), checked: true });

/** A card's details as "quillet.card.get" answers them. @param {import('./control.js').DaemonContext} ctx @param {string} ref */
function cardAnswer(ctx, ref) {
  const url = cardUrl(Number(ref.slice(1)));
  const checkedAt = new Date().toISOString();
  if (ctx.tree.quillet?.status !== 'signed_in') return { ref, url, status: 'signed_out', checked_at: checkedAt };
  const details = boardOf(ctx)[ref];
  if (details === undefined) return { ref, url, status: 'not_found', checked_at: checkedAt };
  const { project: _project, subtasks_unreadable: _sub, ...shown } = details;
  return { ref, url, status: 'ok', checked_at: checkedAt, ...shown };
}

/** @type {Record<string, import('./control.js').Handler>} */
export const boardCardHandlers = {
  'quillet.card.get': (params, ctx) => {
    const id = idParam(params, 'pane_id');
    const found = findPaneInTree(ctx.tree, id);
    if (found === null) throw new RequestError('not_found', `no pane ${JSON.stringify(id)}`);
    /** @type {string | null} */
    let ref = null;
    if (params.card !== undefined) ref = requireCard(params, 'card');
    else ref = cardParam(found.card?.ref) ?? cardParam(found.watch?.card?.ref);
    if (ref === null) throw new RequestError('invalid_state', 'the session has no card');
    const fails = ctx.script.cardReadFails;
    if (typeof fails === 'number' && fails > 0) {
      ctx.script.cardReadFails = fails - 1;
      return { ref, url: cardUrl(Number(ref.slice(1))), status: 'failed', checked_at: new Date().toISOString() };
    }
    // An older daemon that ignores `card` answers about the session's own card.
    if (ctx.script.cardAnswersOther === true) return cardAnswer(ctx, ref === '#3824' ? '#3183' : '#3824');
    return cardAnswer(ctx, ref);
  },
  'pane.card.set': (params, ctx) => {
    const { id, found } = agentPane(ctx, params);
    if (typeof params.card !== 'string') throw new RequestError('bad_request', 'card is required');
    /** @type {Json[]} */
    const others = Array.isArray(found.cards) ? found.cards : [];
    if (params.card === '') {
      pushEdit(ctx, withPane(ctx.tree, id, (p) => { const { card: _card, ...rest } = p; return rest; }), 'pane', id);
      return {};
    }
    const ref = requireCard(params, 'card');
    knownCard(ctx, ref);
    const old = found.card;
    // A card from the other cards becomes the primary; the old primary moves into that list.
    const fromOthers = others.some((c) => c.ref === ref);
    const cards = fromOthers ? [...others.filter((c) => c.ref !== ref), ...(old?.ref !== undefined ? [old] : [])] : others;
    pushEdit(ctx, withPane(ctx.tree, id, (p) => ({ ...p, card: entry(ref), cards })), 'pane', id);
    return {};
  },
  'pane.cards.add': (params, ctx) => {
    const { id, found } = agentPane(ctx, params);
    const ref = requireCard(params, 'card');
    knownCard(ctx, ref);
    if (found.card?.ref === ref) throw new RequestError('invalid_state', `${ref} is the primary card`, { reason: 'duplicate' });
    /** @type {Json[]} */
    const others = Array.isArray(found.cards) ? found.cards : [];
    if (others.some((c) => c.ref === ref)) return {};
    if (others.length >= MAX_OTHER_CARDS) throw new RequestError('invalid_state', `a session has at most ${MAX_OTHER_CARDS} other cards`, { reason: 'too_many_cards' });
    pushEdit(ctx, withPane(ctx.tree, id, (p) => ({ ...p, cards: [...others, entry(ref)] })), 'pane', id);
    return {};
  },
  'pane.cards.remove': (params, ctx) => {
    const { id, found } = agentPane(ctx, params);
    const ref = requireCard(params, 'card');
    /** @type {Json[]} */
    const others = Array.isArray(found.cards) ? found.cards : [];
    if (!others.some((c) => c.ref === ref)) throw new RequestError('not_found', `${ref} is not one of the session's cards`);
    pushEdit(ctx, withPane(ctx.tree, id, (p) => ({ ...p, cards: others.filter((c) => c.ref !== ref) })), 'pane', id);
    return {};
  },
  'pane.cardblock.add': (params, ctx) => {
    const { id, found } = agentPane(ctx, params);
    const { cards } = params;
    if (!Array.isArray(cards) || cards.length === 0 || cards.length > MAX_BLOCKING_CARDS)
      throw new RequestError('bad_request', `cards must list 1 to ${MAX_BLOCKING_CARDS} card numbers`);
    const refs = [...new Set(cards.map((c) => cardParam(c)))];
    if (refs.some((r) => r === null)) throw new RequestError('bad_request', 'cards must be "#" and a card number');
    if (ctx.tree.quillet?.status !== 'signed_in') throw new RequestError('invalid_state', 'not signed in to Quillet');
    const board = boardOf(ctx);
    const missing = refs.find((r) => board[/** @type {string} */ (r)] === undefined);
    if (missing !== undefined) throw new RequestError('not_found', `no card ${missing} on the board`, { reason: 'card_not_found' });
    if (found.card?.ref !== undefined && refs.includes(found.card.ref))
      throw new RequestError('invalid_state', `${found.card.ref} is this session's own card: waiting for it would never end`);
    /** @type {Json[]} */
    const held = Array.isArray(found.blocked_by_cards) ? found.blocked_by_cards : [];
    const fresh = refs.filter((r) => !held.some((h) => h.card === r));
    if (held.length + fresh.length > MAX_BLOCKING_CARDS)
      throw new RequestError('invalid_state', `a session waits for at most ${MAX_BLOCKING_CARDS} cards`);
    const now = Date.now();
    const added = fresh.map((r) => {
      const ref = /** @type {string} */ (r);
      const d = board[ref];
      return { card: ref, title: d.title, project: d.project, url: cardUrl(Number(ref.slice(1))), status: d.done === true ? 'done' : 'open', state: 'pending', checked_at: now, by: 'user' };
    });
    pushEdit(ctx, withPane(ctx.tree, id, (p) => ({ ...p, blocked_by_cards: [...held, ...added] })), 'pane', id);
    /** @type {Json} */
    const answer = {};
    if (refs.every((r) => board[/** @type {string} */ (r)].done === true)) answer.done = true;
    if (refs.some((r) => board[/** @type {string} */ (r)].subtasks_unreadable === true)) answer.cycle_check = 'unknown';
    return answer;
  },
  'pane.cardblock.remove': (params, ctx) => {
    const { id, found } = agentPane(ctx, params);
    const ref = requireCard(params, 'card');
    /** @type {Json[]} */
    const held = Array.isArray(found.blocked_by_cards) ? found.blocked_by_cards : [];
    if (!held.some((h) => h.card === ref)) throw new RequestError('not_found', `${ref} is not a blocking card of this session`);
    pushEdit(ctx, withPane(ctx.tree, id, (p) => ({ ...p, blocked_by_cards: held.filter((h) => h.card !== ref) })), 'pane', id);
    return {};
  },
};
