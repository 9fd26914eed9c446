// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeNet, type FakeNet, type FakeSocket } from '../core/testkit';
import {
  ACTIVE_CHANGED_TEXT,
  MachineNotReached,
  MachinePeeks,
  READ_REQUEST_MS,
  SLOW_REQUEST_MS,
  type AccessInput,
  type HeldRequester,
} from './access';
import type { Machine } from './records';
import { routedRequester, routeOf } from './routedRequester';

const B_ID = `m_${'b'.repeat(32)}`;
const C_ID = `m_${'c'.repeat(32)}`;
const machine = (id: string, name: string): Machine => ({
  id,
  name,
  host: '10.0.0.2',
  port: 7000,
  caFingerprint: 'ab',
});

let net: FakeNet;
let input: AccessInput;
let placed: string[];
let peeks: MachinePeeks;

beforeEach(() => {
  vi.useFakeTimers();
  net = fakeNet();
  placed = [];
  input = {
    machines: [machine('A', 'desk'), machine('B', 'build box'), machine('C', '')],
    activeId: 'A',
    ids: { A: `m_${'a'.repeat(32)}`, B: B_ID },
    liveRequest: async (type) => ({ answeredLive: type }),
    place: async (m) => {
      placed.push(m.id);
      return { url: `ws://127.0.0.1:9/${m.id}` };
    },
    sockets: net.deps,
    pool: null,
  };
  peeks = new MachinePeeks(() => input);
});
afterEach(() => vi.useRealTimers());

const flush = () => vi.advanceTimersByTimeAsync(0);

/** The daemon side of the newest socket: opens it and answers its hello. */
async function greet(
  result: Record<string, unknown> = { daemon: 'tarvod', protocol: 2, machine_id: B_ID },
) {
  await flush();
  const socket = net.last();
  socket.open();
  socket.deliver({ id: 1, type: 'ok', result });
  await flush();
  return socket;
}

/** The daemon answers the newest request on the socket. */
async function answer(socket: FakeSocket, result: unknown) {
  const frame = socket.lastFrame();
  socket.deliver({ id: frame.id, type: 'ok', result });
  await flush();
}

const requestsOn = (socket: FakeSocket) => socket.frames().filter((f) => f.type !== 'hello');

describe('one-off asks', () => {
  it.each([
    ['an unlisted machine', 'Z', 'offline', 'this machine is no longer listed'],
    ['a machine whose id was never learned', 'C', 'unconfirmed', 'C has not been confirmed yet'],
  ])('%s is refused without a peek', async (_name, id, reason, message) => {
    const asked = peeks.ask(id, 'fs.list');
    await expect(asked).rejects.toThrow(message);
    await expect(asked).rejects.toMatchObject({ reason });
    expect(placed).toEqual([]);
  });

  it('asks the active machine over its live connection, and refuses it while that is down', async () => {
    await expect(peeks.ask('A', 'fs.list')).resolves.toEqual({ answeredLive: 'fs.list' });
    input = { ...input, liveRequest: null };
    await expect(peeks.ask('A', 'fs.list')).rejects.toThrow(
      'there is no connection to this machine',
    );
  });

  it('rejects "aborted" before asking the shell for a peek port', async () => {
    const controller = new AbortController();
    controller.abort();
    await expect(peeks.ask('B', 'fs.list', {}, controller.signal)).rejects.toThrow('aborted');
    expect(placed).toEqual([]);
  });

  it.each([
    [
      'no machine id',
      { daemon: 'tarvod', protocol: 2 },
      'unsupported',
      'build box runs an older Tarvo',
    ],
    [
      'another machine',
      { daemon: 'tarvod', protocol: 2, machine_id: C_ID },
      'unconfirmed',
      'build box answered as another machine',
    ],
  ])('a hello naming %s sends nothing', async (_name, hello, reason, message) => {
    const asked = peeks.ask('B', 'fs.list').catch((error: unknown) => error);
    const socket = await greet(hello);
    const error = await asked;
    expect(error).toBeInstanceOf(MachineNotReached);
    expect(error).toMatchObject({ reason, message });
    expect(requestsOn(socket)).toEqual([]);
  });

  it('sends one request over a verified peek and closes it', async () => {
    const asked = peeks.ask('B', 'fs.list', { all: true });
    const socket = await greet();
    expect(requestsOn(socket)).toMatchObject([{ type: 'fs.list', all: true }]);
    await answer(socket, { workspaces: [] });
    await expect(asked).resolves.toEqual({ workspaces: [] });
    expect(socket.readyState).toBe(3);
  });
});

describe('held requesters', () => {
  it('two holders of one machine share a connection that closes after both release', async () => {
    const first = peeks.requestFor('B');
    const second = peeks.requestFor('B');
    const one = first.request('fs.list');
    const socket = await greet();
    await answer(socket, 1);
    await expect(one).resolves.toBe(1);
    const two = second.request('workspace.inspect');
    await flush();
    await answer(socket, 2);
    await expect(two).resolves.toBe(2);
    expect(net.sockets).toHaveLength(1);
    first.release();
    first.release();
    expect(socket.readyState).toBe(1);
    second.release();
    await flush();
    expect(socket.readyState).toBe(3);
    await expect(first.request('fs.list')).rejects.toThrow('this connection was released');
  });

  it('sends one request at a time, in calling order', async () => {
    const held = peeks.requestFor('B');
    const first = held.request('fs.list');
    const second = held.request('workspace.inspect');
    const socket = await greet();
    expect(requestsOn(socket).map((f) => f.type)).toEqual(['fs.list']);
    await answer(socket, 'one');
    expect(requestsOn(socket).map((f) => f.type)).toEqual(['fs.list', 'workspace.inspect']);
    await answer(socket, 'two');
    await expect(Promise.all([first, second])).resolves.toEqual(['one', 'two']);
  });

  it.each([
    ['a retryable read whose socket dropped', { retry: true }, 'drop', 2],
    ['a save, never retried', {}, 'drop', 1],
    ['a read that timed out', { retry: true, timeoutMs: 100 }, 'timeout', 1],
  ])('%s is sent %#', async (_name, options, failure, sends) => {
    const held = peeks.requestFor('B');
    const sent = held.request('keepass.entries.list', {}, options);
    const socket = await greet();
    if (failure === 'drop') socket.drop();
    else await vi.advanceTimersByTimeAsync(100);
    await flush();
    if (sends === 2) {
      const fresh = await greet();
      expect(fresh).not.toBe(socket);
      await answer(fresh, 'read again');
      await expect(sent).resolves.toBe('read again');
    } else {
      await expect(sent).rejects.toThrow(failure === 'drop' ? 'unreachable' : 'timeout');
      expect(net.sockets).toHaveLength(1);
    }
  });

  it('a refusal keeps the connection and is never retried', async () => {
    const held = peeks.requestFor('B');
    const sent = held.request('keepass.entries.list', {}, { retry: true });
    const socket = await greet();
    socket.deliver({
      id: socket.lastFrame().id,
      error: { code: 'forbidden', message: 'no scope' },
    });
    await expect(sent).rejects.toThrow('no scope');
    expect(socket.readyState).toBe(1);
    expect(net.sockets).toHaveLength(1);
  });

  it('a holder of the former active machine refuses once another machine is active', async () => {
    const held = peeks.requestFor('A');
    expect(held.live).toBe(true);
    await expect(held.request('fs.list')).resolves.toEqual({ answeredLive: 'fs.list' });
    input = { ...input, activeId: 'B' };
    await expect(held.request('fs.list')).rejects.toThrow(ACTIVE_CHANGED_TEXT);
  });

  it.each([
    ['whose id is no longer trusted', { A: 'x' }, 'build box has not been confirmed yet'],
    ['trusted under a new id', { B: C_ID }, 'build box has not been confirmed yet'],
  ])(
    'a re-paired machine %s drops the connection and rejects unconfirmed',
    async (_n, ids, message) => {
      const held = peeks.requestFor('B');
      const first = held.request('fs.list');
      const socket = await greet();
      await answer(socket, 1);
      await first;
      input = { ...input, ids };
      await expect(held.request('fs.list')).rejects.toMatchObject({
        reason: 'unconfirmed',
        message,
      });
      await flush();
      expect(socket.readyState).toBe(3);
      expect(net.sockets).toHaveLength(1);
    },
  );

  it('a connection that closes on its own tells one bare change; one failing its hello tells nothing', async () => {
    const held: HeldRequester = peeks.requestFor('B');
    const events: unknown[] = [];
    held.onEvent((event) => events.push(event));
    const first = held.request('fs.list');
    const socket = await greet();
    socket.deliver({ type: 'event', event: 'plugins.changed', plugin: 'keepass', extra: 1 });
    await answer(socket, 1);
    await first;
    socket.close();
    await flush();
    expect(events).toEqual([
      { type: 'event', event: 'plugins.changed', plugin: 'keepass' },
      { type: 'event', event: 'plugins.changed' },
    ]);
    const again = held.request('fs.list').catch((error: unknown) => error);
    await greet({ daemon: 'tarvod', protocol: 2 });
    expect(await again).toMatchObject({ reason: 'unsupported' });
    expect(events).toHaveLength(2);
  });
});

describe('routed requests', () => {
  it.each([
    ['plugins.action', SLOW_REQUEST_MS, undefined],
    ['keepass.entries.save', SLOW_REQUEST_MS, undefined],
    ['keepass.groups.delete', SLOW_REQUEST_MS, undefined],
    ['keepass.entries.list', READ_REQUEST_MS, true],
    ['keepass.entries.get', READ_REQUEST_MS, true],
    ['keepass.database.info', undefined, true],
    ['keepass.entries.reveal', undefined, undefined],
  ])('%s goes with budget %s and retry %s', (type, timeoutMs, retry) => {
    expect(routeOf(type)).toEqual({
      ...(timeoutMs === undefined ? {} : { timeoutMs }),
      ...(retry === undefined ? {} : { retry }),
    });
  });

  it('a save whose socket dropped under it is not sent again', async () => {
    const request = routedRequester(peeks.requestFor('B'));
    const saved = request('keepass.entries.save', { entry: 'x' });
    const socket = await greet();
    socket.drop();
    await expect(saved).rejects.toThrow('unreachable');
    expect(net.sockets).toHaveLength(1);
  });
});
