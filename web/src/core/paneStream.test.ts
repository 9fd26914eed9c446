// @vitest-environment node
import { MAX_SEQ, encodeInput, encodeServerFrame, type ServerFrameKind } from './paneFrames';
import { MAX_PANE_TEXT_FRAME_CHARS, PaneFrameReader } from './paneStream';

const URL_BASE = 'ws://127.0.0.1:9700/ws/panes/p1';
const frame = (kind: ServerFrameKind, seq: bigint, text = '') =>
  encodeServerFrame({ kind, seq, payload: encodeInput(text) }).buffer;
const decode = (b: Uint8Array) => new TextDecoder().decode(b);

function recorder() {
  const calls: unknown[][] = [];
  const reader = new PaneFrameReader({
    onSnapshot: (p, seq) => calls.push(['snapshot', decode(p), seq]),
    onHistory: (p) => calls.push(['history', decode(p)]),
    onOutput: (p, seq) => calls.push(['output', decode(p), seq]),
    onExit: (code) => calls.push(['exit', code]),
    onPong: (t) => calls.push(['pong', t]),
  });
  return { reader, calls };
}

describe('PaneFrameReader', () => {
  it('reports snapshot and output and advances to their sequence', () => {
    const { reader, calls } = recorder();
    reader.opened();
    reader.receive(frame('snapshot', 40n, 'screen'));
    reader.receive(frame('output', 41n, 'x'));
    expect(calls).toEqual([
      ['snapshot', 'screen', 40n],
      ['output', 'x', 41n],
    ]);
    expect(reader.lastSeq).toBe(41n);
    expect(reader.attemptUrl(URL_BASE)).toBe(`${URL_BASE}?since=41`);
  });

  it('dials without "since" until a frame was applied', () => {
    const { reader } = recorder();
    expect(reader.lastSeq).toBe(0n);
    expect(reader.attemptUrl(URL_BASE)).toBe(URL_BASE);
    reader.receive(frame('history', 7n, 'old'));
    expect(reader.attemptUrl(URL_BASE)).toBe(URL_BASE);
  });

  it('drops malformed frames and skips unknown kinds without advancing', () => {
    const { reader, calls } = recorder();
    reader.receive(frame('output', 5n, 'a'));
    reader.receive(new Uint8Array([2, 0, 0, 0, 0, 0, 0, 9]).buffer);
    reader.receive(new Uint8Array([4, 0, 0, 0, 0, 0, 0, 0, 99, 1]).buffer);
    reader.receive('{"type":');
    reader.receive(new Blob(['x']));
    reader.receive(frame('output', 6n, 'b'));
    expect(calls).toEqual([
      ['output', 'a', 5n],
      ['output', 'b', 6n],
    ]);
    expect(reader.lastSeq).toBe(6n);
  });

  it('draws one history per stream, and only ahead of the first live frame', () => {
    const { reader, calls } = recorder();
    reader.opened();
    reader.receive(frame('snapshot', 1n, 's'));
    reader.receive(frame('history', 0n, 'late')); // after the snapshot: not drawn
    reader.opened();
    reader.receive(frame('history', 0n, 'first'));
    reader.opened();
    reader.receive(frame('history', 0n, 'again')); // a later connection: not drawn either
    expect(calls).toEqual([
      ['snapshot', 's', 1n],
      ['history', 'first'],
    ]);
    expect(reader.lastSeq).toBe(1n);
  });

  it('reports exit codes, with an unknown outcome as null', () => {
    const { reader, calls } = recorder();
    reader.receive('{"type":"exit","code":2}');
    reader.receive('{"type":"exit"}');
    expect(calls).toEqual([
      ['exit', 2],
      ['exit', null],
    ]);
  });

  it('drops a text frame longer than its bound unread', () => {
    const { reader, calls } = recorder();
    const exit = '{"type":"exit","code":3}';
    reader.receive(exit + ' '.repeat(MAX_PANE_TEXT_FRAME_CHARS - exit.length + 1));
    reader.receive(exit + ' '.repeat(MAX_PANE_TEXT_FRAME_CHARS - exit.length));
    expect(calls).toEqual([['exit', 3]]);
  });

  it('reports latency pongs and keeps check pongs to itself', () => {
    const { reader, calls } = recorder();
    reader.receive('{"type":"pong","t":-1}');
    reader.receive('{"type":"pong","t":"5"}');
    reader.receive('{"type":"pong","t":1700000000000}');
    expect(calls).toEqual([['pong', 1700000000000]]);
  });
});

// A daemon that keeps the pane's output log and serves a connection the way
// the stream contract says: a snapshot for a fresh connect (or a "since" it
// has evicted), else exactly the frames after "since".
class FakePaneDaemon {
  private seq: bigint;
  private readonly log: { seq: bigint; text: string }[] = [];
  private screen = '';

  constructor(
    startSeq: bigint,
    private readonly keep = Infinity,
  ) {
    this.seq = startSeq;
  }

  write(text: string): void {
    this.seq += 1n;
    this.screen += text;
    this.log.push({ seq: this.seq, text });
    while (this.log.length > this.keep) this.log.shift();
  }

  get everything(): string {
    return this.screen;
  }

  serve(url: string): ArrayBuffer[] {
    const query = new URL(url.replace(/^ws:/, 'http:')).searchParams.get('since');
    if (query !== null) {
      const since = BigInt(query);
      const oldest = this.log[0]?.seq ?? this.seq + 1n;
      if (since >= oldest - 1n) {
        return this.log.filter((f) => f.seq > since).map((f) => frame('output', f.seq, f.text));
      }
    }
    return [frame('snapshot', this.seq, this.screen)];
  }
}

function client() {
  let drawn = '';
  const reader = new PaneFrameReader({
    onSnapshot: (p) => (drawn = decode(p)),
    onOutput: (p) => (drawn += decode(p)),
  });
  return { reader, drawn: () => drawn };
}

describe('"since" across a dropped connection', () => {
  // Near 2^64 neighbouring sequence numbers share one double; only exact
  // bookkeeping asks for the right "since".
  it.each([
    ['small sequence numbers', 0n, Infinity],
    ['sequence numbers near 2^64', MAX_SEQ - 20n, Infinity],
    ['a "since" the daemon has evicted', 100n, 2],
  ])('loses and repeats no byte with %s', (_label, start, keep) => {
    const daemon = new FakePaneDaemon(start, keep);
    const { reader, drawn } = client();
    daemon.write('boot$ ');

    // First connection: snapshot, then two of four outputs arrive before the drop.
    reader.opened();
    for (const f of daemon.serve(reader.attemptUrl(URL_BASE))) reader.receive(f);
    ['ls\r\n', 'a b\r\n'].forEach((t) => daemon.write(t));
    for (const f of daemon.serve(`${URL_BASE}?since=${start + 1n}`)) reader.receive(f);
    daemon.write('c d\r\n');
    daemon.write('$ ');
    // The socket drops here: the last two frames never reached the client.
    const seenBeforeDrop = reader.lastSeq;
    expect(seenBeforeDrop).toBe(start + 3n);

    // More output while disconnected, then the redial.
    daemon.write('echo hi\r\nhi\r\n');
    const url = reader.attemptUrl(URL_BASE);
    expect(url).toBe(`${URL_BASE}?since=${seenBeforeDrop}`);
    reader.opened();
    for (const f of daemon.serve(url)) reader.receive(f);

    expect(drawn()).toBe(daemon.everything);
    expect(reader.lastSeq).toBe(start + 6n);
  });
});
