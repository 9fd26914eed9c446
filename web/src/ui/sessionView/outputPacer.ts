// Flow control between a pane stream and the terminal widget. The widget
// parses writes asynchronously, in time slices, and its own buffer has a
// ceiling; writing faster than it parses would make it throw data away. So
// every write carries a completion callback, the bytes written but not yet
// parsed are counted, and writes wait in order above a high watermark until
// parsing has brought the count under a low one. When the waiting bytes pile
// up past a hold mark the owner is told to stop reading the stream (the pane
// stream's sequence numbers bring the rest back on the next dial), and told
// again once everything waiting was handed over. Nothing is ever dropped.
//
// Two rules keep the widget's own count honest:
// - No write is larger than `MAX_WRITE`: one frame of any size (a daemon may
//   send 64 MiB at once) is handed over in pieces, in order, so the widget
//   never holds more than the watermarks allow and parses in short slices.
//   Its decoders carry a character or a sequence split between two writes.
// - Nothing is written from inside the widget's completion callback. The
//   widget calls it before it counts that write off its pending bytes, so a
//   write made there lands on a count that still holds the finished one (past
//   its ceiling, every later write would be refused). Writes the callback
//   frees go out on a microtask, once the widget's parsing pass has returned.

export interface PacedWidget {
  write(data: Uint8Array | string, parsed: () => void): void;
}

export interface OutputPacerOptions {
  /** Unparsed bytes above which further writes wait. */
  highWater?: number;
  /** Unparsed bytes at or under which waiting writes go out again. */
  lowWater?: number;
  /** Waiting bytes at which the owner should stop reading. */
  holdAt?: number;
  /** The most bytes (or characters) of one write to the widget. */
  maxWrite?: number;
  /** Called with true when reading should stop, false when it may go on. */
  onHold?: (hold: boolean) => void;
}

// The widget parses in slices of about 12 ms and only looks at the clock
// between writes. Pieces of 64 KiB keep a slice short; up to 1 MiB in flight,
// topped up at half of it, keeps more queued than one slice parses, so the
// widget never waits for the next piece.
//
// A hold is dear: everything already on its way is still received and thrown
// away, the daemon sends it again after the redial, and the widget may run dry
// meanwhile. A local daemon delivers output about four times as fast as the
// widget parses it, so the waiting bytes climb to about three quarters of a
// burst. The hold mark sits above what a large burst brings: a 50 MiB flood
// never holds, where 16 MiB held it twice and cost WebKit 0.7 s of its 4 s
// (4 MiB held it six to nine times and took twice as long). A pane that keeps
// flooding holds once per 64 MiB or so, which bounds what one pane keeps.
export const HIGH_WATER = 1024 * 1024;
export const LOW_WATER = 512 * 1024;
export const HOLD_AT = 64 * 1024 * 1024;
export const MAX_WRITE = 64 * 1024;

type Op =
  | { kind: 'write'; data: Uint8Array | string; size: number; parsed: (() => void) | undefined }
  | { kind: 'after'; run: () => void };

function sizeOf(data: Uint8Array | string): number {
  // A string's UTF-16 length is what the widget counts for it.
  return typeof data === 'string' ? data.length : data.byteLength;
}

function slice(data: Uint8Array | string, from: number, to: number): Uint8Array | string {
  return typeof data === 'string' ? data.slice(from, to) : data.subarray(from, to);
}

export class OutputPacer {
  private readonly highWater: number;
  private readonly lowWater: number;
  private readonly holdAt: number;
  private readonly maxWrite: number;
  private readonly queue: Op[] = [];
  private unparsed = 0;
  private waiting = 0;
  private holding = false;
  private disposed = false;
  /** Inside the widget's completion callback: nothing may be written now. */
  private inCallback = false;
  /** A drain is due on a microtask. */
  private drainDue = false;
  /** Bumped by dispose, so callbacks of an old widget change nothing. */
  private generation = 0;

  constructor(
    private readonly widget: PacedWidget,
    private readonly options: OutputPacerOptions = {},
  ) {
    this.highWater = options.highWater ?? HIGH_WATER;
    this.lowWater = Math.min(options.lowWater ?? LOW_WATER, this.highWater);
    this.holdAt = options.holdAt ?? HOLD_AT;
    this.maxWrite = Math.max(1, options.maxWrite ?? MAX_WRITE);
  }

  /** Bytes written to the widget and not yet parsed. */
  get inFlight(): number {
    return this.unparsed;
  }

  /** Bytes waiting to be written. */
  get queued(): number {
    return this.waiting;
  }

  get holdingBack(): boolean {
    return this.holding;
  }

  /** Writes in order; `parsed` runs once the widget parsed all of this chunk. */
  write(data: Uint8Array | string, parsed?: () => void): void {
    const size = sizeOf(data);
    // An empty write parses nothing, and the widget may never call back for it.
    if (this.disposed || size === 0) return;
    for (let from = 0; from < size; from += this.maxWrite) {
      const to = Math.min(size, from + this.maxWrite);
      const last = to === size;
      this.queue.push({
        kind: 'write',
        data: from === 0 && last ? data : slice(data, from, to),
        size: to - from,
        parsed: last ? parsed : undefined,
      });
    }
    this.waiting += size;
    this.drain();
    this.updateHold();
  }

  /** Runs `run` once everything written before it was parsed (a reset, a clear). */
  afterParsed(run: () => void): void {
    if (this.disposed) return;
    this.queue.push({ kind: 'after', run });
    this.drain();
  }

  /** Forgets whatever waits; later callbacks of the widget change nothing. */
  dispose(): void {
    this.disposed = true;
    this.generation += 1;
    this.queue.length = 0;
    this.waiting = 0;
    this.unparsed = 0;
    if (this.holding) {
      this.holding = false;
      this.options.onHold?.(false);
    }
  }

  private drain(): void {
    // Called from inside the widget's callback (by an owner's `parsed`), the
    // write waits for the drain that callback has scheduled.
    if (this.inCallback) {
      this.scheduleDrain();
      return;
    }
    while (this.queue.length > 0) {
      const op = this.queue[0]!;
      if (op.kind === 'after') {
        if (this.unparsed > 0) return;
        this.queue.shift();
        op.run();
        if (this.disposed) return;
        continue;
      }
      // One piece always goes out when nothing is in flight.
      if (this.unparsed > 0 && this.unparsed + op.size > this.highWater) return;
      this.queue.shift();
      this.waiting -= op.size;
      this.send(op.data, op.size, op.parsed);
    }
  }

  private scheduleDrain(): void {
    if (this.drainDue) return;
    this.drainDue = true;
    const generation = this.generation;
    void Promise.resolve().then(() => {
      this.drainDue = false;
      if (generation !== this.generation) return;
      this.drain();
      this.updateHold();
    });
  }

  private send(data: Uint8Array | string, size: number, parsed: (() => void) | undefined): void {
    const generation = this.generation;
    this.unparsed += size;
    let done = false;
    this.widget.write(data, () => {
      if (done || generation !== this.generation) return;
      done = true;
      this.unparsed -= size;
      this.inCallback = true;
      try {
        parsed?.();
      } finally {
        this.inCallback = false;
      }
      if (this.unparsed <= this.lowWater && this.queue.length > 0) this.scheduleDrain();
    });
  }

  private updateHold(): void {
    if (this.disposed) return;
    if (!this.holding && this.waiting >= this.holdAt) {
      this.holding = true;
      this.options.onHold?.(true);
    } else if (this.holding && this.waiting === 0) {
      this.holding = false;
      this.options.onHold?.(false);
    }
  }
}
