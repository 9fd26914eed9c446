// @vitest-environment node
import { agentPane } from '../testing/activeTabs';
import {
  cardBlockSummary,
  cardBlockView,
  cardHolds,
  paneCardBlockers,
  type PaneCardBlocker,
} from './cardBlocks';

const entry = (over: Record<string, unknown>): PaneCardBlocker =>
  paneCardBlockers(agentPane('a', {}, { blocked_by_cards: [{ card: '#1', ...over }] }))[0]!;

describe('card resolution', () => {
  it.each<[string, string, string | undefined, boolean]>([
    ['pending', 'open', undefined, true],
    ['pending', 'done', undefined, false],
    ['pending', 'done', 'failing', true],
    ['pending', 'open', 'expired', false],
    ['pending', 'unknown', 'rate_limited', true],
    ['pending', 'done', 'card_not_found', true],
    ['released', 'open', undefined, false],
    ['released', 'done', 'failing', false],
  ])('%s %s %s holds: %s', (state, status, reason, holds) => {
    expect(cardHolds(entry({ state, status, reason }))).toBe(holds);
  });
});

describe('card words', () => {
  it('summarises the set', () => {
    const pane = (cards: Record<string, unknown>[], hold?: string) =>
      agentPane(
        'a',
        {},
        {
          blocked_by_cards: cards.map((c, i) => ({ card: `#${i}`, ...c })),
          ...(hold ? { card_hold: { state: hold } } : {}),
        },
      );
    const open = { state: 'pending', status: 'open' };
    const done = { state: 'pending', status: 'done' };
    expect(cardBlockSummary(pane([done, open, open], 'pending'))).toBe(
      'Waiting for 2 of 3 cards · holds when this turn ends',
    );
    expect(
      cardBlockSummary(
        pane([
          { state: 'released', status: 'open' },
          { state: 'released', status: 'done' },
        ]),
      ),
    ).toBe('No card holds this session');
    expect(cardBlockSummary(pane([done, done]))).toBe('All 2 cards are done');
    expect(cardBlockSummary(pane([done]))).toBe('The card is done');
    expect(cardBlockSummary(pane([]))).toBeUndefined();
  });

  it('a failing card without a good check says so alone', () => {
    expect(cardBlockView(entry({ status: 'done', reason: 'failing' }), 0)).toEqual({
      pill: 'Done',
      blocks: true,
      fact: 'Last check failed',
    });
  });

  it('keeps only an https board link and bounds the board text', () => {
    expect(entry({ url: 'https://board.example/c/1' }).url).toBe('https://board.example/c/1');
    expect(entry({ url: 'javascript:alert(1)' }).url).toBeUndefined();
    expect(entry({ url: 'http://board.example/c/1' }).url).toBeUndefined();
    const e = entry({ title: 't'.repeat(300), project: `p\u200b${'q'.repeat(100)}` });
    expect(Array.from(e.title!)).toHaveLength(200);
    expect(e.project!.startsWith('pq')).toBe(true);
    expect(Array.from(e.project!)).toHaveLength(80);
  });
});
