// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  ReconnectingSocket,
  secondsUntil,
  type ConnState,
  type RetrySchedule,
} from './reconnectingSocket';
import { fakeNet, type FakeNet } from './testkit';

let net: FakeNet;
let states: ConnState[];
let retries: (RetrySchedule | null)[];
let closed: number;

function make(): ReconnectingSocket {
  return new ReconnectingSocket(
    {
      url: () => 'ws://127.0.0.1:9700/ws/control',
      onState: (s) => states.push(s),
      onRetry: (r) => retries.push(r),
      onClosed: () => (closed += 1),
    },
    net.deps,
  );
}

beforeEach(() => {
  vi.useFakeTimers();
  net = fakeNet();
  states = [];
  retries = [];
  closed = 0;
});
afterEach(() => vi.useRealTimers());

describe('ReconnectingSocket', () => {
  it('creates one socket for two dials in a row', () => {
    const s = make();
    s.connect();
    s.connect();
    expect(net.sockets).toHaveLength(1);
    expect(states).toEqual(['connecting']);
  });

  it('waits 500, 1000, 2000, 4000, 8000, 8000 ms through an outage and starts again after an open', () => {
    const s = make();
    s.connect();
    const waits: number[] = [];
    for (let i = 0; i < 6; i++) {
      net.last().drop();
      const schedule = s.retrySchedule;
      expect(schedule?.attempt).toBe(i + 1);
      waits.push(schedule?.delayMs ?? -1);
      vi.advanceTimersByTime(schedule?.delayMs ?? 0);
    }
    expect(waits).toEqual([500, 1000, 2000, 4000, 8000, 8000]);
    net.last().open();
    expect(s.retrySchedule).toBeNull();
    net.last().drop();
    expect(s.retrySchedule).toMatchObject({ attempt: 1, delayMs: 500 });
    expect(states.filter((x) => x === 'connecting')).toHaveLength(1);
  });

  it('dials again only when the armed wait has passed', () => {
    const s = make();
    s.connect();
    net.last().drop();
    vi.advanceTimersByTime(499);
    expect(net.sockets).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(net.sockets).toHaveLength(2);
    expect(s.isDialling).toBe(true);
  });

  it('a failed creation arms a retry like a failed dial', () => {
    const s = make();
    net.failCreate = true;
    s.connect();
    expect(s.retrySchedule).toMatchObject({ attempt: 1, delayMs: 500 });
    expect(states).toEqual(['connecting', 'reconnecting']);
  });

  it('Retry now after three failures dials at once and keeps the earned backoff', () => {
    const s = make();
    s.connect();
    for (let i = 0; i < 3; i++) {
      net.last().drop();
      if (i < 2) vi.advanceTimersByTime(s.retrySchedule?.delayMs ?? 0);
    }
    expect(s.retrySchedule).toMatchObject({ attempt: 3, delayMs: 2000 });
    s.retryNow();
    expect(net.sockets).toHaveLength(4);
    s.retryNow();
    expect(net.sockets).toHaveLength(4);
    net.last().drop();
    expect(s.retrySchedule).toMatchObject({ attempt: 4, delayMs: 4000 });
  });

  it('close by the owner while dialling closes that socket and arms nothing', () => {
    const s = make();
    s.connect();
    const dialling = net.last();
    s.close();
    expect(dialling.closedByClient).toBe(true);
    expect(states[states.length - 1]).toBe('disconnected');
    dialling.drop();
    vi.advanceTimersByTime(60_000);
    expect(net.sockets).toHaveLength(1);
    expect(s.isStopped).toBe(true);
  });

  it('resume does nothing before the owner dialled, and cuts an 8000 ms wait short', () => {
    const s = make();
    s.resume();
    expect(net.sockets).toHaveLength(0);
    s.connect();
    for (let i = 0; i < 5; i++) {
      net.last().drop();
      if (i < 4) vi.advanceTimersByTime(s.retrySchedule?.delayMs ?? 0);
    }
    expect(s.retrySchedule?.delayMs).toBe(8000);
    s.resume();
    expect(net.sockets).toHaveLength(6);
    expect(s.retrySchedule).toBeNull();
    net.last().drop();
    expect(s.retrySchedule).toMatchObject({ attempt: 1, delayMs: 500 });
  });

  it('wake with recycle replaces an open socket at once; without it leaves it alone', () => {
    const s = make();
    s.connect();
    const first = net.last();
    first.open();
    s.wake(false);
    expect(net.sockets).toHaveLength(1);
    s.wake(true);
    expect(first.closedByClient).toBe(true);
    expect(net.sockets).toHaveLength(2);
    expect(closed).toBe(1);
    expect(states.slice(-1)).toEqual(['reconnecting']);
  });

  it('send answers false and queues nothing while reconnecting', () => {
    const s = make();
    s.connect();
    net.last().open();
    net.last().drop();
    expect(s.send('lost')).toBe(false);
    vi.advanceTimersByTime(500);
    net.last().open();
    expect(net.last().sent).toEqual([]);
    expect(s.send('kept')).toBe(true);
  });

  it('stop keeps the current socket, which reports disconnected when it closes', () => {
    const s = make();
    s.connect();
    net.last().open();
    s.stop();
    expect(s.isOpen).toBe(true);
    net.last().drop();
    expect(states[states.length - 1]).toBe('disconnected');
    vi.advanceTimersByTime(60_000);
    expect(net.sockets).toHaveLength(1);
  });

  it('a rejected open waits the backoff the outage had earned', () => {
    const s = make();
    s.connect();
    net.last().open();
    s.rejectOpen();
    expect(s.retrySchedule).toMatchObject({ attempt: 1, delayMs: 500 });
    vi.advanceTimersByTime(500);
    net.last().open();
    s.rejectOpen();
    expect(s.retrySchedule).toMatchObject({ attempt: 2, delayMs: 1000 });
  });

  it('reports a null schedule only on a change', () => {
    const s = make();
    s.connect();
    net.last().open();
    net.last().drop();
    vi.advanceTimersByTime(500);
    net.last().open();
    expect(retries.map((r) => (r === null ? null : r.delayMs))).toEqual([500, null]);
  });

  // An owner's handler that throws (a republication that overflows the stack, a view that
  // fails) must never leave the machine without its next dial.
  it.each([
    ['close', 'onClosed'],
    ['reconnecting state', 'onState'],
    ['retry schedule', 'onRetry'],
  ] as const)('a %s handler that throws still arms the retry and redials', (_name, which) => {
    const s = new ReconnectingSocket(
      {
        url: () => 'ws://127.0.0.1:9700/ws/control',
        onState: (state) => {
          states.push(state);
          if (which === 'onState' && state === 'reconnecting') throw new RangeError('boom');
        },
        onRetry: (schedule) => {
          retries.push(schedule);
          if (which === 'onRetry' && schedule !== null) throw new RangeError('boom');
        },
        onClosed: () => {
          closed += 1;
          if (which === 'onClosed') throw new RangeError('Maximum call stack size exceeded');
        },
      },
      net.deps,
    );
    s.connect();
    net.last().open();
    expect(() => net.last().drop()).toThrow(RangeError);
    expect(closed).toBe(1);
    expect(states.at(-1)).toBe('reconnecting');
    expect(s.retrySchedule).toMatchObject({ attempt: 1, delayMs: 500 });
    vi.advanceTimersByTime(500);
    expect(net.sockets).toHaveLength(2);
    net.last().open();
    expect(states.at(-1)).toBe('connected');
  });

  it('a recycling wake whose close handler throws still dials the replacement', () => {
    const s = new ReconnectingSocket(
      {
        url: () => 'ws://127.0.0.1:9700/ws/control',
        onState: (state) => states.push(state),
        onClosed: () => {
          throw new Error('owner failed');
        },
      },
      net.deps,
    );
    s.connect();
    net.last().open();
    expect(() => s.wake(true)).toThrow('owner failed');
    expect(net.sockets).toHaveLength(2);
    expect(s.isDialling).toBe(true);
    expect(states.at(-1)).toBe('reconnecting');
  });

  it('a configure step that throws leaves a socket whose close still redials', () => {
    let configured = 0;
    const s = new ReconnectingSocket(
      {
        url: () => 'ws://127.0.0.1:9700/ws/control',
        configure: () => {
          configured += 1;
          if (configured === 1) throw new Error('cannot configure');
        },
        onState: (state) => states.push(state),
      },
      net.deps,
    );
    expect(() => s.connect()).toThrow('cannot configure');
    net.last().drop();
    expect(s.retrySchedule).toMatchObject({ attempt: 1 });
    vi.advanceTimersByTime(500);
    expect(net.sockets).toHaveLength(2);
  });

  it.each([
    [1, 0, 1],
    [0, 0, 0],
    [-5, 0, 0],
    [1001, 0, 2],
  ])('secondsUntil(%i, %i) is %i', (at, now, expected) => {
    expect(secondsUntil(at, now)).toBe(expected);
  });
});
