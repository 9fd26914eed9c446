// @vitest-environment node
import { encodeInput, encodeServerFrame } from './paneFrames';
import {
  AgentStream,
  PaneStream,
  SeqStream,
  type StreamSocket,
  type StreamSocketHandlers,
} from './seqStream';

const URL_BASE = 'ws://127.0.0.1:9700/ws/panes/p1';

// A stand-in for the reconnecting socket: each dial creates a socket that the
// test opens, feeds and drops by hand.
class FakeSocket implements StreamSocket {
  readyState: 0 | 1 | null = null;
  readonly sent: (string | Uint8Array)[] = [];
  readonly dialled: string[] = [];
  readonly created: { binaryType: string }[] = [];
  wakes: boolean[] = [];

  constructor(readonly h: StreamSocketHandlers) {}

  connect(): void {
    if (this.readyState !== null) return;
    this.dial();
  }
  close(): void {
    this.readyState = null;
    this.h.onState('disconnected');
  }
  send(frame: string | Uint8Array): boolean {
    if (this.readyState !== 1) return false;
    this.sent.push(frame);
    return true;
  }
  wake(recycle: boolean): void {
    this.wakes.push(recycle);
    if (recycle && this.readyState !== null) {
      this.h.onClosed();
      this.dial();
    }
  }
  get isOpen() {
    return this.readyState === 1;
  }
  get isDialling() {
    return this.readyState === 0;
  }

  dial(): void {
    const socket = { binaryType: 'blob' };
    this.h.configure(socket);
    this.created.push(socket);
    this.dialled.push(this.h.url());
    this.readyState = 0;
  }
  open(): void {
    this.readyState = 1;
    this.h.onState('connected');
    this.h.onOpen();
  }
  drop(): void {
    this.readyState = null;
    this.h.onClosed();
    this.h.onState('reconnecting');
  }
}

function environment() {
  let socket: FakeSocket | null = null;
  const timers = new Map<number, () => void>();
  let next = 1;
  const hub = { reached: vi.fn(), leave: vi.fn() };
  const env = {
    streamUrl: URL_BASE,
    hub,
    openSocket: (h: StreamSocketHandlers) => (socket = new FakeSocket(h)),
    timers: {
      setTimer: (cb: () => void) => {
        timers.set(next, cb);
        return next++;
      },
      clearTimer: (handle: number) => void timers.delete(handle),
    },
  };
  const fire = () => {
    const pending = [...timers.values()];
    timers.clear();
    pending.forEach((cb) => cb());
  };
  return { env, hub, timers, fire, socket: () => socket as unknown as FakeSocket };
}

const output = (seq: bigint, text: string) =>
  encodeServerFrame({ kind: 'output', seq, payload: encodeInput(text) }).buffer;

describe('PaneStream', () => {
  it('dials with "since" after a drop, in arraybuffer mode, and reaches the hub on open', () => {
    const { env, hub, socket } = environment();
    const drawn: string[] = [];
    const stream = new PaneStream(env, {
      onOutput: (p) => drawn.push(new TextDecoder().decode(p)),
    });
    stream.connect();
    socket().open();
    socket().h.onMessage(output(41n, 'a'));
    socket().drop();
    socket().dial();
    expect(socket().dialled).toEqual([URL_BASE, `${URL_BASE}?since=41`]);
    expect(socket().created.map((s) => s.binaryType)).toEqual(['arraybuffer', 'arraybuffer']);
    expect(hub.reached).toHaveBeenCalledTimes(1);
    expect(drawn).toEqual(['a']);
    expect(stream.lastSeq).toBe(41n);
  });

  it('sends input raw and pings as text', () => {
    const { env, socket } = environment();
    const stream = new PaneStream(env, {});
    stream.connect();
    expect(stream.sendInput('ls')).toBe(false);
    socket().open();
    expect(stream.sendInput('ls')).toBe(true);
    stream.ping(5);
    expect(socket().sent).toEqual([encodeInput('ls'), '{"type":"ping","t":5}']);
  });

  it('leaves the hub before it closes the socket', () => {
    const { env, hub, socket } = environment();
    const stream = new PaneStream(env, {});
    stream.connect();
    stream.close();
    expect(hub.leave).toHaveBeenCalledTimes(1);
    expect(socket().readyState).toBeNull();
  });
});

describe('the wake check', () => {
  it('replaces an open socket that hears nothing within the deadline', () => {
    const { env, fire, socket } = environment();
    const stream = new SeqStream({ ...env, reader: new PaneStream(env, {}).frames });
    stream.connect();
    socket().open();
    stream.check(3000);
    expect(socket().sent).toEqual(['{"type":"ping","t":-1}']);
    stream.check(3000); // a check already waiting: nothing more
    expect(socket().sent).toHaveLength(1);
    fire();
    expect(socket().wakes).toEqual([true]);
  });

  it.each([
    ['the check pong', '{"type":"pong","t":-1}'],
    ['any other frame', '{"type":"exit","code":0}'],
  ])('keeps a socket that receives %s', (_label, frame) => {
    const { env, timers, socket } = environment();
    const stream = new PaneStream(env, {});
    stream.connect();
    socket().open();
    stream.check(3000);
    socket().h.onMessage(frame);
    expect(timers.size).toBe(0);
    expect(socket().wakes).toEqual([]);
  });

  it('arms nothing on a socket that is not open', () => {
    const { env, timers, socket } = environment();
    const stream = new PaneStream(env, {});
    stream.connect();
    socket().drop();
    stream.check(3000);
    expect([timers.size, socket().sent.length, socket().wakes]).toEqual([0, 0, []]);
  });

  it('replaces a dial from before the checking wake, and leaves a newer one alone', () => {
    const { env, socket } = environment();
    const stream = new PaneStream(env, {});
    stream.connect(); // dial 1, still dialling
    stream.wake(false, true);
    stream.check(3000);
    expect(socket().wakes).toEqual([false, true]); // dial 1 replaced by dial 2
    stream.check(3000);
    expect(socket().wakes).toEqual([false, true]); // dial 2 started after the wake
  });
});

describe('AgentStream', () => {
  it('greets on open and fails a pending history page when the connection drops', () => {
    const { env, socket } = environment();
    const pages: unknown[] = [];
    const states: string[] = [];
    const stream = new AgentStream(env, {
      onHistory: (p) => pages.push(p),
      onStateChange: (s) => states.push(s),
    });
    stream.connect();
    socket().open();
    expect(socket().sent).toEqual(['{"type":"hello","client_features":["question_secret"]}']);
    expect(stream.frames.requestHistory('k1')).toBe(true);
    socket().h.onMessage('{"type":"event","seq":9,"event":{"type":"usage","at":1}}');
    socket().drop();
    socket().dial();
    expect(pages).toEqual([
      {
        cursor: 'k1',
        error: { code: 'failed', message: 'Older history was disconnected. Try again.' },
      },
    ]);
    expect(states).toEqual(['connected', 'reconnecting']);
    expect(socket().dialled.at(-1)).toBe(`${URL_BASE}?since=9`);
    expect(stream.lastSeq).toBe(9);
  });
});
