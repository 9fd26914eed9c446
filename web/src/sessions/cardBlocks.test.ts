// @vitest-environment node
import { agentPane } from '../testing/activeTabs';
import { ControlError } from '../core/controlError';
import { cardWorkerView } from './cardWorkers';
import type { PaneFound } from './paneFocus';
import {
  addBlockingCards,
  cardBlockSummary,
  cardBlockView,
  cardHolds,
  paneCardBlockers,
  removeBlockingCard,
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

describe('adding and removing blocking cards', () => {
  const answering = (reply: unknown) => () =>
    reply instanceof Error ? Promise.reject(reply) : Promise.resolve(reply);
  const cycle = new ControlError('invalid_state', '#3 waits for this session through #4');
  it.each<[string, unknown, string[], unknown]>([
    ['a plain add', {}, ['#1'], null],
    [
      'every card done',
      { done: true },
      ['#1', '#2'],
      { kind: 'done', message: 'Every card is already done; nothing to wait for' },
    ],
    [
      'subtasks not read',
      { cycle_check: 'unknown' },
      ['#1'],
      {
        kind: 'unverified',
        message:
          "Added. Tarvo could not check this card's subtasks for a loop back to this session.",
      },
    ],
    [
      'one card refused',
      cycle,
      ['#3'],
      {
        kind: 'refused',
        message: 'Could not add the blocking card: #3 waits for this session through #4',
      },
    ],
    [
      'several refused',
      cycle,
      ['#3', '#4'],
      {
        kind: 'refused',
        message: 'Could not add the blocking cards: #3 waits for this session through #4',
      },
    ],
  ])('%s', async (_n, reply, refs, outcome) => {
    expect(await addBlockingCards(answering(reply), 'p', refs)).toEqual(outcome);
  });

  it('names the card in a refused removal', async () => {
    const refusal = await removeBlockingCard(
      () => Promise.reject(new ControlError('not_found', 'not a blocking card')),
      'p',
      '#8',
    );
    expect(refusal).toBe('Could not remove #8 as a blocking card: not a blocking card');
  });
});

describe('cardWorkerView', () => {
  const found = (over: Partial<PaneFound>): PaneFound => ({
    title: 't',
    status: 'running',
    settled: false,
    hold: [],
    ...over,
  });
  it('says none known, one row alone, or the count with every row', () => {
    expect(cardWorkerView([])).toEqual({
      sentence: 'No session known to work this card',
      rows: [],
      working: false,
    });
    const one = cardWorkerView([{ paneId: 'a', found: found({ title: 'A', state: 'working' }) }]);
    expect([one.sentence, one.rows.map((r) => r.words), one.working]).toEqual([
      undefined,
      ['working'],
      true,
    ]);
    const two = cardWorkerView([
      { paneId: 'a', found: found({ title: 'A', state: 'idle' }) },
      // A live state kept on an exited pane is stale.
      { paneId: 'b', found: found({ title: 'B', status: 'exited', state: 'working' }) },
    ]);
    expect([two.sentence, two.rows.map((r) => r.words), two.working]).toEqual([
      '2 sessions on this card',
      ['idle', 'exited'],
      false,
    ]);
  });
});
