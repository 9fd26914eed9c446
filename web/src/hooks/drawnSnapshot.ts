// A store's snapshot as the page draws it. A change reaches the views as a transition, so the
// drawing of a new state frame can be interrupted by the person's own input (a key press, a
// click) and is done again after it; the person's own updates stay urgent and are drawn first,
// against the snapshot already on screen. Updates that can wait a moment (the rows a scroll step
// brings into view, a clock's tick) join a drawing in progress instead (`drawingWaiting`). A
// change left undrawn for DRAW_WITHIN_MS is drawn at once, so that steady input cannot hold the
// page on an old tree. Every reader of one store is told in the same turn and the same way, so
// all views of one drawing read the same snapshot.

import { startTransition, useEffect, useState } from 'react';

/** How long a change may wait behind the person's input before it is drawn at once. */
export const DRAW_WITHIN_MS = 300;

export interface SnapshotSource<T> {
  subscribe(listener: () => void): () => void;
  getSnapshot(): T;
}

export interface DrawClock {
  now(): number;
  setTimer(run: () => void, ms: number): unknown;
  clearTimer(timer: unknown): void;
}

const browserClock: DrawClock = {
  now: () => performance.now(),
  setTimer: (run, ms) => setTimeout(run, ms),
  clearTimer: (timer) => clearTimeout(timer as ReturnType<typeof setTimeout>),
};

type Reader = (urgent: boolean) => void;

/** The stores with a change waiting in a transition, not yet drawn. */
const waitingStores = new Set<object>();

/**
 * Whether a state change is being drawn in a transition. An update of the person's own that can
 * wait a few milliseconds (the rows a scroll brings into view) joins that drawing instead of
 * interrupting it: an urgent update there starts the change's drawing over, and steady input
 * would hold it back until it is overdue and drawn in one long piece.
 */
export function drawingWaiting(): boolean {
  return waitingStores.size > 0;
}

/** The readers of one source, and when its oldest change not yet drawn came. */
export class DrawnStore<T> {
  private readonly readers = new Set<Reader>();
  private off: (() => void) | null = null;
  private waitingSince: number | null = null;
  private timer: unknown = null;
  /** The snapshots not yet drawn, oldest first, each with when it came. */
  private undrawn: { value: T; at: number }[] = [];

  constructor(
    private readonly source: SnapshotSource<T>,
    private readonly clock: DrawClock = browserClock,
  ) {}

  read(): T {
    return this.source.getSnapshot();
  }

  /** Adds a reader, told `urgent` when the change is to be drawn at once. */
  listen(reader: Reader): () => void {
    this.readers.add(reader);
    if (this.off === null) this.off = this.source.subscribe(() => this.changed());
    return () => {
      this.readers.delete(reader);
      if (this.readers.size > 0) return;
      this.off?.();
      this.off = null;
      this.settle();
    };
  }

  /**
   * Told after a drawing that showed `value`: the page is current once it is the latest. A
   * drawing of an earlier change than the latest leaves the wait to the changes after it, timed
   * from the first of them, so a steady stream of changes each drawn in time is never overdue.
   */
  drew(value: T): void {
    if (value === this.source.getSnapshot()) {
      this.settle();
      return;
    }
    const shown = this.undrawn.findIndex((change) => change.value === value);
    if (shown < 0) return;
    this.undrawn = this.undrawn.slice(shown + 1);
    const next = this.undrawn[0];
    if (next === undefined || this.waitingSince === null) return;
    this.waitingSince = next.at;
    if (this.timer !== null) this.clock.clearTimer(this.timer);
    this.timer = this.clock.setTimer(
      () => this.overdue(),
      Math.max(0, next.at + DRAW_WITHIN_MS - this.clock.now()),
    );
  }

  /** Whether a change is waiting to be drawn. */
  get waiting(): boolean {
    return this.waitingSince !== null;
  }

  private changed(): void {
    const now = this.clock.now();
    const value = this.source.getSnapshot();
    if (this.undrawn[this.undrawn.length - 1]?.value !== value)
      this.undrawn.push({ value, at: now });
    if (this.waitingSince === null) {
      this.waitingSince = now;
      waitingStores.add(this);
      this.timer = this.clock.setTimer(() => this.overdue(), DRAW_WITHIN_MS);
    }
    this.tell(now - this.waitingSince >= DRAW_WITHIN_MS);
  }

  private overdue(): void {
    this.timer = null;
    if (this.waitingSince !== null) this.tell(true);
  }

  private tell(urgent: boolean): void {
    const readers = [...this.readers];
    if (urgent) for (const reader of readers) reader(true);
    else startTransition(() => readers.forEach((reader) => reader(false)));
  }

  private settle(): void {
    this.undrawn = [];
    this.waitingSince = null;
    waitingStores.delete(this);
    if (this.timer !== null) this.clock.clearTimer(this.timer);
    this.timer = null;
  }
}

const NOTHING: Readonly<Record<string, never>> = Object.freeze({});
const NO_SOURCE: SnapshotSource<Readonly<Record<string, never>>> = {
  subscribe: () => () => {},
  getSnapshot: () => NOTHING,
};

/** The source read without a pool: an empty record, never changing, one object for every reader. */
export function emptyRecordSource<V>(): SnapshotSource<Readonly<Record<string, V>>> {
  return NO_SOURCE;
}

const stores = new WeakMap<object, DrawnStore<unknown>>();

/** The one store of a source, shared by all its readers. */
export function drawnStoreOf<T>(source: SnapshotSource<T>): DrawnStore<T> {
  let store = stores.get(source) as DrawnStore<T> | undefined;
  if (store === undefined) {
    store = new DrawnStore(source);
    stores.set(source, store as DrawnStore<unknown>);
  }
  return store;
}

/**
 * The source's snapshot as drawn: a change comes through a transition (see above), or at once
 * when it waited too long. Reads the latest when the source itself changes.
 */
export function useDrawnSnapshot<T>(source: SnapshotSource<T>): T {
  const store = drawnStoreOf(source);
  const [held, setHeld] = useState(() => ({ source, value: source.getSnapshot() }));
  const value = held.source === source ? held.value : source.getSnapshot();
  useEffect(() => {
    const take = () => setHeld({ source, value: source.getSnapshot() });
    const off = store.listen(take);
    // A change between the drawing and this subscription is taken now.
    if (source.getSnapshot() !== value) take();
    return off;
    // `value` is read once, at subscription; later changes come through the listener.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [store, source]);
  useEffect(() => store.drew(value), [store, value]);
  return value;
}
