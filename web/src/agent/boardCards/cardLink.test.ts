import { describe, expect, it } from 'vitest';
import { ControlError } from '../../core/controlError';
import type { ControlRequester } from '../../core/types/connection';
import type { Pane } from '../../core/types/machineState';
import { agentPane, tab } from '../../testing/activeTabs';
import type { CardTrouble } from './cardDetails';
import {
  addCardMenuEntry,
  addOtherCards,
  cardHref,
  cardLinkError,
  cardLinkMenuEntry,
  cardRefs,
  MAX_OTHER_CARDS,
  otherCardError,
  readOtherCards,
  readSessionCard,
  sessionCardsAttention,
  stripCard,
} from './cardLink';

const watchOn = (ref: string) => ({
  id: 'w1',
  status: 'watching',
  card: { ref, board_url: 'https://quillet.example/b/x' },
  pending: 0,
});

const entry = (ref: unknown, extra: Record<string, unknown> = {}) => ({
  ref,
  set_by: 'user',
  set_at: '2026-01-01T00:00:00Z',
  checked: true,
  ...extra,
});

describe('readSessionCard', () => {
  it.each([
    ['#3824', entry('#3824'), '#3824'],
    ['10 digits', entry('#1234567890'), '#1234567890'],
    ['#0', entry('#0'), null],
    ['a leading 0', entry('#0123'), null],
    ['11 digits', entry('#12345678901'), null],
    ['no "#"', entry('3824'), null],
    ['an unknown setter', entry('#1', { set_by: 'robot' }), null],
    ['checked as a string', entry('#1', { checked: 'yes' }), null],
    ['not an object', '#1', null],
  ])('%s', (_n, raw, ref) => {
    expect(readSessionCard(raw)?.ref ?? null).toBe(ref);
  });
});

describe('cardHref', () => {
  const board = 'https://board.example.com/boards/7';
  it.each([
    [
      'a plain card page',
      'https://board.example.com/cards/3824',
      board,
      'https://board.example.com/cards/3824',
    ],
    ['another host', 'https://evil.example.net/cards/3824', board, undefined],
    ['a query', 'https://board.example.com/cards/3824?x=1', board, undefined],
    ['a bare query mark', 'https://board.example.com/cards/3824?', board, undefined],
    ['a fragment', 'https://board.example.com/cards/3824#top', board, undefined],
    ['a user name', 'https://me@board.example.com/cards/3824', board, undefined],
    ['http', 'http://board.example.com/cards/3824', 'http://board.example.com/', undefined],
    ['another path', 'https://board.example.com/cards/3824/edit', board, undefined],
    ['no board', 'https://board.example.com/cards/3824', undefined, undefined],
    ['not a URL', 'javascript:alert(1)', board, undefined],
  ])('%s', (_n, card, boardUrl, want) => {
    expect(cardHref(card, boardUrl)).toBe(want);
  });
});

describe('cardRefs', () => {
  it.each([
    [
      'blanks and commas, "#" optional, duplicates merged',
      '#3183, 3184 3183',
      3,
      ['#3183', '#3184'],
      true,
    ],
    ['more than the room', '#1 #2 #3', 2, ['#1', '#2', '#3'], false],
    ['exactly the room', '#1 #2', 2, ['#1', '#2'], true],
    ['no room', '#1', 0, ['#1'], false],
    ['a part that is not a number', '#1 abc', 5, ['#1'], false],
    ['#0', '#0', 5, [], false],
    ['nothing', '  ', 5, [], false],
  ])('%s', (_n, text, room, refs, valid) => {
    expect(cardRefs(text, room)).toEqual({ refs, valid });
  });
});

describe('refusal words', () => {
  const unsupported = new ControlError('bad_request', 'unknown request type "pane.cards.add"');
  const refused = (code: string, reason?: string, message = 'nope') =>
    new ControlError(code, message, reason === undefined ? undefined : { reason });
  it.each([
    ['too old', unsupported, "This machine's daemon is too old to link cards; update it."],
    [
      'not found',
      refused('not_found', 'card_not_found'),
      "Quillet has no card #7 that this machine's sign-in can see.",
    ],
    [
      'invalid state',
      refused('invalid_state'),
      'Only an agent session this machine runs can be linked to a card.',
    ],
    ['forbidden', refused('forbidden'), "This device may not change the session's card."],
    ['other', refused('internal', undefined, 'disk full'), 'disk full'],
    ['not an error', 42, 'The card could not be linked.'],
  ])('cardLinkError: %s', (_n, error, words) => {
    expect(cardLinkError(error, '#7')).toBe(words);
  });

  it.each([
    [
      'add too old',
      unsupported,
      'add',
      "This machine's daemon is too old to add other cards; update it.",
    ],
    [
      'primary too old',
      unsupported,
      'primary',
      "This machine's daemon is too old to choose the primary card; update it.",
    ],
    [
      'remove too old',
      unsupported,
      'remove',
      "This machine's daemon is too old to remove other cards; update it.",
    ],
    [
      'duplicate',
      refused('invalid_state', 'duplicate'),
      'add',
      "#7 is this session's primary card already.",
    ],
    [
      'too many',
      refused('invalid_state', 'too_many_cards'),
      'add',
      'This session already has 20 other cards. Remove one to add another.',
    ],
    [
      'off an agent pane',
      refused('invalid_state'),
      'add',
      'Only an agent session this machine runs can have cards.',
    ],
    [
      'card not found',
      refused('not_found', 'card_not_found'),
      'add',
      "Quillet has no card #7 that this machine's sign-in can see.",
    ],
    [
      'forbidden',
      refused('forbidden'),
      'remove',
      "This device may not change the session's cards.",
    ],
    ['no words', 'x'.repeat(0), 'remove', '#7 could not be changed.'],
  ] as const)('otherCardError: %s', (_n, error, action, words) => {
    expect(otherCardError(error, '#7', action)).toBe(words);
  });
});

describe('the session cards read from the pane', () => {
  const card = (ref: string, extra: Record<string, unknown> = {}) => entry(ref, extra);
  it('reads other cards: never the primary, never twice, malformed ignored, at most 20', () => {
    const many = Array.from({ length: 25 }, (_, i) => card(`#${100 + i}`));
    const pane = agentPane(
      'p',
      {},
      {
        card: card('#1'),
        cards: [card('#1'), card('#2'), card('#2'), card('#0'), 'junk', card('#3'), ...many],
      },
    );
    const refs = readOtherCards(pane).map((c) => c.ref);
    expect(refs.slice(0, 3)).toEqual(['#2', '#3', '#100']);
    expect(refs).toHaveLength(MAX_OTHER_CARDS);
    expect(readOtherCards({ ...pane, kind: 'terminal' })).toEqual([]);
  });

  it.each([
    ['its own link with the watch card', { card: card('#1'), watch: watchOn('#2') }, '#1', true],
    ['the watch card alone', { watch: watchOn('#2') }, '#2', false],
    [
      'a malformed link falls back to the watch',
      { card: card('#0'), watch: watchOn('#2') },
      '#2',
      false,
    ],
    ['nothing', {}, null, false],
  ])('stripCard: %s', (_n, over, ref, linked) => {
    const strip = stripCard(agentPane('p', {}, over as Partial<Pane>));
    expect(strip?.ref ?? null).toBe(ref);
    expect(strip?.link !== undefined).toBe(linked);
  });

  it.each([
    ['a driven session without a card', {}, true, true],
    ['one with a card link', { card: card('#1') }, false, true],
    ['one with a watch card', { watch: watchOn('#2') }, false, true],
    [
      'one with 20 other cards',
      { cards: Array.from({ length: 20 }, (_, i) => card(`#${i + 1}`)) },
      true,
      false,
    ],
    ['an observed agent', { agent: { vendor: 'claude', observed: true } }, false, false],
  ])('menu entries for %s', (_n, over, link, add) => {
    const t = tab('t', agentPane('p', {}, over as Partial<Pane>));
    expect(cardLinkMenuEntry(t, () => {})?.label ?? null).toBe(link ? 'Link a card…' : null);
    expect(addCardMenuEntry(t, () => {})?.label ?? null).toBe(add ? 'Add a card…' : null);
  });
});

describe('addOtherCards', () => {
  const sent: string[] = [];
  const requester =
    (refuse: Record<string, unknown>): ControlRequester =>
    (_type, params) => {
      const c = String(params?.card);
      sent.push(c);
      return c in refuse ? Promise.reject(refuse[c]) : Promise.resolve({});
    };

  it('goes on past a refused card and answers it with its sentence', async () => {
    sent.length = 0;
    const refused = await addOtherCards(
      requester({ '#2': new ControlError('not_found', 'x', { reason: 'card_not_found' }) }),
      'p',
      ['#1', '#2', '#3'],
    );
    expect(sent).toEqual(['#1', '#2', '#3']);
    expect(refused).toEqual([
      { card: '#2', error: "Quillet has no card #2 that this machine's sign-in can see." },
    ]);
  });

  it('stops at a daemon without the request and refuses the rest with one sentence', async () => {
    sent.length = 0;
    const old = new ControlError('bad_request', 'unknown request type "pane.cards.add"');
    const refused = await addOtherCards(requester({ '#2': old }), 'p', ['#1', '#2', '#3']);
    expect(sent).toEqual(['#1', '#2']);
    expect(refused.map((r) => r.card)).toEqual(['#2', '#3']);
    expect(new Set(refused.map((r) => r.error))).toEqual(
      new Set(["This machine's daemon is too old to add other cards; update it."]),
    );
  });
});

describe('sessionCardsAttention', () => {
  it.each<[string, CardTrouble[], string | undefined]>([
    ['one not found', ['not_found', 'sign_in'], 'not accessible'],
    ['two not found', ['not_found', 'not_found'], '2 not accessible'],
    ['sign in before unchecked', ['unchecked', 'sign_in'], 'sign in'],
    ['unchecked before failed', ['failed', 'unchecked'], 'not checked'],
    ['failed', [null, 'failed'], 'unavailable'],
    ['nothing wrong', [null, null], undefined],
  ])('%s', (_n, troubles, word) => {
    expect(sessionCardsAttention(troubles)).toBe(word);
  });
});
