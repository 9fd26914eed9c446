import { describe, expect, it } from 'vitest';
import { ControlError } from '../../core/controlError';
import { cardHref, cardLinkError, cardRefs, otherCardError, readSessionCard } from './cardLink';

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
