// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ControlClient } from './controlClient';
import { checkMachine, hasHub, wakeMachine } from './machineHub';
import { encodeServerFrame } from './paneFrames';
import { MIN_BACKOFF_MS } from './reconnectingSocket';
import { AgentStream, PaneStream } from './seqStream';
import { streamSocketDeps } from './streamSockets';
import { fakeNet, type FakeNet } from './testkit';

const BASE = 'ws://127.0.0.1:7001';
const URL_A = `${BASE}/ws/panes/p%20a`;

function output(seq: bigint, text: string): ArrayBuffer {
  return encodeServerFrame({ kind: 'output', seq, payload: new TextEncoder().encode(text) }).buffer;
}

function paneStream(net: FakeNet, url = URL_A) {
  const seen: string[] = [];
  const states: string[] = [];
  const stream = new PaneStream(
    { streamUrl: url, ...streamSocketDeps(net.deps) },
    {
      onSnapshot: (p) => seen.push(`snapshot:${new TextDecoder().decode(p)}`),
      onHistory: () => {},
      onOutput: (p) => seen.push(new TextDecoder().decode(p)),
      onExit: (code) => seen.push(`exit:${code}`),
      onPong: () => {},
      onStateChange: (s) => states.push(s),
    },
  );
  return { stream, seen, states };
}

describe('pane streams over the reconnecting socket', () => {
  let net: FakeNet;
  beforeEach(() => {
    vi.useFakeTimers();
    net = fakeNet();
  });
  afterEach(() => vi.useRealTimers());

  it('redials after a drop "since" the newest applied frame and reads binary frames as array buffers', () => {
    const { stream, seen, states } = paneStream(net);
    stream.connect();
    const first = net.last();
    expect(first.url).toBe(URL_A);
    expect(first.binaryType).toBe('arraybuffer');
    first.open();
    first.onmessage?.({ data: output(41n, 'a') });
    first.drop();
    expect(states).toEqual(['connecting', 'connected', 'reconnecting']);

    vi.advanceTimersByTime(MIN_BACKOFF_MS);
    const second = net.last();
    expect(second).not.toBe(first);
    expect(second.url).toBe(`${URL_A}?since=41`);
    second.open();
    second.onmessage?.({ data: output(42n, 'b') });
    expect(seen).toEqual(['a', 'b']);

    expect(stream.sendInput('ls\r')).toBe(true);
    const sent = second.sent[0];
    expect(ArrayBuffer.isView(sent)).toBe(true);
    expect(new TextDecoder().decode(sent as Uint8Array)).toBe('ls\r');
    stream.close();
  });

  it('is seated in its machine hub: a sibling that gets back in lets it dial at once', () => {
    const a = paneStream(net);
    const b = paneStream(net, `${BASE}/ws/panes/p_b`);
    a.stream.connect();
    const aFirst = net.last();
    b.stream.connect();
    const bFirst = net.last();
    aFirst.drop();
    bFirst.drop();
    // Both wait out a backoff; raise b's by failing its next dial once more.
    vi.advanceTimersByTime(MIN_BACKOFF_MS);
    const aSecond = net.sockets[2]!;
    const bSecond = net.sockets[3]!;
    bSecond.drop();
    aSecond.open();
    // a's open resumed b without waiting for b's doubled backoff.
    expect(net.sockets.length).toBe(5);
    expect(net.last().url).toBe(`${BASE}/ws/panes/p_b`);
    a.stream.close();
    b.stream.close();
    expect(hasHub(BASE)).toBe(false);
  });

  it('leaves the hub on close, so a later wake of the machine dials nothing for it', () => {
    const { stream } = paneStream(net);
    stream.connect();
    net.last().open();
    stream.close();
    const count = net.sockets.length;
    wakeMachine(BASE, { recycle: true });
    expect(net.sockets.length).toBe(count);
    expect(hasHub(BASE)).toBe(false);
  });

  it('a recycling wake of the machine replaces the open stream socket and the redial asks "since"', () => {
    const { stream } = paneStream(net);
    stream.connect();
    const first = net.last();
    first.open();
    first.onmessage?.({ data: output(7n, 'x') });
    wakeMachine(BASE, { recycle: true });
    expect(first.closedByClient).toBe(true);
    expect(net.last().url).toBe(`${URL_A}?since=7`);
    stream.close();
  });

  it('shares the hub with the control connection of the same machine', () => {
    const control = new ControlClient(`${BASE}/ws/control`, {}, net.deps);
    control.connect();
    const controlSocket = net.last();
    controlSocket.drop();
    const { stream } = paneStream(net);
    stream.connect();
    const before = net.sockets.length;
    net.last().open();
    // The pane socket reached the daemon: the control client dials now, not after its backoff.
    expect(net.sockets.length).toBe(before + 1);
    expect(net.last().url).toBe(`${BASE}/ws/control`);
    stream.close();
    control.close();
  });

  it('carries an agent stream too: hello on every open, events read, the redial asks "since"', () => {
    const url = `${BASE}/ws/panes/p_agent`;
    const events: number[] = [];
    const stream = new AgentStream(
      { streamUrl: url, ...streamSocketDeps(net.deps) },
      { onEvent: (_event, seq) => events.push(seq) },
      () => {},
    );
    stream.connect();
    const first = net.last();
    first.open();
    expect(first.lastFrame()).toEqual({ type: 'hello', client_features: ['question_secret'] });
    first.deliver({ type: 'event', seq: 3, event: { type: 'turn.started', at: 1, turn: 1 } });
    first.drop();
    vi.advanceTimersByTime(MIN_BACKOFF_MS);
    const second = net.last();
    expect(second.url).toBe(`${url}?since=3`);
    second.open();
    expect(second.lastFrame()).toEqual({ type: 'hello', client_features: ['question_secret'] });
    expect(events).toEqual([3]);
    stream.close();
  });
});

describe('the wake check of a machine reaching its streams', () => {
  let net: FakeNet;
  beforeEach(() => {
    vi.useFakeTimers();
    net = fakeNet();
  });
  afterEach(() => vi.useRealTimers());

  const checkingWake = () => {
    wakeMachine(BASE, { recycle: false, beforeCheck: true });
    checkMachine(BASE, 3000);
  };

  it('pings an open pane stream and replaces it when nothing arrives in time; the redial asks "since"', () => {
    const { stream } = paneStream(net);
    stream.connect();
    const first = net.last();
    first.open();
    first.onmessage?.({ data: output(12n, 'x') });
    checkingWake();
    expect(first.lastFrame()).toEqual({ type: 'ping', t: -1 });
    vi.advanceTimersByTime(2999);
    expect(net.last()).toBe(first);
    vi.advanceTimersByTime(1);
    expect(first.closedByClient).toBe(true);
    expect(net.last().url).toBe(`${URL_A}?since=12`);
    stream.close();
  });

  it('keeps an agent stream that answers, and replaces a dial stranded from before the wake at once', () => {
    const url = `${BASE}/ws/panes/p_agent`;
    const agent = new AgentStream({ streamUrl: url, ...streamSocketDeps(net.deps) }, {}, () => {});
    agent.connect();
    const agentSocket = net.last();
    agentSocket.open();
    const { stream: pane } = paneStream(net);
    pane.connect();
    const stranded = net.last();
    checkingWake();
    // The pane's dial began before the wake: replaced without waiting for any deadline.
    expect(stranded.closedByClient).toBe(true);
    const fresh = net.last();
    expect(fresh.url).toBe(URL_A);
    expect(agentSocket.lastFrame()).toEqual({ type: 'ping', t: -1 });
    agentSocket.deliver({ type: 'pong', t: -1 });
    vi.advanceTimersByTime(10_000);
    expect(agentSocket.closedByClient).toBe(false);
    // A second check leaves the dial started after the wake alone.
    checkMachine(BASE, 3000);
    expect(fresh.closedByClient).toBe(false);
    agent.close();
    pane.close();
  });
});
