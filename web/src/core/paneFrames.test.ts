// @vitest-environment node
import {
  HEADER_BYTES,
  MAX_SEQ,
  decodeServerFrame,
  encodeInput,
  encodeServerFrame,
  parsePaneTextFrame,
  pingFrame,
  streamAttemptUrl,
  type ServerFrame,
} from './paneFrames';

const bytes = (...values: number[]) => new Uint8Array(values);
// Typed arrays compared by content, whatever realm made them.
const plain = (frame: ServerFrame | null) =>
  frame && { kind: frame.kind, seq: frame.seq, payload: Array.from(frame.payload) };

describe('decodeServerFrame', () => {
  it.each([
    [
      'snapshot',
      bytes(1, 0, 0, 0, 0, 0, 0, 0, 5, 0x68, 0x69),
      { kind: 'snapshot', seq: 5n, payload: [0x68, 0x69] },
    ],
    [
      'output',
      bytes(2, 0, 0, 0, 0, 0, 0, 0, 7, 0x1b),
      { kind: 'output', seq: 7n, payload: [0x1b] },
    ],
    [
      'history',
      bytes(3, 0, 0, 0, 0, 0, 0, 0, 0, 0x41),
      { kind: 'history', seq: 0n, payload: [0x41] },
    ],
    [
      'a 9-byte output with an empty payload',
      bytes(2, 0, 0, 0, 0, 0, 0, 0, 9),
      { kind: 'output', seq: 9n, payload: [] },
    ],
    [
      'sequence bytes 00..01 00 as 256',
      bytes(2, 0, 0, 0, 0, 0, 0, 1, 0),
      { kind: 'output', seq: 256n, payload: [] },
    ],
    [
      '2^53 + 1 exactly',
      bytes(2, 0, 0x20, 0, 0, 0, 0, 0, 1),
      { kind: 'output', seq: 2n ** 53n + 1n, payload: [] },
    ],
    [
      '2^64 - 1 exactly',
      bytes(2, 255, 255, 255, 255, 255, 255, 255, 255, 0),
      { kind: 'output', seq: MAX_SEQ, payload: [0] },
    ],
  ])('reads %s', (_label, data, expected) => {
    const decoded = decodeServerFrame(data.buffer);
    expect(decoded.ok && plain(decoded.frame)).toEqual(expected);
  });

  it.each([0, 1, 8])('fails a frame of %i bytes with a FrameDecodeError', (length) => {
    const decoded = decodeServerFrame(new Uint8Array(length).fill(2));
    expect(decoded.ok).toBe(false);
    expect(!decoded.ok && decoded.error.name).toBe('FrameDecodeError');
  });

  it.each([0, 4, 255])('skips kind %i without failing', (kind) => {
    expect(decodeServerFrame(bytes(kind, 0, 0, 0, 0, 0, 0, 0, 1, 9))).toEqual({
      ok: true,
      frame: null,
    });
  });

  it('reads a byte view at an offset inside a larger buffer', () => {
    const buffer = bytes(0xee, 0xee, 2, 0, 0, 0, 0, 0, 0, 0, 3, 0x61, 0xee);
    const decoded = decodeServerFrame(buffer.subarray(2, 12));
    expect(decoded.ok && plain(decoded.frame)).toEqual({
      kind: 'output',
      seq: 3n,
      payload: [0x61],
    });
  });
});

describe('encodeServerFrame', () => {
  it.each<ServerFrame['kind']>(['snapshot', 'output', 'history'])(
    'round-trips a %s frame at every edge of the sequence range',
    (kind) => {
      for (const seq of [0n, 1n, 2n ** 53n, 2n ** 53n + 1n, 2n ** 63n, MAX_SEQ - 1n, MAX_SEQ]) {
        const payload = encodeInput('héllo');
        const wire = encodeServerFrame({ kind, seq, payload });
        expect(wire.byteLength).toBe(HEADER_BYTES + payload.byteLength);
        const decoded = decodeServerFrame(wire);
        expect(decoded.ok && plain(decoded.frame)).toEqual({
          kind,
          seq,
          payload: Array.from(payload),
        });
      }
    },
  );

  it.each([-1n, MAX_SEQ + 1n])('refuses sequence %s rather than wrapping it', (seq) => {
    expect(() => encodeServerFrame({ kind: 'output', seq, payload: bytes() })).toThrow(RangeError);
  });
});

describe('client frames', () => {
  it('sends input as the bytes typed, text as UTF-8, with no header', () => {
    expect(Array.from(encodeInput('a€'))).toEqual([0x61, 0xe2, 0x82, 0xac]);
    const raw = bytes(3, 0, 0x7f);
    expect(encodeInput(raw)).toBe(raw);
  });

  it('writes ping frames', () => {
    expect(pingFrame(1234)).toBe('{"type":"ping","t":1234}');
    expect(pingFrame(-1)).toBe('{"type":"ping","t":-1}');
  });
});

describe('parsePaneTextFrame', () => {
  it.each([
    ['{"type":"exit","code":3}', { type: 'exit', code: 3 }],
    ['{"type":"exit","code":0}', { type: 'exit', code: 0 }],
    ['{"type":"exit","code":-1073741510}', { type: 'exit', code: -1073741510 }],
    // No code, or one that is not a whole number, is an unknown outcome, never success.
    ['{"type":"exit"}', { type: 'exit', code: null }],
    ['{"type":"exit","code":"0"}', { type: 'exit', code: null }],
    ['{"type":"exit","code":1.5}', { type: 'exit', code: null }],
    ['{"type":"pong","t":99}', { type: 'pong', t: 99 }],
    ['{"type":"pong","t":-1}', { type: 'pong', t: -1 }],
    ['{"type":"pong"}', { type: 'pong', t: null }],
    ['{"type":"resize"}', null],
    ['not json', null],
    ['[1]', null],
    ['null', null],
  ])('%s reads as %j', (text, expected) => {
    expect(parsePaneTextFrame(text)).toEqual(expected);
  });
});

describe('streamAttemptUrl', () => {
  const base = 'ws://127.0.0.1:5555/s/abc/ws/panes/p%2F1';
  it.each([
    [null, base],
    [0n, `${base}?since=0`],
    [41n, `${base}?since=41`],
    [MAX_SEQ, `${base}?since=18446744073709551615`],
  ])('since %s gives %s', (since, expected) => {
    expect(streamAttemptUrl(base, since)).toBe(expected);
  });

  it('appends to a query that is already there', () => {
    expect(streamAttemptUrl('ws://h/x?a=1', 5n)).toBe('ws://h/x?a=1&since=5');
  });
});
