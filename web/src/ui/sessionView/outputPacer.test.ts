// @vitest-environment node
import { HIGH_WATER, MAX_WRITE, OutputPacer, type PacedWidget } from './outputPacer';

/** A widget that parses only when told, as the real one does in time slices. */
class SlowWidget implements PacedWidget {
  readonly written: (Uint8Array | string)[] = [];
  readonly pending: (() => void)[] = [];
  write(data: Uint8Array | string, parsed: () => void): void {
    this.written.push(data);
    this.pending.push(parsed);
  }
  parseOne(): boolean {
    const next = this.pending.shift();
    next?.();
    return next !== undefined;
  }
  parseAll(): void {
    while (this.parseOne());
  }
}

/**
 * Counts pending bytes the way xterm.js's write buffer does: a write is refused once more than
 * 50,000,000 bytes wait; a slice parses queued writes until its budget is spent, calling each
 * write's callback before it takes that write off the pending count; the next slice runs on a
 * later turn.
 */
class XtermLikeWidget implements PacedWidget {
  static readonly DISCARD_AT = 50_000_000;
  readonly pieces: (Uint8Array | string)[] = [];
  pending = 0;
  maxPending = 0;
  largestWrite = 0;
  writesFromCallback = 0;
  private readonly buffer: { data: Uint8Array | string; parsed: () => void }[] = [];
  private inCallback = false;

  constructor(private readonly sliceBytes = 512 * 1024) {}

  write(data: Uint8Array | string, parsed: () => void): void {
    if (this.inCallback) this.writesFromCallback += 1;
    if (this.pending > XtermLikeWidget.DISCARD_AT) {
      throw new Error('write data discarded, use flow control to avoid losing data');
    }
    if (this.buffer.length === 0) setTimeout(() => this.slice(), 0);
    this.pending += data.length;
    this.maxPending = Math.max(this.maxPending, this.pending);
    this.largestWrite = Math.max(this.largestWrite, data.length);
    this.buffer.push({ data, parsed });
  }

  private slice(): void {
    let spent = 0;
    while (this.buffer.length > 0 && spent < this.sliceBytes) {
      const { data, parsed } = this.buffer[0]!;
      this.pieces.push(data);
      spent += data.length;
      this.inCallback = true;
      try {
        parsed();
      } finally {
        this.inCallback = false;
      }
      this.buffer.shift();
      this.pending -= data.length;
    }
    if (this.buffer.length > 0) setTimeout(() => this.slice(), 0);
  }
}

/** Lets the pacer's deferred writes go out: they wait on a microtask queued before this one. */
const nextTurn = () => Promise.resolve();

const chunk = (n: number, fill = 1) => new Uint8Array(n).fill(fill);
const total = (parts: (Uint8Array | string)[]) =>
  parts.reduce((sum, p) => sum + (typeof p === 'string' ? p.length : p.byteLength), 0);

/** A small seeded generator, so a failing sequence can be replayed. */
function seeded(seed: number): () => number {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

describe('OutputPacer', () => {
  it('writes at once under the high watermark and waits above it', async () => {
    const widget = new SlowWidget();
    const pacer = new OutputPacer(widget, { highWater: 100, lowWater: 20, holdAt: 10_000 });
    pacer.write(chunk(60));
    pacer.write(chunk(30));
    pacer.write(chunk(30));
    expect(widget.written.length).toBe(2);
    expect(pacer.inFlight).toBe(90);
    expect(pacer.queued).toBe(30);
    widget.parseOne(); // 30 in flight: above the low watermark, nothing moves yet
    await nextTurn();
    expect(widget.written.length).toBe(2);
    widget.parseOne();
    // Not from inside the widget's callback: on the microtask after it.
    expect(widget.written.length).toBe(2);
    await nextTurn();
    expect(widget.written.length).toBe(3);
  });

  it('hands a chunk over in pieces of at most the largest write, in order', async () => {
    const widget = new SlowWidget();
    const pacer = new OutputPacer(widget, { highWater: 100, lowWater: 20, maxWrite: 40 });
    const text = 'abcdefghij'.repeat(25);
    let parsed = 0;
    pacer.write(text, () => (parsed += 1));
    pacer.write(chunk(90), () => (parsed += 1));
    while (widget.parseOne() || pacer.queued > 0) await nextTurn();
    expect(widget.written.map((w) => (typeof w === 'string' ? w.length : -w.byteLength))).toEqual([
      40, 40, 40, 40, 40, 40, 10, -40, -40, -10,
    ]);
    expect(widget.written.slice(0, 7).join('')).toBe(text);
    expect(parsed).toBe(2);
  });

  it('writes nothing from inside the callback when an owner writes from its own', async () => {
    const widget = new SlowWidget();
    const pacer = new OutputPacer(widget, { highWater: 100, lowWater: 20 });
    let writesDuringCallback = 0;
    const original = widget.write.bind(widget);
    let inCallback = false;
    widget.write = (data, parsed) => {
      if (inCallback) writesDuringCallback += 1;
      original(data, () => {
        inCallback = true;
        parsed();
        inCallback = false;
      });
    };
    pacer.write('first', () => pacer.write('second'));
    widget.parseOne();
    await nextTurn();
    expect(widget.written).toEqual(['first', 'second']);
    expect(writesDuringCallback).toBe(0);
  });

  it('keeps every byte in order at any rate, for many seeded sequences', async () => {
    for (let seed = 1; seed <= 40; seed += 1) {
      const random = seeded(seed);
      const widget = new SlowWidget();
      const pacer = new OutputPacer(widget, { highWater: 500, lowWater: 100, holdAt: 2000 });
      const sent: number[] = [];
      let next = 0;
      let maxInFlight = 0;
      for (let step = 0; step < 400; step += 1) {
        if (random() < 0.6) {
          const size = 1 + Math.floor(random() * 300);
          const part = new Uint8Array(size);
          for (let i = 0; i < size; i += 1) part[i] = (next + i) & 0xff;
          for (let i = 0; i < size; i += 1) sent.push((next + i) & 0xff);
          next += size;
          pacer.write(part);
        } else {
          widget.parseOne();
          if (random() < 0.5) await nextTurn();
        }
        maxInFlight = Math.max(maxInFlight, pacer.inFlight);
      }
      while (widget.parseOne() || pacer.queued > 0) await nextTurn();
      const got = Buffer.concat(widget.written.map((part) => part as Uint8Array));
      expect(got.equals(Buffer.from(sent))).toBe(true);
      expect(pacer.queued).toBe(0);
      expect(pacer.inFlight).toBe(0);
      // At most one chunk (up to 300 bytes) beyond the high watermark.
      expect(maxInFlight).toBeLessThanOrEqual(500 + 300);
    }
  }, 30_000);

  it('asks to hold back reading past the hold mark and lets go once all was handed over', async () => {
    const widget = new SlowWidget();
    const holds: boolean[] = [];
    const pacer = new OutputPacer(widget, {
      highWater: 100,
      lowWater: 50,
      holdAt: 300,
      onHold: (h) => holds.push(h),
    });
    for (let i = 0; i < 5; i += 1) pacer.write(chunk(100));
    expect(holds).toEqual([true]);
    expect(pacer.holdingBack).toBe(true);
    while (widget.parseOne() || pacer.queued > 0) await nextTurn();
    expect(holds).toEqual([true, false]);
    expect(total(widget.written)).toBe(500);
  });

  it('runs an after-parsed step only once everything before it was parsed, in order', async () => {
    const widget = new SlowWidget();
    const pacer = new OutputPacer(widget, { highWater: 100, lowWater: 20 });
    const log: string[] = [];
    pacer.write('old screen', () => log.push('parsed old'));
    pacer.afterParsed(() => log.push('reset'));
    pacer.write('new screen', () => log.push('parsed new'));
    expect(widget.written).toEqual(['old screen']);
    widget.parseAll();
    await nextTurn();
    widget.parseAll();
    expect(log).toEqual(['parsed old', 'reset', 'parsed new']);
    expect(widget.written).toEqual(['old screen', 'new screen']);
  });

  it('writes nothing for an empty chunk', () => {
    const widget = new SlowWidget();
    const pacer = new OutputPacer(widget);
    pacer.write('');
    pacer.write(new Uint8Array(0));
    expect(widget.written).toEqual([]);
  });

  it('ignores the callbacks of writes made before dispose', async () => {
    const widget = new SlowWidget();
    const holds: boolean[] = [];
    const pacer = new OutputPacer(widget, {
      highWater: 10,
      lowWater: 5,
      holdAt: 20,
      onHold: (h) => holds.push(h),
    });
    let parsed = 0;
    for (let i = 0; i < 4; i += 1) pacer.write(chunk(10), () => (parsed += 1));
    pacer.dispose();
    widget.parseAll();
    await nextTurn();
    expect(parsed).toBe(0);
    expect(widget.written.length).toBe(1);
    expect(holds).toEqual([true, false]);
    pacer.write(chunk(1));
    expect(widget.written.length).toBe(1);
  });

  it('hands a 64 MiB frame to a widget that counts like xterm.js whole and in order', async () => {
    const widget = new XtermLikeWidget();
    const pacer = new OutputPacer(widget);
    const frame = new Uint8Array(64 * 1024 * 1024);
    for (let i = 0; i < frame.length; i += 1) frame[i] = (i * 7 + (i >>> 16)) & 0xff;
    const marker = new TextEncoder().encode('\r\nmarker\r\n');
    const parsed: string[] = [];
    const done = new Promise<void>((resolve) => {
      pacer.write(frame, () => parsed.push('frame'));
      pacer.write(marker, () => {
        parsed.push('marker');
        resolve();
      });
    });
    await done;
    expect(parsed).toEqual(['frame', 'marker']);
    expect(widget.writesFromCallback).toBe(0);
    expect(widget.largestWrite).toBeLessThanOrEqual(MAX_WRITE);
    expect(widget.maxPending).toBeLessThanOrEqual(HIGH_WATER + MAX_WRITE);
    const expected = Buffer.concat([frame, marker]);
    let offset = 0;
    for (const piece of widget.pieces as Uint8Array[]) {
      const bytes = Buffer.from(piece.buffer, piece.byteOffset, piece.byteLength);
      expect(bytes.equals(expected.subarray(offset, offset + piece.byteLength))).toBe(true);
      offset += piece.byteLength;
    }
    expect(offset).toBe(expected.length);
  }, 60_000);
});
