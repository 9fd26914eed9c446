// Flow control between a pane stream and the terminal widget. The widget
// parses writes asynchronously, in time slices, and its own buffer has a
// ceiling; writing faster than it parses would make it throw data away. So
// every write carries a completion callback, the bytes written but not yet
// parsed are counted, and writes wait in order above a high watermark until
// parsing has brought the count under a low one. When the waiting bytes pile
// up past a hold mark the owner is told to stop reading the stream (the pane
// stream's sequence numbers bring the rest back on the next dial), and told
// again once everything waiting was handed over. Nothing is ever dropped.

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
  /** Called with true when reading should stop, false when it may go on. */
  onHold?: (hold: boolean) => void;
}

export const HIGH_WATER = 128 * 1024;
export const LOW_WATER = 16 * 1024;
export const HOLD_AT = 4 * 1024 * 1024;

type Op =
  | { kind: 'write'; data: Uint8Array | string; size: number; parsed: (() => void) | undefined }
  | { kind: 'after'; run: () => void };

function sizeOf(data: Uint8Array | string): number {
  // A string's UTF-16 length is close enough to its cost for pacing.
  return typeof data === 'string' ? data.length : data.byteLength;
}

export class OutputPacer {
  private readonly highWater: number;
  private readonly lowWater: number;
  private readonly holdAt: number;
  private readonly queue: Op[] = [];
  private unparsed = 0;
  private waiting = 0;
  private holding = false;
  private disposed = false;
  /** Bumped by dispose, so callbacks of an old widget change nothing. */
  private generation = 0;

  constructor(
    private readonly widget: PacedWidget,
    private readonly options: OutputPacerOptions = {},
  ) {
    this.highWater = options.highWater ?? HIGH_WATER;
    this.lowWater = Math.min(options.lowWater ?? LOW_WATER, this.highWater);
    this.holdAt = options.holdAt ?? HOLD_AT;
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

  /** Writes in order; `parsed` runs once the widget parsed this chunk. */
  write(data: Uint8Array | string, parsed?: () => void): void {
    const size = sizeOf(data);
    // An empty write parses nothing, and the widget may never call back for it.
    if (this.disposed || size === 0) return;
    this.queue.push({ kind: 'write', data, size, parsed });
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
    while (this.queue.length > 0) {
      const op = this.queue[0]!;
      if (op.kind === 'after') {
        if (this.unparsed > 0) return;
        this.queue.shift();
        op.run();
        if (this.disposed) return;
        continue;
      }
      // One write always goes out when nothing is in flight, however large.
      if (this.unparsed > 0 && this.unparsed + op.size > this.highWater) return;
      this.queue.shift();
      this.waiting -= op.size;
      this.send(op.data, op.size, op.parsed);
    }
  }

  private send(data: Uint8Array | string, size: number, parsed: (() => void) | undefined): void {
    const generation = this.generation;
    this.unparsed += size;
    let done = false;
    this.widget.write(data, () => {
      if (done || generation !== this.generation) return;
      done = true;
      this.unparsed -= size;
      parsed?.();
      if (this.unparsed <= this.lowWater) {
        this.drain();
        this.updateHold();
      }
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
