import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { HISTORY_DISCONNECTED } from '../core/agentStream';
import { MIN_BACKOFF_MS } from '../core/reconnectingSocket';
import { streamSocketDeps } from '../core/streamSockets';
import { fakeNet, type FakeNet } from '../core/testkit';
import { emptyFeed } from './feedState';
import { applyEvent } from './reducer';
import { AgentFeedStream, useAgentStream, type AgentStreamTarget } from './useAgentStream';
import { checkAgentEvent } from './validator';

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

function open(options: { offline?: () => boolean } = {}) {
  const warnings: string[] = [];
  const stream = new AgentFeedStream(URL, streamSocketDeps(net.deps), {
    ...options,
    now: () => 5000,
    warn: (m) => warnings.push(m),
  });
  stream.connect();
  net.last().open();
  return { stream, warnings };
}

const feedOf = (stream: AgentFeedStream) => stream.view.feed;
const texts = (stream: AgentFeedStream) =>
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
    expect(stream.submit('look at src', true)).toBe(true);
    const frame = socket.lastFrame();
    expect(Object.keys(frame)).toEqual(['type', 'text', 'ref']);
    expect(frame).toMatchObject({ type: 'steer', text: 'look at src' });
    expect(stream.submit('and tests', false)).toBe(true);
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

  it('sends nothing while the machine is offline, nor while the socket is not open', () => {
    let offline = true;
    const { stream } = open({ offline: () => offline });
    const socket = net.last();
    expect(stream.submit('hello', false)).toBe(false);
    expect(socket.frames().map((f) => f.type)).toEqual(['hello']);
    expect(feedOf(stream).steering).toEqual([]);
    offline = false;
    expect(stream.submit('   ', false)).toBe(false);
    socket.drop();
    expect(stream.submit('hello', true)).toBe(false);
    expect(feedOf(stream).steering).toEqual([]);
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

describe('useAgentStream', () => {
  const target = (over: Partial<AgentStreamTarget> = {}): AgentStreamTarget => ({
    wsBase: BASE,
    paneId: 'p_agent',
    machineId: 'm1',
    nonce: 0,
    offline: false,
    deps: deps,
    ...over,
  });
  let deps: ReturnType<typeof streamSocketDeps>;
  beforeEach(() => {
    deps = streamSocketDeps(net.deps);
  });

  it('builds a fresh stream on a restart, keeps the rows while the machine is away, and closes on unmount', () => {
    const view = renderHook((props: AgentStreamTarget) => useAgentStream(props), {
      initialProps: target(),
    });
    const first = net.last();
    act(() => {
      first.open();
      first.deliver({ type: 'snapshot', seq: 7, events: [said('before')] });
    });
    expect(view.result.current.feed.rows).toHaveLength(1);

    // The restarted process counts from 1 again: the new stream asks for a snapshot.
    view.rerender(target({ nonce: 1 }));
    expect(first.closedByClient).toBe(true);
    const second = net.last();
    expect(second.url).toBe(URL);
    expect(view.result.current.feed.rows).toEqual([]);
    act(() => {
      second.open();
      second.deliver({ type: 'snapshot', seq: 1, events: [said('after')] });
    });

    const count = net.sockets.length;
    view.rerender(target({ nonce: 1, wsBase: null, offline: true }));
    expect(second.closedByClient).toBe(true);
    expect(net.sockets.length).toBe(count);
    expect(view.result.current.conn).toBe('reconnecting');
    expect(view.result.current.feed.rows).toHaveLength(1);
    expect(view.result.current.submit('hi', true)).toBe(false);

    view.rerender(target({ nonce: 1 }));
    const third = net.last();
    view.unmount();
    expect(third.closedByClient).toBe(true);
  });

  it('reads the offline flag at the moment of sending', () => {
    const view = renderHook((props: AgentStreamTarget) => useAgentStream(props), {
      initialProps: target(),
    });
    act(() => net.last().open());
    view.rerender(target({ offline: true }));
    expect(view.result.current.submit('hi', true)).toBe(false);
    view.rerender(target({ offline: false }));
    let sent = false;
    act(() => {
      sent = view.result.current.submit('hi', true);
    });
    expect(sent).toBe(true);
    expect(net.last().lastFrame()).toMatchObject({ type: 'steer', text: 'hi' });
    view.unmount();
  });
});
