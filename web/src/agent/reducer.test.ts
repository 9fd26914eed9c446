// @vitest-environment node
import { afterEach, describe, expect, it } from 'vitest';
import { seeded } from '../core/testkit';
import type { AgentEvent } from '../core/events';
import { emptyFeed, type FeedRow, type FeedState } from './feedState';
import {
  FUZZ_WEIGHTS,
  SESSION_WEIGHTS,
  answered,
  asked,
  called,
  ev,
  eventRun,
  said,
} from './feedTestkit';
import { setPlainFoldsForTests } from './listEdit';
import {
  INTERRUPTED_OUTPUT,
  REVIEW_ENDED,
  applyEvent,
  applyExit,
  applySnapshot,
  applyTruncated,
  reduceEvents,
} from './reducer';

afterEach(() => setPlainFoldsForTests(false));

function deepFreeze<T>(value: T): T {
  if (typeof value === 'object' && value !== null && !Object.isFrozen(value)) {
    Object.freeze(value);
    for (const child of Object.values(value)) deepFreeze(child);
  }
  return value;
}

/** Folded one event at a time, every state frozen so that any later write would throw. */
function foldLive(events: readonly AgentEvent[], from: FeedState = emptyFeed()): FeedState {
  let state = deepFreeze(from);
  for (const event of events) state = deepFreeze(applyEvent(state, event));
  return state;
}

/** Equal feeds; the quick comparison first, the readable one when they differ. */
function expectSameFeed(actual: FeedState, expected: FeedState): void {
  if (JSON.stringify(actual) !== JSON.stringify(expected)) expect(actual).toEqual(expected);
}

const ids = (state: FeedState) => state.rows.map((row) => row.id);
const line = (row: FeedRow): string => {
  switch (row.kind) {
    case 'user':
    case 'assistant':
      return `${row.kind}:${row.text}`;
    case 'tool':
      return `tool:${row.callId}:${row.done ? (row.ok ? 'ok' : 'failed') : 'open'}`;
    case 'note':
      return `note:${row.text}`;
    case 'error':
      return `error:${row.message}`;
    default:
      return row.kind;
  }
};
const lines = (state: FeedState) => state.rows.map(line);

describe('the feed reducer against a replay of all events', () => {
  // Every run is folded three ways that must agree: one event at a time (each state frozen, so
  // nothing is written twice), as one list, and as a snapshot of a prefix followed by the rest.
  for (const [name, weights] of [
    ['every kind of event', FUZZ_WEIGHTS],
    ['a working session', SESSION_WEIGHTS],
  ] as const) {
    it(`agrees over seeded runs of ${name}`, () => {
      for (const seed of [1, 2, 3, 4]) {
        const events = eventRun(seeded(seed), 500, weights);
        const whole = reduceEvents(events);
        expectSameFeed(foldLive(events), whole);
        for (const cut of [1, 137, 499]) {
          const snapshot = applySnapshot(emptyFeed(), { events: events.slice(0, cut) });
          expectSameFeed(foldLive(events.slice(cut), snapshot), whole);
        }
        expect(new Set(ids(whole)).size).toBe(whole.rows.length);
      }
    });
  }

  it('folds exactly as the plain form does, which copies every write and walks every search', () => {
    for (const [seed, weights] of [
      [7, FUZZ_WEIGHTS],
      [8, SESSION_WEIGHTS],
    ] as const) {
      const events = eventRun(seeded(seed), 800, weights);
      const sessions = reduceEvents(events);
      setPlainFoldsForTests(true);
      expectSameFeed(reduceEvents(events), sessions);
      setPlainFoldsForTests(false);
      // A list folded onto a frozen state changes nothing it was given.
      const start = deepFreeze(reduceEvents(events.slice(0, 400)));
      expectSameFeed(reduceEvents(events.slice(400), start), sessions);
    }
  });

  it('answers the same state object for events that change nothing', () => {
    const state = deepFreeze(
      reduceEvents([
        ev({ type: 'session.started', at: 1, session_id: 's1' }),
        asked(2, 'hi', { message_id: 'u1' }),
        said(3, 'hello', { message_id: 'a1' }),
        ev({ type: 'process.started', at: 4, task_id: 'b1', started_at: 4 }),
        ev({ type: 'process.finished', at: 5, task_id: 'b1', status: 'completed' }),
        ev({ type: 'mcp.auth', at: 6, server: 'gh', state: 'lost' }),
      ]),
    );
    const unchanged: AgentEvent[] = [
      asked(7, 'hi again', { message_id: 'u1' }),
      said(8, 'hello again', { message_id: 'a1' }),
      answered(9, 'nobody'),
      ev({
        type: 'permission.resolved',
        at: 10,
        request_id: 'q?',
        behavior: 'allow',
        by: 'client',
      }),
      ev({
        type: 'plugin.call.resolved',
        at: 10,
        request_id: 'p?',
        behavior: 'deny',
        decision: 'deny',
        by: 'client',
      }),
      ev({ type: 'subagent.progress', at: 11, task_id: 'nobody' }),
      ev({ type: 'process.finished', at: 12, task_id: 'b1', status: 'completed' }),
      ev({ type: 'mcp.connection', at: 13, server: 'gh', state: 'ok' }),
      ev({ type: 'review.updated', at: 14, review_id: 'rv', status: 'reviewing', summary: '' }),
      ev({
        type: 'message.assistant',
        at: 15,
        blocks: [],
        origin: { kind: 'worker', thread_id: 'w' },
      }),
      { type: 'vendor.future', at: 16 } as unknown as AgentEvent,
    ];
    for (const event of unchanged) expect(applyEvent(state, event)).toBe(state);
    expect(reduceEvents(unchanged, state)).toBe(state);
  });
});

describe('rows out of events', () => {
  it('puts each tool result in its call row and keeps a streamed reply one row', () => {
    const state = reduceEvents([
      ev({ type: 'turn.started', at: 1, turn: 1 }),
      asked(2, 'List the files'),
      called(3, 'c1', 'Bash'),
      called(4, 'c2', 'Read'),
      answered(5, 'c2'),
      answered(6, 'c1', { ok: false, output: 'boom' }),
      said(7, 'The folder ', { streaming: true }),
      said(8, 'holds two files.', { streaming: true }),
      said(9, 'The folder holds two files.', { message_id: 'm1' }),
    ]);
    expect(lines(state)).toEqual([
      'user:List the files',
      'tool:c1:failed',
      'tool:c2:ok',
      'assistant:The folder holds two files.',
    ]);
    expect(state.rows[3]).toMatchObject({
      id: 'r5',
      groupId: 'g4',
      messageId: 'm1',
      streaming: false,
    });
    expect(state.openGroup).toBeNull();
  });

  it('a repeated session start changes only the session block; a new id settles the lanes', () => {
    const start = (at: number, id: string, extra: Record<string, unknown> = {}) =>
      ev({ type: 'session.started', at, session_id: id, model: 'opus', ...extra });
    const base = reduceEvents([
      start(1, 's1'),
      ev({ type: 'subagent.started', at: 2, task_id: 'a1', call_id: 'c1' }),
      ev({ type: 'process.started', at: 3, task_id: 'b1', started_at: 3 }),
      ev({ type: 'usage', at: 4, context_used: 10 }),
    ]);
    const again = applyEvent(base, start(5, 's1', { model: 'sonnet' }));
    expect(again).toEqual({ ...base, session: { ...base.session, model: 'sonnet' } });
    const other = applyEvent(base, start(6, 's2'));
    expect(other.subagents[0]!.status).toBe('abandoned');
    expect([other.processes, other.usage, other.rows]).toEqual([[], null, []]);
    const resumed = applyEvent(base, start(7, 's1', { resumed: true, after_daemon_restart: true }));
    expect(lines(resumed)).toEqual(['note:Resumed after the daemon restarted']);
    expect(resumed.usage).toEqual(base.usage);
  });

  it('a finish folded twice leaves one stopped marker, and settles the calls left open', () => {
    const finish = ev({
      type: 'turn.finished',
      at: 9,
      turn: 1,
      interrupted_by: 'user',
      usage: { input_tokens: 10 },
    });
    const state = reduceEvents([
      ev({ type: 'turn.started', at: 1, turn: 1 }),
      called(2, 'c1'),
      finish,
      finish,
    ]);
    expect(lines(state)).toEqual(['tool:c1:failed', 'note:Stopped by you']);
    expect(state.rows[0]).toMatchObject({ interrupted: true, output: INTERRUPTED_OUTPUT });
    expect(state.turns).toEqual([
      expect.objectContaining({
        turn: 1,
        startedAt: 1,
        finishedAt: 9,
        tokens: expect.objectContaining({ input: 10 }),
      }),
    ]);
  });

  it('a worker request resolved while a main request waits keeps the turn waiting', () => {
    const request = (at: number, id: string, extra: Record<string, unknown> = {}) =>
      ev({ type: 'permission.requested', at, request_id: id, tool: 'Bash', summary: id, ...extra });
    const state = reduceEvents([
      ev({ type: 'turn.started', at: 1, turn: 1 }),
      request(2, 'main'),
      request(3, 'worker', { origin: { kind: 'worker', thread_id: 'w1' } }),
      ev({
        type: 'permission.resolved',
        at: 4,
        request_id: 'worker',
        behavior: 'allow',
        by: 'client',
      }),
    ]);
    expect(state.turn).toBe('awaiting_permission');
    expect(state.pending?.request_id).toBe('main');
    const done = applyEvent(
      state,
      ev({
        type: 'permission.resolved',
        at: 5,
        request_id: 'main',
        behavior: 'deny',
        by: 'client',
      }),
    );
    expect([done.turn, done.pending, done.olderPermissions]).toEqual(['running', null, []]);
  });

  it.each([
    [
      'a started command finishing twice',
      true,
      ['note:Background command completed (exit code 0): npm test'],
    ],
    [
      'a failure of a command never seen starting',
      false,
      [
        'note:Background command failed (exit code 2)',
        'note:Background command failed (exit code 2)',
      ],
    ],
  ])('notes %s once per finish it did not already note', (_name, started, want) => {
    const status = started ? 'completed' : 'failed';
    const code = started ? 0 : 2;
    const finish = ev({ type: 'process.finished', at: 5, task_id: 'b1', status, exit_code: code });
    const events = [
      ...(started
        ? [
            ev({
              type: 'process.started',
              at: 1,
              task_id: 'b1',
              description: 'npm test',
              started_at: 1,
            }),
          ]
        : []),
      finish,
      finish,
    ];
    expect(lines(reduceEvents(events))).toEqual(want);
  });

  it('a truncated snapshot with a new conversation puts the trimmed row after its end note', () => {
    const state = applySnapshot(emptyFeed(), {
      truncated: true,
      events: [
        asked(10, 'old question'),
        ev({
          type: 'session.error',
          at: 20,
          message: 'Restarted from the latest message',
          reason: 'new_conversation',
        }),
        asked(30, 'new question'),
      ],
    });
    expect(state.rows.map((r) => [r.kind, r.at])).toEqual([
      ['user', 10],
      ['note', 20],
      ['historyTrimmed', 30],
      ['user', 30],
    ]);
    expect(state.rows[2]!.id).toBe('r0');
  });

  it('an exit leaves no card, settles every open call, and is an exit even without a code', () => {
    const state = reduceEvents([
      ev({ type: 'turn.started', at: 1, turn: 1 }),
      called(2, 'c1'),
      ev({ type: 'plugin.call.requested', at: 3, request_id: 'p1', plugin: 'ssh', tool: 'run' }),
      ev({
        type: 'plugin.unlock.requested',
        at: 4,
        request_id: 'p2',
        plugin: 'ssh',
        tool: 'run',
        field: { key: 'k', title: 'K', secret: true },
      }),
      ev({ type: 'subagent.started', at: 5, task_id: 'a1', call_id: 'c9' }),
      called(6, 'c2', 'Grep', { parent_tool_use_id: 'c9' }),
      ev({
        type: 'review.updated',
        at: 7,
        review_id: 'v1',
        status: 'denied',
        summary: 'risky',
        approvable: true,
      }),
    ]);
    expect([state.pendingPluginCall?.request.request_id, state.olderPluginCalls.length]).toEqual([
      'p2',
      1,
    ]);
    const exited = applyExit(state, null);
    expect([exited.pendingPluginCall, exited.olderPluginCalls, exited.turn]).toEqual([
      null,
      [],
      'idle',
    ]);
    expect([exited.exited, exited.exitCode]).toEqual([true, null]);
    expect(exited.rows[0]).toMatchObject({ kind: 'tool', done: true, output: INTERRUPTED_OUTPUT });
    expect(exited.subagents[0]).toMatchObject({
      status: 'abandoned',
      steps: [expect.objectContaining({ output: INTERRUPTED_OUTPUT })],
    });
    expect(exited.rows.find((r) => r.kind === 'review')).toMatchObject({
      approvable: false,
      approveError: REVIEW_ENDED,
    });
    expect(applyExit(emptyFeed(), 3)).toMatchObject({ exited: true, exitCode: 3 });
    expect(emptyFeed()).toMatchObject({ exited: false, exitCode: null });
  });

  it('a model change keeps the turn records and empties the cache history', () => {
    const state = reduceEvents([
      ev({ type: 'turn.started', at: 1, turn: 1 }),
      ev({
        type: 'turn.finished',
        at: 2,
        turn: 1,
        usage: { input_tokens: 10, cache_read_input_tokens: 90 },
      }),
      ev({
        type: 'usage',
        at: 3,
        cache_hit_ratio: 0.5,
        cache_expires_at: 100,
        cache_source: 'estimate',
        context_used: 7,
      }),
      ev({ type: 'model.changed', at: 4, model: 'sonnet' }),
    ]);
    expect(state.turns).toHaveLength(1);
    expect(state.cacheHistory).toEqual([]);
    expect(state.usage).toEqual({ type: 'usage', at: 3, context_used: 7 });
    expect(lines(state)).toEqual(['note:Model set to sonnet']);
  });

  it('an empty-summary review update adds nothing unless the review is shown, and then keeps its words', () => {
    const update = (at: number, summary: string, extra: Record<string, unknown> = {}) =>
      ev({
        type: 'review.updated',
        at,
        review_id: 'v1',
        status: 'denied',
        summary,
        approvable: true,
        ...extra,
      });
    expect(applyEvent(emptyFeed(), update(1, ''))).toEqual(emptyFeed());
    const state = reduceEvents([
      update(1, 'rm -rf', { detail: 'why' }),
      update(2, '', { person_approved: true, status: 'approved' }),
    ]);
    expect(state.rows).toEqual([
      {
        kind: 'review',
        id: 'r1',
        at: 1,
        reviewId: 'v1',
        status: 'approved',
        summary: 'rm -rf',
        detail: 'why',
        approvable: true,
        personApproved: true,
      },
    ]);
  });

  it('keeps lane steps out of the rows, and worker text out of the conversation', () => {
    const state = reduceEvents([
      called(1, 'task', 'Task'),
      ev({ type: 'subagent.started', at: 2, task_id: 'a1', call_id: 'task', depth: 0 }),
      ev({ type: 'subagent.started', at: 3, task_id: 'a2', call_id: 'task2', depth: 1 }),
      called(4, 's1', 'Glob', { parent_tool_use_id: 'task' }),
      answered(5, 's1', { parent_tool_use_id: 'task' }),
      said(6, 'lane chatter', { parent_tool_use_id: 'task' }),
      called(7, 'c-lost', 'Bash', { parent_tool_use_id: 'never-started' }),
      said(8, 'partial ', { streaming: true, origin: { kind: 'worker', thread_id: 't9' } }),
      said(9, 'partial report', { message_id: 'w1', origin: { kind: 'worker', thread_id: 't9' } }),
      said(10, 'for the lane', { message_id: 'w2', origin: { kind: 'worker', thread_id: 'a1' } }),
      ev({
        type: 'subagent.finished',
        at: 11,
        task_id: 'a1',
        status: 'completed',
        summary: 'all done',
      }),
    ]);
    expect(lines(state)).toEqual([
      'tool:task:open',
      'tool:c-lost:open',
      'error:Codex worker t9: partial report',
    ]);
    expect(state.subagents.map((l) => [l.taskId, l.parentId, l.steps.map((s) => s.done)])).toEqual([
      ['a1', null, [true]],
      ['a2', 'a1', []],
    ]);
    expect(state.subagents[0]!.summary).toBe('for the lane\n\nall done');
  });

  it('mints ids from one counter kept in the state', () => {
    const state = reduceEvents([
      asked(1, 'a'),
      said(2, 'b'),
      called(3, 'c'),
      said(4, 'd', { streaming: true }),
    ]);
    // "r1" the user row, "g2" the first group, "r3" its text, "r4" the call, "g5" and "r6".
    expect(ids(state)).toEqual(['r1', 'r3', 'r4', 'r6']);
    expect([state.nextId, state.openGroup]).toEqual([7, 'g5']);
  });
});

describe('truncated frames', () => {
  const rows = reduceEvents([
    asked(5, 'first'),
    ev({ type: 'session.error', at: 6, message: 'end', reason: 'new_conversation' }),
    asked(7, 'next'),
  ]);
  it.each([
    ['earlier', ['historyTrimmed', 'user', 'note', 'user'], 5],
    ['current', ['user', 'note', 'historyTrimmed', 'user'], 7],
  ] as const)('places an %s trimmed row once', (where, kinds, at) => {
    const once = applyTruncated(rows, where);
    expect(once.rows.map((r) => r.kind)).toEqual(kinds);
    expect(once.rows.find((r) => r.kind === 'historyTrimmed')!.at).toBe(at);
    expect(applyTruncated(once, where)).toBe(once);
  });
  it('gives an earlier and a current trimmed row ids of their own', () => {
    const both = applyTruncated(applyTruncated(rows, 'earlier'), 'current');
    expect(both.rows.filter((r) => r.kind === 'historyTrimmed').map((r) => r.id)).toEqual([
      'r0',
      'r0.1',
    ]);
  });
});
