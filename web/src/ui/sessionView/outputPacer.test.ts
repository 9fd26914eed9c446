import { OutputPacer, type PacedWidget } from './outputPacer';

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
  it('writes at once under the high watermark and waits above it', () => {
    const widget = new SlowWidget();
    const pacer = new OutputPacer(widget, { highWater: 100, lowWater: 20, holdAt: 10_000 });
    pacer.write(chunk(60));
    pacer.write(chunk(30));
    pacer.write(chunk(30));
    expect(widget.written.length).toBe(2);
    expect(pacer.inFlight).toBe(90);
    expect(pacer.queued).toBe(30);
    widget.parseOne(); // 30 in flight: above the low watermark, nothing moves yet
    expect(widget.written.length).toBe(2);
    widget.parseOne();
    expect(widget.written.length).toBe(3);
  });

  it('writes a chunk larger than the high watermark when nothing is in flight', () => {
    const widget = new SlowWidget();
    const pacer = new OutputPacer(widget, { highWater: 100, lowWater: 20 });
    pacer.write(chunk(1000));
    expect(widget.written.length).toBe(1);
  });

  it('keeps every byte in order at any rate, for many seeded sequences', () => {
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
        }
        maxInFlight = Math.max(maxInFlight, pacer.inFlight);
      }
      widget.parseAll();
      const got = Buffer.concat(widget.written.map((part) => part as Uint8Array));
      expect(got.equals(Buffer.from(sent))).toBe(true);
      expect(pacer.queued).toBe(0);
      expect(pacer.inFlight).toBe(0);
      // At most one chunk (up to 300 bytes) beyond the high watermark.
      expect(maxInFlight).toBeLessThanOrEqual(500 + 300);
    }
  });

  it('asks to hold back reading past the hold mark and lets go once all was handed over', () => {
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
    widget.parseAll();
    expect(holds).toEqual([true, false]);
    expect(total(widget.written)).toBe(500);
  });

  it('runs an after-parsed step only once everything before it was parsed, in order', () => {
    const widget = new SlowWidget();
    const pacer = new OutputPacer(widget, { highWater: 100, lowWater: 20 });
    const log: string[] = [];
    pacer.write('old screen', () => log.push('parsed old'));
    pacer.afterParsed(() => log.push('reset'));
    pacer.write('new screen', () => log.push('parsed new'));
    expect(widget.written).toEqual(['old screen']);
    widget.parseAll();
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

  it('ignores the callbacks of writes made before dispose', () => {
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
    expect(parsed).toBe(0);
    expect(widget.written.length).toBe(1);
    expect(holds).toEqual([true, false]);
    pacer.write(chunk(1));
    expect(widget.written.length).toBe(1);
  });
});
