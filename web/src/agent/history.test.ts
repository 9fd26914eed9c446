// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { emptyFeed, type FeedState } from './feedState';
import { asked, ev, said } from './feedTestkit';
import { historyDescriptor, historyRequested, prependHistory } from './history';
import { applySnapshot } from './reducer';

const texts = (state: FeedState) =>
  state.rows.map((row) =>
    row.kind === 'user' || row.kind === 'assistant'
      ? `${row.kind}:${row.text}`
      : row.kind === 'error'
        ? `error:${row.message}`
        : row.kind,
  );

/** Message m9: a thought and its text. */
const reasoned = (at: number, text: string) =>
  ev({
    type: 'message.assistant',
    at,
    blocks: [
      { kind: 'thinking', tokens: 3 },
      { kind: 'text', text },
    ],
    message_id: 'm9',
  });

/** A live feed whose newest message is m9, waiting for the page before cursor c1. */
const loading = () =>
  historyRequested(
    historyDescriptor(
      applySnapshot(emptyFeed(), {
        truncated: true,
        events: [ev({ type: 'turn.started', at: 50, turn: 7 }), reasoned(51, 'newest')],
      }),
      'c1',
    ),
  );

describe('older history', () => {
  it('goes in front without the messages already held, with its warnings on top, the last first', () => {
    const live = loading();
    const next = prependHistory(live, {
      cursor: 'c1',
      events: [
        asked(10, 'first'),
        ev({ type: 'turn.started', at: 11, turn: 6 }),
        // The held message again, with its reasoning: the whole group goes.
        reasoned(12, 'again'),
        said(13, 'second'),
        ev({ type: 'usage', at: 14, context_used: 99 }),
      ],
      older: 'c0',
      warnings: ['w1', 'w2'],
    });
    expect(texts(next)).toEqual([
      'error:w2',
      'error:w1',
      'historyTrimmed',
      'user:first',
      'assistant:second',
      'thinking',
      'assistant:newest',
    ]);
    expect(next.rows[0]!.at).toBe(10);
    expect(new Set(next.rows.map((r) => r.id)).size).toBe(next.rows.length);
    // Nothing of the page but rows: the turn, usage and lifetime stay the live feed's.
    expect([next.turnNumber, next.usage, next.historyLifetime]).toEqual([
      7,
      null,
      live.historyLifetime,
    ]);
    expect([
      next.olderCursor,
      next.historyLoading,
      next.historyError,
      next.historyRevision,
    ]).toEqual(['c0', false, undefined, 1]);
  });

  it('ends paging with the last page, which leaves no trimmed row', () => {
    const next = prependHistory(loading(), { cursor: 'c1', events: [asked(1, 'oldest')] });
    expect(texts(next)).toEqual(['user:oldest', 'thinking', 'assistant:newest']);
    expect(next.olderCursor).toBeUndefined();
  });

  // The feed keeps its place by row ids: a trimmed row that kept its id over a page would read as
  // the row above the rows held, still first, with the whole page after it.
  it('puts a trimmed row of its own above each page, none with the id of one before', () => {
    const live = loading();
    const trimmed = (state: FeedState) => state.rows.find((row) => row.kind === 'historyTrimmed')!;
    const once = prependHistory(live, { cursor: 'c1', events: [said(10, 'b')], older: 'c0' });
    const twice = prependHistory(historyRequested(once), {
      cursor: 'c0',
      events: [said(5, 'a')],
      older: 'c00',
    });
    const ids = [live, once, twice].map((state) => trimmed(state).id);
    expect(new Set(ids).size).toBe(3);
    for (const state of [once, twice])
      expect(new Set(state.rows.map((r) => r.id)).size).toBe(state.rows.length);
  });

  it('counts only as the answer to the request in flight for the held cursor', () => {
    const idle = historyDescriptor(emptyFeed(), 'c1');
    expect(prependHistory(idle, { cursor: 'c1', events: [asked(1, 'x')] })).toBe(idle);
    const waiting = loading();
    expect(prependHistory(waiting, { cursor: 'other', events: [asked(1, 'x')] })).toBe(waiting);
  });

  it.each([
    ['stale', undefined],
    ['busy', 'c1'],
    ['failed', 'c1'],
  ] as const)('ends on a %s error, which leaves the cursor %s', (code, cursor) => {
    const next = prependHistory(loading(), { cursor: 'c1', error: { code, message: 'no' } });
    expect([next.historyLoading, next.historyError, next.olderCursor]).toEqual([
      false,
      { code, message: 'no' },
      cursor,
    ]);
    // A new cursor from a snapshot or truncated frame clears the error.
    expect(historyDescriptor(next, 'c2')).toMatchObject({
      olderCursor: 'c2',
      historyLoading: false,
    });
    expect(historyDescriptor(next, 'c2').historyError).toBeUndefined();
  });
});
