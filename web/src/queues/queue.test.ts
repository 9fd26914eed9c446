import { ControlError } from '../core/controlError';
import {
  cardChip,
  clampCeiling,
  CONFLICT_NOTE,
  movedOrder,
  newerQueue,
  noteBytes,
  noteFits,
  parseCardQueue,
  parseCardQueues,
  parseCardRefs,
  queueSummary,
  updateQueue,
  type CardQueue,
} from './queue';

const card = (ref: string, state = 'queued', extra: Record<string, unknown> = {}) => ({
  ref,
  state,
  approved: true,
  ...extra,
});
const wire = (extra: Record<string, unknown> = {}) => ({
  id: 'q1',
  revision: 3,
  workspace_id: 'w1',
  title: 'Parser fixes',
  status: 'active',
  ceiling: 2,
  cards: [card('#1')],
  spawn: { vendor: 'claude' },
  ...extra,
});
const read = (extra: Record<string, unknown> = {}) => parseCardQueue(wire(extra)) as CardQueue;

describe('reading queues', () => {
  it.each([
    ['a non-integer revision', { revision: 3.5 }],
    ['a non-integer ceiling', { ceiling: '2' }],
    ['a spawn without a vendor', { spawn: { model: 'opus' } }],
    ['cards that are no list', { cards: {} }],
    ['an unknown status', { status: 'running' }],
  ])('drops a queue with %s', (_name, extra) => {
    expect(parseCardQueue(wire(extra))).toBeUndefined();
  });

  it('drops bad cards alone and cleans the texts agents and the board write', () => {
    const q = read({
      cards: [card('#0'), card('12'), card('#1a'), card('#7', 'blocked', { reason: 'x\u202e y' })],
      title: 'Fix\u0007 the\u2066 parser',
      note: '   ',
    });
    expect(q.cards.map((c) => c.ref)).toEqual(['#7']);
    expect(q.cards[0]?.reason).toBe('x y');
    expect(q.title).toBe('Fix the parser');
    expect(q.note).toBeUndefined();
  });

  it('gives nothing without the field, and the same result for the same list', () => {
    expect(parseCardQueues(undefined)).toBeUndefined();
    expect(parseCardQueues([])).toEqual([]);
    const list = [wire()];
    expect(parseCardQueues(list)).toBe(parseCardQueues(list));
  });

  it('keeps the higher revision, the first on a tie', () => {
    const seven = read({ revision: 7 });
    const eight = read({ revision: 8 });
    expect(newerQueue(eight, seven)).toBe(eight);
    expect(newerQueue(seven, eight)).toBe(eight);
    const other = read({ revision: 7 });
    expect(newerQueue(seven, other)).toBe(seven);
    expect(newerQueue(undefined, seven)).toBe(seven);
  });
});

describe('words and edits', () => {
  it('parses typed references once each in order, naming the rest', () => {
    expect(parseCardRefs('#5, 5 ,, #6 seven')).toEqual({ refs: ['#5', '#6'], invalid: ['seven'] });
    expect(parseCardRefs('#123, #456')).toEqual(parseCardRefs('123 456'));
  });

  it('moves past a removed card and names every live card once', () => {
    const cards = read({ cards: [card('#1'), card('#2', 'removed'), card('#3')] }).cards;
    expect(movedOrder(cards, '#3', -1)).toEqual(['#3', '#1']);
    expect(movedOrder(cards, '#1', -1)).toBeUndefined();
    expect(movedOrder(cards, '#2', 1)).toBeUndefined();
  });

  it.each([
    [8.6, 8],
    [0.2, 1],
    [3.4, 3],
    [Number.NaN, 2],
  ])('clampCeiling(%d) is %d', (n, c) => expect(clampCeiling(n)).toBe(c));

  it('fits a 4096-byte note and not one with a two-byte character more', () => {
    const note = 'a'.repeat(4096);
    expect(noteFits(note)).toBe(true);
    expect(noteBytes(`${note}é`)).toBe(4098);
    expect(noteFits(`${note}é`)).toBe(false);
    expect(noteFits(`  ${note}  `)).toBe(true);
  });

  it.each([
    [
      [card('#1', 'working'), card('#2', 'starting'), card('#3', 'waiting'), card('#4')],
      'active',
      '2 working, 1 waiting, 1 queued',
    ],
    [[card('#1', 'complete')], 'paused', 'paused'],
    [[card('#1', 'proposed'), card('#2')], 'paused', 'paused, 1 queued, needs you'],
    [[], 'active', 'nothing to do'],
  ])('the summary of %j while %s', (cards, status, text) => {
    expect(queueSummary(read({ cards, status }))).toBe(text);
  });

  it.each([
    [card('#1', 'blocked', { reason: 'lost_in_space' }), 'Blocked: lost in space'],
    [card('#1', 'blocked'), 'Blocked: needs you'],
    [
      card('#1', 'waiting', { next_actor: 'reviewer', wait_reason: 'ci_running' }),
      'Waiting for reviewer',
    ],
    [card('#1', 'waiting', { wait_reason: 'ci_running' }), 'Waiting for ci running'],
    [card('#1', 'waiting'), 'Waiting'],
  ])('the chip of %j', (raw, label) => {
    expect(cardChip(read({ cards: [raw] }).cards[0]!).label).toBe(label);
  });
});

describe('the answers', () => {
  it('a stale revision answers with the daemon queue and the conflict note', async () => {
    const current = wire({ revision: 9 });
    const request = () =>
      Promise.reject(new ControlError('conflict', 'stale revision', { queue: current }));
    const answer = await updateQueue(request, read(), { ceiling: 3 });
    expect(answer).toEqual({ ok: false, queue: read({ revision: 9 }), message: CONFLICT_NOTE });
  });
});
