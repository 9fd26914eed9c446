// @vitest-environment node
import { afterEach, describe, expect, it } from 'vitest';
import { emptyFeed, type FeedState, type OutboxEntry } from './feedState';
import { answered, asked, called, ev, said } from './feedTestkit';
import {
  IMAGE_OUTBOX_BYTES,
  REPORT_TRUNCATED,
  WORKER_REPORT_LIMIT,
  cleanNotice,
  messageBody,
  pairSentImages,
  queueSentImages,
  skillName,
} from './folds';
import { reduceEvents } from './reducer';
import {
  forgetSentPreviews,
  rememberSentPreviews,
  resetSentPreviewsForTests,
  sentPreviewsFor,
} from './sentPreviews';

const texts = (state: FeedState) =>
  state.rows.map((row) =>
    row.kind === 'assistant' || row.kind === 'user'
      ? row.text
      : row.kind === 'thinking'
        ? `thinking:${row.text ?? ''}:${row.tokens}`
        : row.kind,
  );

describe('a streamed assistant message', () => {
  it.each([
    ['restates the whole text', 'HiHistory'],
    ['repeats only its tail', 'story'],
    ['carries nothing new', ''],
  ])('is one row when its closing event %s', (_name, closing) => {
    const state = reduceEvents([
      said(1, 'Hi', { streaming: true }),
      said(2, 'History', { streaming: true }),
      said(3, closing),
    ]);
    expect(texts(state)).toEqual(['HiHistory']);
    expect(state.rows[0]).toMatchObject({ id: 'r2', streaming: false });
  });

  it('keeps a second text block as a row of its own, and the text ahead of a call the message opened', () => {
    const block = (text: string) => ({ kind: 'text', text });
    const state = reduceEvents([
      ev({
        type: 'message.assistant',
        at: 1,
        blocks: [{ kind: 'thinking', tokens: 5, text: 'plan' }],
        streaming: true,
      }),
      called(2, 'c1'),
      ev({
        type: 'message.assistant',
        at: 3,
        blocks: [block('One. '), block('Two.')],
        streaming: true,
      }),
      ev({
        type: 'message.assistant',
        at: 4,
        blocks: [{ kind: 'thinking', tokens: 5, text: 'plan' }, block('One. '), block('Two.')],
        message_id: 'm1',
      }),
    ]);
    expect(texts(state)).toEqual(['thinking:plan:5', 'One. ', 'Two.', 'tool']);
    expect(
      state.rows
        .filter((r) => r.kind === 'assistant')
        .map((r) => r.kind === 'assistant' && r.messageId),
    ).toEqual(['m1', undefined]);
    expect(state.rows[0]).toMatchObject({ streaming: false });
  });

  it.each([
    [
      'different reasoning without a count is a second block',
      [
        { tokens: 20, text: 'First idea' },
        { tokens: 0, text: 'Second idea' },
      ],
      ['thinking:First idea:20', 'thinking:Second idea:0'],
    ],
    [
      'the same block re-sent after a call updates its row',
      [
        { tokens: 20, text: 'First idea' },
        { tokens: 20, text: 'First idea' },
      ],
      ['thinking:First idea:20'],
    ],
    [
      'a larger count is newer reasoning',
      [{ tokens: 20 }, { tokens: 35 }],
      ['thinking::20', 'thinking::35'],
    ],
  ])('thinking in one turn: %s', (_name, blocks, want) => {
    const state = reduceEvents([
      ev({ type: 'turn.started', at: 1, turn: 1 }),
      ...blocks.map((b, i) =>
        ev({ type: 'message.assistant', at: 2 + i, blocks: [{ kind: 'thinking', ...b }] }),
      ),
    ]);
    expect(texts(state)).toEqual(want);
  });

  it('puts inline images on the last text row, and gives images alone a row of their own', () => {
    const image = { media_type: 'image/png', bytes: 3, id: 'i1' };
    const state = reduceEvents([
      said(1, 'Here it is', { images: [image] }),
      ev({ type: 'message.assistant', at: 2, blocks: [], images: [image] }),
    ]);
    expect(state.rows.map((r) => r.kind === 'assistant' && [r.text, r.images?.length])).toEqual([
      ['Here it is', 1],
      ['', 1],
    ]);
  });

  it('ignores a completed message, or a user message, whose id it already holds', () => {
    const state = reduceEvents([
      asked(1, 'hi', { message_id: 'u1' }),
      said(2, 'hello', { message_id: 'a1' }),
      asked(3, 'hi', { message_id: 'u1' }),
      said(4, 'hello', { message_id: 'a1' }),
      asked(5, 'hi'),
    ]);
    expect(texts(state)).toEqual(['hi', 'hello', 'hi']);
  });
});

describe('worker threads', () => {
  it('cuts a report at 64 KiB and remembers the messages it took', () => {
    const long = 'x'.repeat(WORKER_REPORT_LIMIT + 10);
    const worker = { kind: 'worker', thread_id: 'a1' };
    const state = reduceEvents([
      ev({ type: 'subagent.started', at: 1, task_id: 'a1' }),
      said(2, long, { message_id: 'w1', origin: worker }),
      said(3, long, { message_id: 'w1', origin: worker }),
    ]);
    const lane = state.subagents[0]!;
    expect(lane.summary).toBe('x'.repeat(WORKER_REPORT_LIMIT) + REPORT_TRUNCATED);
    expect([lane.reportMessageIds, lane.reportCompleted?.length, state.rows]).toEqual([
      ['w1'],
      long.length,
      [],
    ]);
  });
});

describe('images this window sent', () => {
  const entry = (ref: string, size = 10, type = 'image/png'): OutboxEntry => ({
    ref,
    images: [{ media_type: type, src: 'd'.repeat(size) }],
  });

  it('keeps the previews of the last eight sends, and a single entry above the budget', () => {
    let state = emptyFeed();
    for (let i = 1; i <= 9; i++) state = queueSentImages(state, `s${i}`, entry('').images);
    expect(state.outbox.map((e) => e.ref)).toEqual([
      's2',
      's3',
      's4',
      's5',
      's6',
      's7',
      's8',
      's9',
    ]);
    const huge = queueSentImages(
      queueSentImages(emptyFeed(), 'a', entry('').images),
      'b',
      entry('', IMAGE_OUTBOX_BYTES + 1).images,
    );
    expect(huge.outbox.map((e) => e.ref)).toEqual(['b']);
    expect(queueSentImages(emptyFeed(), 'none', [])).toEqual(emptyFeed());
  });

  it.each([
    ['a queued ref whose images agree', 'r1', ['image/PNG; q=1'], 'previews', []],
    ['a queued ref whose second image differs', 'r1', ['image/png', 'image/gif'], 'bare', []],
    ['a ref not queued', 'other', ['image/png'], 'bare', ['r1']],
    ['no ref', undefined, ['image/png'], 'bare', ['r1']],
  ] as const)('pairs an echo with %s', (_name, ref, types, want, left) => {
    const outbox: OutboxEntry[] = [
      { ref: 'r1', images: types.map((_, i) => ({ media_type: 'image/png', src: `data:${i}` })) },
    ];
    const refs = types.map((media_type) => ({ media_type, bytes: 4, src: 'from the wire' }));
    const paired = pairSentImages(outbox, refs, ref);
    expect(paired.outbox.map((e) => e.ref)).toEqual(left);
    expect(paired.images).toEqual(
      types.map((media_type, i) =>
        want === 'previews' ? { media_type, bytes: 4, src: `data:${i}` } : { media_type, bytes: 4 },
      ),
    );
  });

  describe('kept per pane for the window', () => {
    afterEach(resetSentPreviewsForTests);
    const key = (pane: string) => JSON.stringify(['m1', pane]);
    const image = (size: number) => [{ media_type: 'image/png', src: 'd'.repeat(size) }];

    it('holds the newest eight per pane, and drops the oldest across panes over the budget', () => {
      for (let i = 1; i <= 9; i++) rememberSentPreviews(key('p1'), `a${i}`, image(1));
      expect(sentPreviewsFor(key('p1')).map((e) => e.ref)).toEqual([
        'a2',
        'a3',
        'a4',
        'a5',
        'a6',
        'a7',
        'a8',
        'a9',
      ]);
      rememberSentPreviews(key('p2'), 'big', image(IMAGE_OUTBOX_BYTES));
      expect(sentPreviewsFor(key('p1'))).toEqual([]);
      expect(sentPreviewsFor(key('p2')).map((e) => e.ref)).toEqual(['big']);
      // The same pane id on another machine is another pane.
      expect(sentPreviewsFor(JSON.stringify(['m2', 'p2']))).toEqual([]);
      forgetSentPreviews(key('p2'));
      expect(sentPreviewsFor(key('p2'))).toEqual([]);
    });

    it('seeds a snapshot so the echo of a send made before it still pairs', async () => {
      const { applySnapshot } = await import('./reducer');
      rememberSentPreviews(key('p1'), 'r1', [{ media_type: 'image/png', src: 'data:x' }]);
      const state = applySnapshot(
        emptyFeed(),
        {
          events: [
            asked(1, 'look', { ref: 'r1', images: [{ media_type: 'image/png', bytes: 1 }] }),
          ],
        },
        sentPreviewsFor(key('p1')),
      );
      expect(state.rows[0]).toMatchObject({
        images: [{ media_type: 'image/png', bytes: 1, src: 'data:x' }],
      });
      expect(state.outbox).toEqual([]);
    });
  });
});

describe('retry rows', () => {
  const snapshot = (revision: number, extra: Record<string, unknown> = {}) =>
    ev({
      type: 'retry.changed',
      at: 100 + revision,
      retry_id: 'x',
      retry_revision: revision,
      retry_turn_id: 't',
      retry_status: 'waiting',
      retry_first_seen_at: 50,
      message: `attempt ${revision}`,
      ...extra,
    });
  const notice = (at: number, message: string) =>
    ev({ type: 'session.error', at, message, reason: 'retrying', retry_id: 'x' });

  it('replaces the snapshot only for a newer revision of a retry still waiting', () => {
    const state = reduceEvents([
      snapshot(2),
      snapshot(1),
      snapshot(3, { retry_status: 'recovered' }),
      snapshot(4),
    ]);
    expect(state.rows).toEqual([
      expect.objectContaining({
        id: 'retry:x',
        at: 50,
        snapshot: snapshot(3, { retry_status: 'recovered' }),
      }),
    ]);
  });

  it('gathers its notices once each, cleaned, and leaves other errors as rows', () => {
    const state = reduceEvents([
      snapshot(1),
      notice(200, 'Overloaded \u001b[1;31mretrying\u001b[0m\u0007 in 5s'),
      notice(200, 'Overloaded \u001b[1;31mretrying\u001b[0m\u0007 in 5s'),
      notice(300, 'again'),
      ev({
        type: 'session.error',
        at: 400,
        message: 'other',
        reason: 'retrying',
        retry_id: 'nobody',
      }),
    ]);
    expect(state.rows.map((r) => (r.kind === 'retry' ? r.notices : r.kind))).toEqual([
      [
        { at: 200, message: 'Overloaded retrying in 5s' },
        { at: 300, message: 'again' },
      ],
      'error',
    ]);
    expect(cleanNotice('a\u001b]0;title\u0007b\tc\nd\u0001')).toBe('ab\tc\nd');
    expect(cleanNotice('😀'.repeat(1200))).toBe('😀'.repeat(1000));
  });
});

describe('messages between sessions', () => {
  it.each([
    ['[Tarvo: a message from the agent in w / t]\n\nplease look', 'please look'],
    ['[Tarvo: a message from the agent in w / t]\nplease look', null],
    ['[Tarvo: a message from the agent in w / t\n\nplease look', null],
    ['please look', null],
  ])('reads the body of %j', (text, body) => expect(messageBody(text)).toBe(body));

  it('draws a record that arrives before its call as one row the call claims', () => {
    const sent = (outcome: string) =>
      ev({
        type: 'session.sent',
        at: 2,
        sent: {
          id: 'x1',
          to: { pane_id: 'p9', machine_id: 'm9', title: 'peer' },
          message: 'hello',
          outcome,
          sent_at: 2,
        },
      });
    const call = called(3, 'c1', 'mcp__tarvo__session_send', {
      input: { pane_id: 'p9', message: 'hello' },
    });
    const state = reduceEvents([
      sent('queued'),
      call,
      answered(4, 'c1', { output: '{"delivery":"sent"}' }),
      sent('sent'),
    ]);
    expect(state.rows).toEqual([
      expect.objectContaining({
        kind: 'session_sent',
        id: 'r1',
        callId: 'c1',
        sentId: 'x1',
        outcome: 'sent',
      }),
    ]);
    expect(state.nextId).toBe(4);
    const alone = reduceEvents([call, answered(4, 'c1', { ok: false, output: '' })]);
    expect(alone.rows[0]).toMatchObject({
      outcome: 'refused',
      reason: 'The call failed.',
      to: { pane_id: 'p9' },
    });
  });

  it('marks a prompt from another session as a session message, not a prompt of its own', () => {
    const state = reduceEvents([
      asked(1, '[Tarvo: a message from the agent in w / t]\n\nplease look'),
      asked(2, 'from a peer', { from_session: { pane_id: 'p9', machine_id: 'm9', title: 'peer' } }),
    ]);
    expect(state.rows.map((r) => r.kind === 'session_message' && [r.text, r.from?.title])).toEqual([
      ['please look', undefined],
      ['from a peer', 'peer'],
    ]);
    expect(state.pendingTurnStartedAt).toBe(2);
  });
});

describe('skill bodies', () => {
  it.each([
    ['Base directory for this skill: /home/dev/.claude/skills/lint\n\nRun it.', 'lint'],
    ['  Base directory for this skill: C:\\Users\\dev\\skills\\review\\\nbody', 'review'],
    ['Base directory for this skill: \nbody', 'skill'],
    ['A prompt about skills', null],
  ])('names %j', (text, name) => expect(skillName(text)).toBe(name));

  it('folds an older daemon’s skill body into a skill row that starts no wait', () => {
    const state = reduceEvents([asked(1, 'Base directory for this skill: /s/lint\nbody')]);
    expect(state.rows).toEqual([expect.objectContaining({ kind: 'skill', name: 'lint' })]);
    expect(state.pendingTurnStartedAt).toBeNull();
  });
});
