// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ControlError } from '../core/controlError';
import type { DaemonUpdateEvent } from '../core/controlEvents';
import { fakeNet, type FakeNet, type FakeSocket } from '../core/testkit';
import {
  HELD_IDLE_MS,
  ONE_AT_A_TIME,
  PEEK_CLOSED,
  peekDaemon,
  requestOverPeek,
  updateDaemonOverPeek,
  withPeekConnection,
  type PeekRequester,
} from './peek';

const URL = 'ws://127.0.0.1:41000/s/token/ws/control';
const HELLO_RESULT = { daemon: 'tarvod', protocol: 2, machine_id: `m_${'a'.repeat(32)}` };

let net: FakeNet;
beforeEach(() => {
  vi.useFakeTimers();
  net = fakeNet();
});
afterEach(() => vi.useRealTimers());

/** The daemon side: opens, and answers the hello with `result` under the id it was sent with. */
function greet(socket: FakeSocket = net.last(), result: unknown = HELLO_RESULT): void {
  socket.open();
  const hello = socket.frames()[0];
  socket.deliver({ id: hello?.id, type: 'ok', result });
}

describe('peekDaemon', () => {
  it('answers the hello, closing the socket', async () => {
    const answer = peekDaemon(URL, net.deps);
    greet();
    await expect(answer).resolves.toMatchObject({
      ok: true,
      info: { protocol: 2, machineId: HELLO_RESULT.machine_id },
    });
    expect(net.last().frames()[0]).toMatchObject({ id: 1, type: 'hello' });
    expect(net.last().readyState).toBe(3);
  });

  it('takes the reply with id 1, never an event sent ahead of it', async () => {
    const answer = peekDaemon(URL, net.deps);
    const socket = net.last();
    socket.open();
    socket.deliver({ type: 'event', event: 'state.changed', state: { workspaces: [] } });
    socket.deliver({ id: 1, type: 'ok', result: HELLO_RESULT });
    await expect(answer).resolves.toMatchObject({ ok: true });
  });

  it.each([
    ['a silent daemon after 3 s', (s: FakeSocket) => s.open(), 3_000, 'timeout'],
    [
      'a binary frame',
      (s: FakeSocket) => (s.open(), s.onmessage?.({ data: new ArrayBuffer(2) })),
      0,
      'malformed',
    ],
    ['text that is not JSON', (s: FakeSocket) => (s.open(), s.deliver('{')), 0, 'malformed'],
    [
      'a hello reply that is no hello',
      (s: FakeSocket) => (s.open(), s.deliver({ id: 1, type: 'ok', result: {} })),
      0,
      'malformed',
    ],
    [
      'a refused hello',
      (s: FakeSocket) => (s.open(), s.deliver({ id: 1, error: { code: 'bad_request' } })),
      0,
      'malformed',
    ],
    ['a socket error', (s: FakeSocket) => s.drop(), 0, 'unreachable'],
    ['a close before the hello', (s: FakeSocket) => (s.open(), s.close()), 0, 'unreachable'],
  ])('%s resolves "%s" and closes', async (_name, act, wait, reason) => {
    const answer = peekDaemon(URL, net.deps);
    const socket = net.last();
    act(socket);
    if (wait > 0) {
      await vi.advanceTimersByTimeAsync(wait - 1);
      expect(socket.readyState).not.toBe(3);
      await vi.advanceTimersByTimeAsync(1);
    }
    await expect(answer).resolves.toEqual({ ok: false, reason });
    expect(socket.readyState).toBe(3);
  });

  it('a socket that cannot be made is unreachable before the call returns', async () => {
    net.failCreate = true;
    await expect(peekDaemon(URL, net.deps)).resolves.toEqual({ ok: false, reason: 'unreachable' });
  });
});

describe('updateDaemonOverPeek', () => {
  const phase = (p: string, extra: Record<string, unknown> = {}) => ({
    type: 'event',
    event: 'daemon.update',
    phase: p,
    ...extra,
  });

  it('runs to "restarting" and the close is the success', async () => {
    const seen: DaemonUpdateEvent[] = [];
    const result = updateDaemonOverPeek(URL, net.deps, (e) => seen.push(e));
    const socket = net.last();
    greet(socket);
    expect(socket.lastFrame()).toEqual({ id: 2, type: 'daemon.update', confirm: true });
    socket.deliver({ id: 2, type: 'ok', result: {} });
    socket.deliver(phase('downloading', { downloaded: 1, total: 2 }));
    socket.deliver(phase('warming up'));
    socket.deliver(phase('restarting'));
    socket.drop();
    await expect(result).resolves.toEqual({ ok: true });
    expect(seen.map((e) => e.phase)).toEqual(['downloading', 'restarting']);
  });

  it('protocol 1 is "unsupported" and nothing is sent after the hello', async () => {
    const result = updateDaemonOverPeek(URL, net.deps, () => {}, 'daemon.restart');
    const socket = net.last();
    greet(socket, { ...HELLO_RESULT, protocol: 1 });
    await expect(result).resolves.toEqual({ ok: false, reason: 'unsupported' });
    expect(socket.frames().map((f) => f.type)).toEqual(['hello']);
  });

  it('50 s phases for 10 minutes never time out; 60 s of silence after them does', async () => {
    const result = updateDaemonOverPeek(URL, net.deps, () => {});
    const socket = net.last();
    greet(socket);
    socket.deliver({ id: 2, type: 'ok', result: {} });
    let settled = false;
    void result.then(() => (settled = true));
    for (let t = 0; t < 600_000; t += 50_000) {
      await vi.advanceTimersByTimeAsync(50_000);
      socket.deliver(phase('downloading', { downloaded: t, total: 600_000 }));
    }
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(59_999);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await expect(result).resolves.toEqual({ ok: false, reason: 'timeout' });
    expect(socket.readyState).toBe(3);
  });

  it.each([
    [
      'a refusal with its message',
      [{ id: 2, error: { code: 'forbidden', message: 'not allowed' } }],
      false,
      { ok: false, reason: 'refused', message: 'not allowed' },
    ],
    [
      'a failed phase with its message',
      [{ id: 2, type: 'ok' }, phase('failed', { message: 'no space' })],
      false,
      { ok: false, reason: 'failed', message: 'no space' },
    ],
    [
      'a close after acceptance without "restarting"',
      [{ id: 2, type: 'ok' }],
      true,
      { ok: false, reason: 'closed' },
    ],
    [
      'a close before acceptance',
      [{ id: 7, type: 'ok' }],
      true,
      { ok: false, reason: 'unreachable' },
    ],
  ])('%s', async (_name, frames, close, want) => {
    const result = updateDaemonOverPeek(URL, net.deps, () => {});
    const socket = net.last();
    greet(socket);
    for (const f of frames) socket.deliver(f);
    if (close) socket.close();
    await expect(result).resolves.toEqual(want);
  });

  it('the acknowledgement shares the hello budget of 3 s', async () => {
    const result = updateDaemonOverPeek(URL, net.deps, () => {});
    await vi.advanceTimersByTimeAsync(1_000);
    greet();
    await vi.advanceTimersByTimeAsync(2_000);
    await expect(result).resolves.toEqual({ ok: false, reason: 'timeout' });
  });
});

describe('withPeekConnection', () => {
  it('runs a sequence numbered from 2, one at a time, and closes when the run settles', async () => {
    let request: PeekRequester | null = null;
    let release: () => void = () => {};
    const events: unknown[] = [];
    const done = withPeekConnection(
      URL,
      async (req, hello) => {
        request = req;
        const first = req('machine.info');
        await expect(req('ping')).rejects.toThrow(ONE_AT_A_TIME);
        const info = await first;
        await new Promise<void>((resolve) => (release = resolve));
        const second = await req('devices.revoke', { serial: 'S1', id: 99, type: 'x' });
        return [hello.machineId, info, second];
      },
      net.deps,
      undefined,
      { onEvent: (e) => events.push(e) },
    );
    const socket = net.last();
    greet(socket);
    await vi.advanceTimersByTimeAsync(0);
    expect(socket.lastFrame()).toEqual({ id: 2, type: 'machine.info' });
    socket.deliver({ type: 'event', event: 'plugins.changed' });
    socket.deliver({ id: 9, type: 'ok', result: 'stray' });
    socket.deliver({ id: 2, type: 'ok', result: { name: 'box' } });
    await vi.advanceTimersByTimeAsync(0);
    release();
    await vi.advanceTimersByTimeAsync(0);
    expect(socket.lastFrame()).toEqual({ id: 3, type: 'devices.revoke', serial: 'S1' });
    socket.deliver({ id: 3, type: 'ok', result: true });
    await expect(done).resolves.toEqual([HELLO_RESULT.machine_id, { name: 'box' }, true]);
    expect(events).toEqual([{ type: 'event', event: 'plugins.changed' }]);
    expect(socket.readyState).toBe(3);
    await expect(request!('ping')).rejects.toThrow(PEEK_CLOSED);
  });

  it('a refusal rejects with the daemon error, which the run may catch', async () => {
    const done = withPeekConnection(URL, async (req) => req('devices.revoke'), net.deps);
    greet();
    await vi.advanceTimersByTimeAsync(0);
    net.last().deliver({ id: 2, error: { code: 'forbidden', message: 'no', data: { x: 1 } } });
    const error = await done.catch((e: unknown) => e);
    expect(error).toBeInstanceOf(ControlError);
    expect(error).toMatchObject({ code: 'forbidden', message: 'no', data: { x: 1 } });
    const defaults = requestOverPeek(URL, 'ping', {}, net.deps);
    greet();
    await vi.advanceTimersByTimeAsync(0);
    net.last().deliver({ id: 2, error: {} });
    await expect(defaults).rejects.toMatchObject({ code: 'internal', message: 'request failed' });
  });

  it('a lost connection rejects the request in flight, and every later one, with the reason', async () => {
    let later: Promise<unknown> | null = null;
    const done = withPeekConnection(
      URL,
      async (req) => {
        try {
          await req('machine.info');
        } finally {
          later = req('ping').catch((e: unknown) => e);
        }
      },
      net.deps,
    ).catch((e: unknown) => e);
    greet();
    await vi.advanceTimersByTimeAsync(3_000);
    expect(await done).toMatchObject({ message: 'timeout' });
    expect(await later!).toMatchObject({ message: 'timeout' });
  });

  it('an abort before opening, during the hello, and mid-run fails with "aborted" and closes', async () => {
    await expect(
      withPeekConnection(URL, async () => 1, net.deps, AbortSignal.abort()),
    ).rejects.toThrow('aborted');
    expect(net.sockets).toHaveLength(0);

    const early = new AbortController();
    const run = vi.fn(async () => 1);
    const first = withPeekConnection(URL, run, net.deps, early.signal);
    early.abort();
    await expect(first).rejects.toThrow('aborted');
    expect(net.last().readyState).toBe(3);
    expect(run).not.toHaveBeenCalled();

    const mid = new AbortController();
    const second = withPeekConnection(URL, (req) => req('machine.info'), net.deps, mid.signal);
    greet();
    await vi.advanceTimersByTimeAsync(0);
    mid.abort();
    await expect(second).rejects.toThrow('aborted');
    expect(net.last().readyState).toBe(3);
  });

  it.each([
    ['a socket that cannot be made', () => (net.failCreate = true), () => {}],
    ['a run that settles', () => {}, () => greet()],
    ['a lost connection', () => {}, () => net.last().drop()],
  ])('%s leaves nothing attached to the abort signal', async (_name, before, after) => {
    const controller = new AbortController();
    const attached = new Set<unknown>();
    vi.spyOn(controller.signal, 'addEventListener').mockImplementation((type, listener) => {
      if (type === 'abort') attached.add(listener);
    });
    vi.spyOn(controller.signal, 'removeEventListener').mockImplementation((type, listener) => {
      if (type === 'abort') attached.delete(listener);
    });
    before();
    const done = withPeekConnection(URL, async () => 1, net.deps, controller.signal).catch(
      (e: unknown) => e,
    );
    after();
    await done;
    expect(attached.size).toBe(0);
  });

  it('a held connection idles as long as asked before its first request', async () => {
    let request: PeekRequester | null = null;
    const held = withPeekConnection(
      URL,
      (req) => {
        request = req;
        return new Promise(() => {});
      },
      net.deps,
      undefined,
      { idleMs: HELD_IDLE_MS },
    );
    greet();
    await vi.advanceTimersByTimeAsync(3_600_000);
    const answer = request!('ping');
    net.last().deliver({ id: 2, type: 'ok', result: 'pong' });
    await expect(answer).resolves.toBe('pong');
    void held;
  });
});
