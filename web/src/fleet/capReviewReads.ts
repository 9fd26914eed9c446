// The reads of a review: each row's file list read from the machine under review as room allows
// (four in flight, a hook's pending commands read counting), verified, and a hook plugin settled
// again once its commands are read. A read whose definition moved while it was in flight is
// dropped, so the row is read again against the new one; "Read again" forgets a row's state.

import { useCallback, useEffect, useState, useSyncExternalStore } from 'react';
import {
  nextReads,
  verifyHook,
  verifyRow,
  type ReadState,
  type ReadStates,
  type ReviewRow,
  type ReviewSource,
} from './capReview';

type Reader = Pick<ReviewSource, 'readManifest' | 'readFile'>;

/** The read states of one review, started and settled outside React and read through a store. */
export class ReviewReads {
  private states: ReadStates = new Map();
  private rows: readonly ReviewRow[] = [];
  private reader: Reader | null = null;
  private closed = false;
  private readonly listeners = new Set<() => void>();

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  readonly snapshot = (): ReadStates => this.states;

  /** Takes the rows as the machine reports them now and starts what there is room for. */
  sync(rows: readonly ReviewRow[], reader: Reader): void {
    this.rows = rows;
    this.reader = reader;
    this.closed = false;
    this.pump();
  }

  close(): void {
    this.closed = true;
  }

  readAgain(id: string): void {
    if (!this.states.has(id)) return;
    const out = new Map(this.states);
    out.delete(id);
    this.set(out);
    this.pump();
  }

  private set(next: ReadStates): void {
    this.states = next;
    for (const listener of [...this.listeners]) listener();
  }

  // Settles a row only while its state is still the one of this read's definition.
  private settle(row: ReviewRow, next: ReadState): void {
    const held = this.states.get(row.id);
    if (this.closed || held === undefined || held.defKey !== next.defKey) return;
    const out = new Map(this.states);
    out.set(row.id, next);
    this.set(out);
  }

  private pump(): void {
    const reader = this.reader;
    if (reader === null || this.closed) return;
    const start = nextReads(this.rows, this.states);
    if (start.length === 0) return;
    const out = new Map(this.states);
    for (const row of start) out.set(row.id, { state: 'reading', defKey: row.defKey });
    this.set(out);
    for (const row of start) {
      void (async () => {
        const v = await verifyRow(row, reader.readManifest);
        this.settle(row, v);
        const withHook = await verifyHook(row, v, reader.readFile);
        if (withHook !== v) this.settle(row, withHook);
        this.pump();
      })();
    }
  }
}

export function useReviewReads(
  rows: readonly ReviewRow[],
  reader: Reader,
): { states: ReadStates; readAgain: (id: string) => void } {
  const [reads] = useState(() => new ReviewReads());
  const states = useSyncExternalStore(reads.subscribe, reads.snapshot);
  useEffect(() => {
    reads.sync(rows, reader);
  }, [reads, rows, reader]);
  useEffect(() => () => reads.close(), [reads]);
  const readAgain = useCallback((id: string) => reads.readAgain(id), [reads]);
  return { states, readAgain };
}
