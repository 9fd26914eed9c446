import { describe, expect, it } from 'vitest';
import type { AgentEvent } from './events';
import {
  EMPTY_FEED,
  addPending,
  applyEvent,
  applyExit,
  applyHistory,
  applySnapshot,
  startHistory,
  type PaneFeed,
} from './paneFeed';

const user = (text: string, extra: Record<string, unknown> = {}) =>
  ({ type: 'message.user', at: 1, text, images: [], ...extra }) as AgentEvent;
const said = (text: string, extra: Record<string, unknown> = {}) =>
  ({
    type: 'message.assistant',
    at: 2,
    blocks: [{ kind: 'text', text }],
    streaming: false,
    ...extra,
  }) as AgentEvent;
const texts = (feed: PaneFeed) =>
  feed.rows.map(({ event }) =>
    event.type === 'message.user'
      ? `user:${event.text}`
      : event.type === 'message.assistant'
        ? `agent:${event.blocks.map((b) => (b.kind === 'text' ? b.text : '')).join('')}`
        : event.type === 'session.error'
          ? `error:${event.message}`
          : event.type,
  );

describe('the pane feed', () => {
  it('appends events in order after a snapshot and ignores a repeated sequence number', () => {
    let feed = applySnapshot(EMPTY_FEED, [user('a'), said('b')], 2, undefined);
    feed = applyEvent(feed, user('c'), 3);
    const before = feed;
    expect(applyEvent(feed, user('c again'), 3)).toBe(before);
    expect(applyEvent(feed, user('old'), 1)).toBe(before);
    feed = applyEvent(feed, said('d'), 4);
    expect(texts(feed)).toEqual(['user:a', 'agent:b', 'user:c', 'agent:d']);
    expect(new Set(feed.rows.map((r) => r.id)).size).toBe(4);
    expect(feed.seq).toBe(4);
  });

  it("replaces a message still streaming with its thread's next one, keeping its row", () => {
    let feed = applySnapshot(EMPTY_FEED, [said('Hel', { streaming: true })], 1, undefined);
    const id = feed.rows[0]!.id;
    // A subagent's message is another thread: it leaves the main message streaming.
    feed = applyEvent(feed, said('sub', { parent_tool_use_id: 't1' }), 2);
    feed = applyEvent(feed, said('Hello', { streaming: true }), 3);
    feed = applyEvent(feed, said('Hello there'), 4);
    feed = applyEvent(feed, said('Next'), 5);
    expect(texts(feed)).toEqual(['agent:Hello there', 'agent:sub', 'agent:Next']);
    expect(feed.rows[0]!.id).toBe(id);
  });

  it('a snapshot replaces the conversation, settles echoed steers and forgets an exit', () => {
    let feed = applySnapshot(EMPTY_FEED, [user('a')], 1, undefined);
    feed = addPending(addPending(feed, { ref: 'r1', text: 'x' }), { ref: 'r2', text: 'y' });
    feed = applyExit(feed, 3);
    const lastId = feed.nextId;
    feed = applySnapshot(feed, [user('x', { ref: 'r1' })], 9, 'before:1');
    expect(texts(feed)).toEqual(['user:x']);
    expect(feed.rows[0]!.id).toBeGreaterThanOrEqual(lastId);
    expect(feed.pending).toEqual([{ ref: 'r2', text: 'y' }]);
    expect([feed.exit, feed.seq, feed.older, feed.snapshots]).toEqual([null, 9, 'before:1', 2]);
    feed = applyEvent(feed, user('y', { ref: 'r2' }), 10);
    expect(feed.pending).toEqual([]);
  });

  describe('history pages', () => {
    const held = () =>
      startHistory(applySnapshot(EMPTY_FEED, [said('newest', { message_id: 'm9' })], 9, 'c1'));

    it('go in front, without a message already held, with warnings on top (the last first)', () => {
      const feed = applyHistory(held(), {
        cursor: 'c1',
        events: [user('first'), said('again', { message_id: 'm9' }), said('second')],
        older: 'c0',
        warnings: ['w1', 'w2'],
      });
      expect(texts(feed)).toEqual([
        'error:w2',
        'error:w1',
        'user:first',
        'agent:second',
        'agent:newest',
      ]);
      expect([feed.older, feed.historyLoading, feed.historyError]).toEqual(['c0', false, null]);
      expect(new Set(feed.rows.map((r) => r.id)).size).toBe(feed.rows.length);
    });

    it('count only as the answer to the request in flight for the held cursor', () => {
      const idle = applySnapshot(EMPTY_FEED, [], 1, 'c1');
      expect(applyHistory(idle, { cursor: 'c1', events: [user('x')] })).toBe(idle);
      const loading = held();
      expect(applyHistory(loading, { cursor: 'other', events: [user('x')] })).toBe(loading);
    });

    it.each([
      ['stale', undefined],
      ['busy', 'c1'],
      ['failed', 'c1'],
    ] as const)('end on a %s error, which leaves the cursor %s', (code, older) => {
      const feed = applyHistory(held(), { cursor: 'c1', error: { code, message: 'no' } });
      expect([feed.historyLoading, feed.historyError, feed.older]).toEqual([
        false,
        { code, message: 'no' },
        older,
      ]);
    });
  });
});
