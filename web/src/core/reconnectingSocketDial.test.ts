// @vitest-environment node
import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  nodeSocketDeps,
  startSilentListener,
  startWsServer,
  type Listener,
} from './loopbackTestkit';
import {
  DIAL_TIME_LIMIT_MS,
  ReconnectingSocket,
  type ConnState,
  type RetrySchedule,
  type SocketDeps,
} from './reconnectingSocket';

// A dial over a real socket to a listener on 127.0.0.1 that takes the TCP connection and never
// answers the upgrade: the dial is given up at its time limit and redialled. The limit's timer
// is fired by the test (the other timers run for real), so nothing here waits the limit out.

interface HeldTimer {
  fire(): void;
  cleared: boolean;
}

/** Real sockets and timers, but every dial limit is held for the test to fire. */
function heldDialLimits(): { deps: SocketDeps; limits: HeldTimer[] } {
  const limits: HeldTimer[] = [];
  const held = new Map<number, HeldTimer>();
  let next = -1;
  const deps: SocketDeps = {
    createSocket: nodeSocketDeps.createSocket,
    setTimer(callback, ms) {
      if (ms !== DIAL_TIME_LIMIT_MS) return nodeSocketDeps.setTimer(callback, ms);
      const handle = next--;
      const timer: HeldTimer = {
        cleared: false,
        fire: () => {
          if (!timer.cleared) callback();
        },
      };
      held.set(handle, timer);
      limits.push(timer);
      return handle;
    },
    clearTimer(handle) {
      const timer = held.get(handle);
      if (timer) timer.cleared = true;
      else nodeSocketDeps.clearTimer(handle);
    },
  };
  return { deps, limits };
}

const listeners: Listener[] = [];
let socket: ReconnectingSocket | null = null;
afterEach(async () => {
  socket?.close();
  socket = null;
  await Promise.all(listeners.splice(0).map((l) => l.close()));
});

function dial(port: number, deps: SocketDeps) {
  const states: ConnState[] = [];
  const retries: (RetrySchedule | null)[] = [];
  let closed = 0;
  socket = new ReconnectingSocket(
    {
      url: () => `ws://127.0.0.1:${port}/ws/control`,
      onState: (s) => states.push(s),
      onRetry: (r) => retries.push(r),
      onClosed: () => (closed += 1),
    },
    deps,
  );
  socket.connect();
  return { states, retries, closed: () => closed };
}

describe('a dial that is never answered', () => {
  it('is closed at its limit, told as a drop, and dialled again after the backoff', async () => {
    const silent = await startSilentListener();
    listeners.push(silent);
    const { deps, limits } = heldDialLimits();
    const seen = dial(silent.port, deps);
    await vi.waitFor(() => expect(silent.seen).toHaveLength(1));
    expect(socket?.isDialling).toBe(true);
    expect(limits).toHaveLength(1);

    limits[0]?.fire();
    expect(seen.closed()).toBe(1);
    expect(seen.states).toEqual(['connecting', 'reconnecting']);
    expect(seen.retries.at(-1)).toMatchObject({ attempt: 1, delayMs: 500 });
    // The given-up connection is closed towards the listener, and the backoff dials again.
    await vi.waitFor(() => expect(silent.seen).toHaveLength(2), { timeout: 5_000 });
    await vi.waitFor(() => expect(silent.open()).toBe(1));
    expect(limits).toHaveLength(2);
  });

  it('leaves an answered dial alone: its limit is cleared once it opens', async () => {
    const server = await startWsServer();
    listeners.push(server);
    const { deps, limits } = heldDialLimits();
    const seen = dial(server.port, deps);
    await vi.waitFor(() => expect(socket?.isOpen).toBe(true));
    expect(limits).toHaveLength(1);
    expect(limits[0]?.cleared).toBe(true);
    limits[0]?.fire();
    expect(socket?.isOpen).toBe(true);
    expect(seen.states).toEqual(['connecting', 'connected']);
    expect(seen.closed()).toBe(0);
  });
});
