import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { HISTORY_DISCONNECTED } from '../core/agentStream';
import { MIN_BACKOFF_MS } from '../core/reconnectingSocket';
import { streamSocketDeps } from '../core/streamSockets';
import { fakeNet, type FakeNet } from '../core/testkit';
import { emptyFeed } from './feedState';
import { applyEvent } from './reducer';
import { createElement, type ReactNode } from 'react';
import { PaneMachineContext } from '../hooks/useMachines';
import {
  AgentSessionStream,
  NOT_CONNECTED,
  STREAM_CLOSED,
  UNQUEUE_ANSWER_MS,
  useAgentSession,
} from './useAgentSession';
import { checkAgentEvent } from '../core/validator';

const checked = (raw: unknown) => {
  const result = checkAgentEvent(raw);
  if (!result.ok) throw new Error(result.reason);
  return result.event;
};

const BASE = 'ws://127.0.0.1:7301';
const URL = `${BASE}/ws/panes/p_agent`;

const turn = (n: number) => ({ type: 'turn.started', at: n, turn: n });
const said = (text: string) => ({
  type: 'message.assistant',
  at: 5,
  blocks: [{ kind: 'text', text }],
});

let net: FakeNet;
beforeEach(() => {
  vi.useFakeTimers();
  net = fakeNet();
});
afterEach(() => vi.useRealTimers());

function open() {
  const warnings: string[] = [];
  const stream = new AgentSessionStream(URL, streamSocketDeps(net.deps), {
    now: () => 5000,
    warn: (m) => warnings.push(m),
  });
  stream.connect();
  net.last().open();
  return { stream, warnings };
}

const feedOf = (stream: AgentSessionStream) => stream.view.feed;
const texts = (stream: AgentSessionStream) =>
  feedOf(stream).rows.map((row) => (row.kind === 'assistant' ? row.text : row.kind));

describe('an agent pane stream', () => {
  it('appends events in order, and after a drop resumes "since" the last one without loss or repeats', () => {
    const { stream } = open();
    const first = net.last();
    first.deliver({ type: 'snapshot', seq: 2, events: [turn(1), said('one')] });
    first.deliver({ type: 'event', seq: 3, event: said('two') });
    first.deliver({ type: 'event', seq: 4, event: said('three') });
    first.drop();
    expect(stream.view.conn).toBe('reconnecting');

    vi.advanceTimersByTime(MIN_BACKOFF_MS);
    const second = net.last();
    expect(second.url).toBe(`${URL}?since=4`);
    second.open();
    // A daemon that replays one event too many must not draw it twice.
    second.deliver({ type: 'event', seq: 4, event: said('three') });
    second.deliver({ type: 'event', seq: 5, event: said('four') });
    expect(texts(stream)).toEqual(['one', 'two', 'three', 'four']);
    expect(feedOf(stream).turn).toBe('running');
    expect(stream.view.conn).toBe('connected');
    stream.close();
  });

  it.each([
    ['an unknown type', { type: 'vendor.secret', at: 1 }, false],
    ['a missing required field', { type: 'tool.call', at: 1, call_id: 'c1' }, false],
    ['a field of the wrong type', { type: 'turn.started', at: 1, turn: '1' }, false],
    ['zero values left out', { type: 'tool.result', at: 1, call_id: 'c1' }, true],
    ['a field this client does not know', { type: 'usage', at: 1, novel: [1] }, true],
  ])('reads an event with %s by the validator', (_label, event, kept) => {
    const { stream, warnings } = open();
    net.last().deliver({ type: 'snapshot', seq: 0, events: [] });
    net.last().deliver({ type: 'event', seq: 1, event });
    expect(stream.view.dropped).toBe(kept ? 0 : 1);
    expect(warnings.length).toBe(kept ? 0 : 1);
    expect(feedOf(stream)).toEqual(kept ? applyEvent(emptyFeed(), checked(event)) : emptyFeed());
    stream.close();
  });

  it('counts the invalid events of the current connection only: a redial reads 0 again', () => {
    const { stream } = open();
    net.last().deliver({ type: 'snapshot', seq: 0, events: [] });
    net.last().deliver({ type: 'event', seq: 1, event: { type: 'vendor.secret', at: 1 } });
    expect(stream.view.dropped).toBe(1);
    net.last().drop();
    vi.advanceTimersByTime(MIN_BACKOFF_MS);
    net.last().open();
    expect(stream.view.dropped).toBe(0);
    stream.close();
  });

  it('fills the zero values of a kept event', () => {
    const { stream } = open();
    const socket = net.last();
    socket.deliver({
      type: 'event',
      seq: 1,
      event: { type: 'tool.call', at: 1, call_id: 'c', name: 'Bash' },
    });
    socket.deliver({ type: 'event', seq: 2, event: { type: 'tool.result', at: 2, call_id: 'c' } });
    expect(feedOf(stream).rows).toEqual([
      {
        kind: 'tool',
        id: 'r1',
        at: 1,
        callId: 'c',
        name: 'Bash',
        summary: '',
        input: {},
        done: true,
        ok: false,
        output: '',
        truncated: false,
        interrupted: false,
      },
    ]);
    stream.close();
  });

  it('steers a running turn and sends when idle, each with a fresh ref; a steer shows until its echo', () => {
    const { stream } = open();
    const socket = net.last();
    expect(stream.steer('look at src')).toBe(true);
    const frame = socket.lastFrame();
    expect(Object.keys(frame)).toEqual(['type', 'text', 'ref']);
    expect(frame).toMatchObject({ type: 'steer', text: 'look at src' });
    expect(stream.send('and tests')).toBe(true);
    expect(socket.lastFrame()).toMatchObject({ type: 'send', text: 'and tests' });
    expect(socket.lastFrame().ref).not.toBe(frame.ref);
    // Only the steer is shown ahead of its echo; a prompt shows once the daemon has it.
    expect(feedOf(stream).steering).toEqual([{ ref: frame.ref, text: 'look at src', at: 5000 }]);
    socket.deliver({
      type: 'event',
      seq: 1,
      event: { type: 'message.user', at: 1, text: 'look at src', ref: frame.ref, steered: true },
    });
    expect(feedOf(stream).steering).toEqual([]);
    expect(feedOf(stream).rows.map((r) => r.kind)).toEqual(['user']);
    stream.close();
  });

  it('keeps nothing of a frame that did not leave', () => {
    const { stream } = open();
    const socket = net.last();
    socket.drop();
    expect(stream.send('hello', [{ media_type: 'image/png', data: 'AAAA' }])).toBe(false);
    expect(stream.steer('hello')).toBe(false);
    expect(feedOf(stream).steering).toEqual([]);
    expect(feedOf(stream).outbox).toEqual([]);
    stream.close();
  });

  it('pages older history from the cursor the stream offers, and fails a page the drop cut off', () => {
    const { stream } = open();
    const socket = net.last();
    expect(stream.loadOlder()).toBe(false); // nothing offered yet
    socket.deliver({ type: 'snapshot', seq: 9, events: [said('new')], older: { cursor: 'c1' } });
    expect(stream.loadOlder()).toBe(true);
    expect(socket.lastFrame()).toEqual({ type: 'history', cursor: 'c1' });
    expect(stream.loadOlder()).toBe(false); // one at a time
    socket.deliver({
      type: 'history',
      cursor: 'c1',
      events: [said('old')],
      older: { cursor: 'c0' },
    });
    expect(texts(stream)).toEqual(['historyTrimmed', 'old', 'new']);
    expect(feedOf(stream).olderCursor).toBe('c0');

    expect(stream.loadOlder()).toBe(true);
    socket.drop();
    expect(feedOf(stream).historyError).toEqual({ code: 'failed', message: HISTORY_DISCONNECTED });
    expect(feedOf(stream).historyLoading).toBe(false);
    expect(stream.loadOlder()).toBe(false); // not connected
    stream.close();
  });
});

describe('live switches', () => {
  const event = (seq: number, body: Record<string, unknown>) => ({
    type: 'event',
    seq,
    event: { at: seq, ...body },
  });

  it('settles the oldest wait of the acked kind; an error without a reason refuses the oldest', async () => {
    const { stream } = open();
    const socket = net.last();
    const first = stream.setPermissionMode('plan');
    const second = stream.setPermissionMode('acceptEdits');
    const model = stream.setModel('opus');
    expect(socket.frames().slice(-3)).toEqual([
      { type: 'set_permission_mode', mode: 'plan' },
      { type: 'set_permission_mode', mode: 'acceptEdits' },
      { type: 'set_model', model: 'opus' },
    ]);
    socket.deliver(event(1, { type: 'mode.changed', mode: 'plan' }));
    await expect(first).resolves.toBe('plan');
    // A reason marks a notice, not a refusal: the model switch keeps waiting.
    socket.deliver(event(2, { type: 'session.error', message: 'quiet', reason: 'cli_silent' }));
    socket.deliver(event(3, { type: 'session.error', message: 'Mode refused.' }));
    await expect(second).rejects.toThrow('Mode refused.');
    socket.deliver(event(4, { type: 'model.changed', model: 'opus-4' }));
    await expect(model).resolves.toBe('opus-4');
    // The ack is still folded into the feed.
    expect(feedOf(stream).rows.filter((r) => r.kind === 'error')).toHaveLength(2);
    stream.close();
  });

  it('answers the empty levels as they come, and a fatal error refuses every wait', async () => {
    const { stream } = open();
    const socket = net.last();
    const effort = stream.setEffort('');
    const speed = stream.setSpeed('normal');
    expect(socket.frames().slice(-2)).toEqual([
      { type: 'set_effort', level: '' },
      { type: 'set_speed', speed: 'normal' },
    ]);
    socket.deliver(event(1, { type: 'speed.changed', level: '' }));
    await expect(speed).resolves.toBe('');
    const model = stream.setModel('x');
    socket.deliver(event(2, { type: 'session.error', message: 'The CLI exited.', fatal: true }));
    await expect(effort).rejects.toThrow('The CLI exited.');
    await expect(model).rejects.toThrow('The CLI exited.');
    stream.close();
  });

  it('refuses at once when not connected, and rejects what waits when the stream closes', async () => {
    const { stream } = open();
    const waiting = stream.setModel('opus');
    net.last().drop();
    await expect(stream.setModel('sonnet')).rejects.toThrow(NOT_CONNECTED);
    stream.close();
    await expect(waiting).rejects.toThrow(STREAM_CLOSED);
  });
});

describe('unqueue', () => {
  it('settles every wait for one prompt with the answer, or "unanswered" after 10 s', async () => {
    const { stream } = open();
    const socket = net.last();
    const a = stream.unqueue('q1');
    const b = stream.unqueue('q1');
    const silent = stream.unqueue('q2');
    expect(socket.lastFrame()).toEqual({ type: 'unqueue', prompt_id: 'q2' });
    socket.deliver({
      type: 'unqueued',
      prompt_id: 'q1',
      taken: true,
      prompt: { id: 'q1', text: 'later', images: [], skills: [] },
    });
    const answer = {
      promptId: 'q1',
      taken: true,
      prompt: { id: 'q1', text: 'later', images: [], skills: [] },
    };
    await expect(a).resolves.toEqual(answer);
    await expect(b).resolves.toEqual(answer);
    vi.advanceTimersByTime(UNQUEUE_ANSWER_MS - 1);
    let settled = false;
    void silent.then(() => (settled = true));
    await Promise.resolve();
    expect(settled).toBe(false);
    vi.advanceTimersByTime(1);
    await expect(silent).resolves.toBe('unanswered');
    // Sent while the socket is closed: "unsent" at once, and nothing waits.
    socket.drop();
    await expect(stream.unqueue('q3')).resolves.toBe('unsent');
    const later = stream.unqueue('q4');
    stream.close();
    await expect(later).resolves.toBe('unsent');
  });

  it('answers "unanswered" to what still waits when the stream closes', async () => {
    const { stream } = open();
    const waiting = stream.unqueue('q1');
    stream.close();
    await expect(waiting).resolves.toBe('unanswered');
  });
});

describe('older history', () => {
  const done = (text: string, id: string) => ({
    type: 'message.assistant',
    at: 5,
    blocks: [{ kind: 'text', text }],
    streaming: false,
    message_id: id,
  });

  it('drops a page row that repeats a held reply, and stops paging on "stale"', () => {
    const { stream } = open();
    const socket = net.last();
    socket.deliver({
      type: 'snapshot',
      seq: 3,
      events: [done('newest', 'm2')],
      older: { cursor: 'c1' },
    });
    expect(stream.loadOlder()).toBe(true);
    socket.deliver({
      type: 'history',
      cursor: 'c1',
      events: [done('older', 'm1'), done('newest', 'm2')],
      older: { cursor: 'c0' },
      warnings: ['Part of the history could not be read.'],
    });
    expect(texts(stream)).toEqual(['error', 'historyTrimmed', 'older', 'newest']);
    expect(feedOf(stream).historyRevision).toBe(1);
    expect(stream.loadOlder()).toBe(true);
    socket.deliver({ type: 'history', cursor: 'c0', error: { code: 'stale', message: 'Gone.' } });
    expect(feedOf(stream).historyError).toEqual({ code: 'stale', message: 'Gone.' });
    expect(feedOf(stream).olderCursor).toBeUndefined();
    expect(stream.loadOlder()).toBe(false);
    // A truncated frame brings a cursor again.
    socket.deliver({ type: 'truncated', older: { cursor: 'c9' } });
    expect(stream.loadOlder()).toBe(true);
    stream.close();
  });
});

describe('useAgentSession', () => {
  let deps: ReturnType<typeof streamSocketDeps>;
  beforeEach(() => {
    deps = streamSocketDeps(net.deps);
  });
  interface Props {
    base: string | null;
    nonce: number;
  }
  // The pane sits in machine m1's session view.
  const render = (initialProps: Props) =>
    renderHook(({ base, nonce }: Props) => useAgentSession(base, 'p_agent', nonce, deps), {
      initialProps,
      wrapper: ({ children }: { children: ReactNode }) =>
        createElement(PaneMachineContext.Provider, { value: 'm1' }, children),
    });

  it('builds a fresh stream on a restart, keeps the rows while the machine is away, and closes on unmount', () => {
    const view = render({ base: BASE, nonce: 0 });
    const first = net.last();
    act(() => {
      first.open();
      first.deliver({ type: 'snapshot', seq: 7, events: [said('before')] });
    });
    expect(view.result.current.feed.rows).toHaveLength(1);
    expect(view.result.current.snapshots).toBe(1);

    // The restarted process counts from 1 again: the new stream asks for a snapshot.
    view.rerender({ base: BASE, nonce: 1 });
    expect(first.closedByClient).toBe(true);
    const second = net.last();
    expect(second.url).toBe(URL);
    expect(view.result.current.feed.rows).toEqual([]);
    expect(view.result.current.snapshots).toBe(0);
    act(() => {
      second.open();
      second.deliver({ type: 'snapshot', seq: 1, events: [said('after')] });
    });

    const count = net.sockets.length;
    view.rerender({ base: null, nonce: 1 });
    expect(second.closedByClient).toBe(true);
    expect(net.sockets.length).toBe(count);
    expect(view.result.current.conn).toBe('reconnecting');
    expect(view.result.current.feed.rows).toHaveLength(1);
    expect(view.result.current.send('hi')).toBe(false);

    view.rerender({ base: BASE, nonce: 1 });
    const third = net.last();
    view.unmount();
    expect(third.closedByClient).toBe(true);
  });

  it('sends through the live stream, keeps its previews for the pane, and a pending switch rejects when the pane goes', async () => {
    const view = render({ base: BASE, nonce: 0 });
    act(() => net.last().open());
    let sent = false;
    act(() => {
      sent = view.result.current.steer('hi', [{ media_type: 'image/png', data: 'AAAA' }]);
    });
    expect(sent).toBe(true);
    expect(net.last().lastFrame()).toMatchObject({ type: 'steer', text: 'hi' });
    expect(view.result.current.feed.steering).toHaveLength(1);
    // A fresh stream of the same pane starts with the previews this window holds for it.
    view.rerender({ base: BASE, nonce: 1 });
    expect(view.result.current.feed.outbox.map((o) => o.images)).toEqual([
      [{ media_type: 'image/png', src: 'data:image/png;base64,AAAA' }],
    ]);
    act(() => net.last().open());
    const waiting = view.result.current.setModel('opus');
    view.unmount();
    await expect(waiting).rejects.toThrow(STREAM_CLOSED);
  });
});
