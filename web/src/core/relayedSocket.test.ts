import { describe, expect, it, vi } from 'vitest';
import type { SocketLike, SocketMessage } from './reconnectingSocket';
import { RelayedSocket, relayedSocketFactory } from './relayedSocket';
import { frameNumber, inProcess, outputFrame, type ServerSocket } from './relayTestkit';
import { announceReady, type RelayReady } from './socketRelay';
import { deferred, fakeNet } from './testkit';

/** A page socket that records what it dispatches. */
function recorded(socket: SocketLike) {
  const events: string[] = [];
  const frames: unknown[] = [];
  socket.binaryType = 'arraybuffer';
  socket.onopen = () => events.push('open');
  socket.onmessage = (event: SocketMessage) => frames.push(event.data);
  socket.onerror = () => events.push('error');
  socket.onclose = () => events.push('close');
  return { socket, events, frames };
}

/** One page socket on an in-process worker, once the worker dialled it. */
async function dialled() {
  const net = inProcess();
  const page = recorded(net.factory('ws://d/ws/panes/p1'));
  await vi.waitFor(() => expect(net.servers).toHaveLength(1));
  return { net, page, server: net.server() };
}

/** The same, once the daemon took the socket and the page heard the open. */
async function opened() {
  const dial = await dialled();
  dial.server.open();
  await vi.waitFor(() => expect(dial.page.events).toEqual(['open']));
  return dial;
}

describe('a socket relayed through the worker', () => {
  it('hands every frame over once, in order, in batches of whatever arrived meanwhile', async () => {
    const { net, page, server } = await opened();
    expect(server.binaryType).toBe('arraybuffer');
    expect(page.socket.readyState).toBe(1);

    // Bursts with a text frame among the binary ones, some while a batch is in flight.
    const expected: unknown[] = [];
    let n = 0;
    for (const burst of [1, 40, 3, 200, 1, 17]) {
      for (let i = 0; i < burst; i++) {
        if (n % 50 === 7) {
          server.deliver(`{"type":"pong","t":${n}}`);
          expected.push(`{"type":"pong","t":${n}}`);
        }
        server.deliver(outputFrame(n));
        expected.push(n);
        n += 1;
      }
      await Promise.resolve();
    }
    await vi.waitFor(() => expect(page.frames).toHaveLength(expected.length));
    expect(page.frames.map((f) => (typeof f === 'string' ? f : frameNumber(f)))).toEqual(expected);
    // The first frame of a burst goes at once; what follows waits for the page to take it.
    expect(net.batches.length).toBeLessThan(expected.length / 4);
    expect(net.batches.reduce((a, b) => a + b, 0)).toBe(expected.length);
  });

  it('sends once open, and refuses a send before the open as a WebSocket does', async () => {
    const { page, server } = await dialled();
    expect(() => page.socket.send('early')).toThrow();
    server.open();
    await vi.waitFor(() => expect(page.events).toEqual(['open']));
    page.socket.send(new Uint8Array([1, 2, 3]));
    page.socket.send('text');
    await vi.waitFor(() => expect(server.sent).toHaveLength(2));
    expect(new Uint8Array(server.sent[0] as Uint8Array)).toEqual(new Uint8Array([1, 2, 3]));
    expect(server.sent[1]).toBe('text');
  });

  it.each([
    ['the page closes it', (_s: ServerSocket, page: SocketLike) => page.close()],
    ['the daemon closes it', (s: ServerSocket) => s.closed()],
    [
      'both close it at once',
      (s: ServerSocket, page: SocketLike) => {
        s.closed();
        page.close();
        page.close();
      },
    ],
  ])('reports one close when %s', async (_, closeIt) => {
    const { page, server } = await opened();
    closeIt(server, page.socket);
    await vi.waitFor(() => expect(page.events).toEqual(['open', 'close']));
    expect(page.socket.readyState).toBe(3);
    expect(server.readyState).toBe(3);
    await new Promise((r) => setTimeout(r, 20));
    expect(page.events).toEqual(['open', 'close']);
  });

  it('delivers what arrived before the daemon closed, then the close', async () => {
    const { page, server } = await opened();
    for (let i = 0; i < 30; i++) server.deliver(outputFrame(i));
    server.closed();
    await vi.waitFor(() => expect(page.events).toEqual(['open', 'close']));
    expect(page.frames.map(frameNumber)).toEqual([...Array(30).keys()]);
  });

  it('dispatches nothing once the page closed it', async () => {
    const { page, server } = await opened();
    server.deliver(outputFrame(0));
    await vi.waitFor(() => expect(page.frames).toHaveLength(1));
    for (let i = 1; i < 10; i++) server.deliver(outputFrame(i));
    page.socket.close();
    await vi.waitFor(() => expect(page.events).toEqual(['open', 'close']));
    expect(page.frames.map(frameNumber)).toEqual([0]);
  });

  it('goes on to later frames when a handler throws, and passes the throw on', async () => {
    const socket = (await opened()).page.socket as RelayedSocket;
    const seen: number[] = [];
    const receive = (socket as unknown as { receive(e: unknown): void }).receive.bind(socket);
    socket.onmessage = (event) => {
      const n = frameNumber(event.data);
      seen.push(n);
      if (n === 1) throw new Error('handler failed');
    };
    expect(() =>
      receive({ ev: 'frames', frames: [outputFrame(0), outputFrame(1), outputFrame(2)] }),
    ).toThrow('handler failed');
    expect(seen).toEqual([0, 1, 2]);
  });
});

describe('the relayed socket factory', () => {
  it.each([
    ['there is no worker', { startWorker: () => null }],
    [
      'the worker cannot start',
      {
        startWorker: () => {
          throw new Error('refused by the policy');
        },
      },
    ],
  ])('opens plain WebSockets when %s', (_, override) => {
    const plain = fakeNet();
    const factory = relayedSocketFactory({
      createChannel: () => {
        throw new Error('no channel wanted');
      },
      openPlain: (url) => plain.deps.createSocket(url),
      ...override,
    });
    factory('ws://d/ws/panes/p1');
    factory('ws://d/ws/panes/p2');
    expect(plain.sockets.map((s) => s.url)).toEqual(['ws://d/ws/panes/p1', 'ws://d/ws/panes/p2']);
  });

  it('moves the sockets waiting on a worker that fails to load to plain WebSockets', () => {
    const net = inProcess({ ready: false });
    const waiting = recorded(net.factory('ws://d/ws/panes/p1'));
    const closing = recorded(net.factory('ws://d/ws/panes/p2'));
    closing.socket.close();
    net.worker().onerror?.({});
    // The one still wanted dials plain, with the handlers and the binary type it was given.
    expect(net.plain.sockets.map((s) => s.url)).toEqual(['ws://d/ws/panes/p1']);
    expect(net.plain.last().binaryType).toBe('arraybuffer');
    net.plain.last().open();
    expect(waiting.events).toEqual(['open']);
    expect(waiting.socket.readyState).toBe(1);
    waiting.socket.send('x');
    expect(net.plain.last().sent).toEqual(['x']);
    // The one the page had closed only reports its close.
    expect(closing.events).toEqual(['close']);
    // Later sockets open plain at once.
    net.factory('ws://d/ws/panes/p3');
    expect(net.plain.sockets.map((s) => s.url)).toEqual([
      'ws://d/ws/panes/p1',
      'ws://d/ws/panes/p3',
    ]);
  });
});

describe('a socket worker that ends after it ran', () => {
  /** Three sockets on a running worker: one open, one still dialling, one the page is closing. */
  async function three(options: { locks?: boolean } = {}) {
    const net = inProcess(options);
    const open = recorded(net.factory('ws://d/ws/panes/p1'));
    const dialling = recorded(net.factory('ws://d/ws/panes/p2'));
    const closing = recorded(net.factory('ws://d/ws/panes/p3'));
    await vi.waitFor(() => expect(net.servers).toHaveLength(3));
    net.server(0).open();
    net.server(2).open();
    await vi.waitFor(() => expect([open.events, closing.events]).toEqual([['open'], ['open']]));
    return { net, open, dialling, closing };
  }

  it.each([
    ['its lock comes free', (net: ReturnType<typeof inProcess>) => net.die(), {}],
    [
      'it reports an error, in an engine without locks',
      (net: ReturnType<typeof inProcess>) => net.worker().onerror?.({}),
      { locks: false },
    ],
  ])('drops its sockets when %s, and later sockets dial plain', async (_, end, options) => {
    const { net, open, dialling, closing } = await three(options);
    closing.socket.close();
    end(net);
    await vi.waitFor(() => expect(open.events).toEqual(['open', 'error', 'close']));
    expect(dialling.events).toEqual(['error', 'close']);
    // The page had asked for this one's close: only the close is left to report.
    expect(closing.events).toEqual(['open', 'close']);
    for (const s of [open, dialling, closing]) expect(s.socket.readyState).toBe(3);
    // Ended for good: a worker that only reported an error holds no connection on.
    expect(net.terminated()).toBe(1);
    expect(net.servers.map((s) => s.readyState)).toEqual([3, 3, 3]);
    const redial = recorded(net.factory('ws://d/ws/panes/p1?since=4'));
    expect(net.plain.sockets.map((s) => s.url)).toEqual(['ws://d/ws/panes/p1?since=4']);
    net.plain.last().open();
    expect(redial.events).toEqual(['open']);
    expect(net.servers).toHaveLength(3);
    // Each socket heard its end once, whatever else comes.
    net.worker().onerror?.({});
    await new Promise((r) => setTimeout(r, 20));
    expect(open.events).toEqual(['open', 'error', 'close']);
  });

  it('leaves the sockets that closed before it ended alone', async () => {
    const { net, open, closing } = await three();
    net.server(0).closed();
    closing.socket.close();
    await vi.waitFor(() =>
      expect([open.events, closing.events]).toEqual([
        ['open', 'close'],
        ['open', 'close'],
      ]),
    );
    net.die();
    await new Promise((r) => setTimeout(r, 20));
    expect([open.events, closing.events]).toEqual([
      ['open', 'close'],
      ['open', 'close'],
    ]);
  });

  it('drops every socket even when one of their handlers throws, and passes the throw on', async () => {
    const { net, open, dialling } = await three();
    open.socket.onclose = () => {
      throw new Error('handler failed');
    };
    // The throw reaches the page's error reporting, as one from an event handler does.
    const passedOn = new Promise((resolve) => process.once('unhandledRejection', resolve));
    net.die();
    await vi.waitFor(() => expect(dialling.events).toEqual(['error', 'close']));
    expect(open.socket.readyState).toBe(3);
    expect(await passedOn).toEqual(new Error('handler failed'));
  });
});

describe("the worker's word that it runs", () => {
  it('comes once the worker holds its lock, and names it', async () => {
    const said: RelayReady[] = [];
    const granted = deferred<void>();
    announceReady(
      (m) => said.push(m),
      {
        request: (_name, callback) => granted.promise.then(callback),
      },
      'pane sockets 7',
    );
    await Promise.resolve();
    expect(said).toEqual([]);
    granted.resolve();
    await vi.waitFor(() => expect(said).toEqual([{ ready: true, alive: 'pane sockets 7' }]));
  });

  it.each([
    ['there are no locks', undefined],
    [
      'the lock is refused',
      { request: () => Promise.reject(new DOMException('insecure', 'SecurityError')) },
    ],
  ])('names no lock when %s', async (_, locks) => {
    const said: RelayReady[] = [];
    announceReady((m) => said.push(m), locks, 'pane sockets 7');
    await vi.waitFor(() => expect(said).toEqual([{ ready: true, alive: null }]));
  });
});
