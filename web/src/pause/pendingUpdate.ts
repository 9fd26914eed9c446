// An update that waits for a pause: the chosen machines are asked to pause (origin "update"), and
// the update runs exactly once when every one of them shows the batch it was waited on as
// "paused". It never times out; a batch that ends unpaused drops it, a refused start calls it off.

import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { canStartPause, joinNames, type PauseRow } from './pauseState';
import type { PauseRound, PauseView } from './usePauseState';

interface Target {
  awaited: string | null;
  asked: boolean;
}

interface Pending {
  targets: Map<string, Target>;
  run: () => void;
  armed: boolean;
}

export interface PendingUpdate {
  /** The names of the machines the queued update waits on; null when none is queued. */
  pendingUpdate: string[] | null;
  notice: string | null;
  pauseThenUpdate(machineIds: readonly string[], run: () => void): void;
  cancelPendingUpdate(): void;
  clearNotice(): void;
}

export function calledOffNotice(names: readonly string[], reasons: readonly string[]): string {
  return `The update was called off: ${joinNames(names)} could not pause (${reasons.join('; ')}).`;
}

export function usePendingUpdate(view: PauseView, openSheet: () => void): PendingUpdate {
  const [names, setNames] = useState<string[] | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [round, setRound] = useState(0);
  const pending = useRef<Pending | null>(null);
  const viewRef = useRef(view);
  useLayoutEffect(() => {
    viewRef.current = view;
  });

  const drop = useCallback((p: Pending) => {
    if (pending.current !== p) return;
    pending.current = null;
    setNames(null);
  }, []);

  const rowFor = (id: string): PauseRow | undefined =>
    viewRef.current.rows.find((r) => r.machineId === id);

  const check = useRef<(p: Pending) => void>(() => {});

  const ask = useCallback(
    (p: Pending, ids: string[]) => {
      for (const id of ids) p.targets.get(id)!.asked = true;
      void viewRef.current
        .pauseAll({ steer: true, origin: 'update', machineIds: ids })
        .then((round: PauseRound) => {
          if (pending.current !== p) return;
          const refused = Object.keys(round.errors);
          if (refused.length > 0) {
            drop(p);
            setNotice(
              calledOffNotice(
                refused.map((id) => rowFor(id)?.name ?? id),
                refused.map((id) => round.errors[id]!),
              ),
            );
            return;
          }
          for (const id of ids) {
            const target = p.targets.get(id)!;
            const batch = round.batches[id];
            if (batch) target.awaited = batch.id;
            else target.asked = false;
          }
          // Looked at once the round's answers are in the rows.
          p.armed = true;
          setRound((n) => n + 1);
        });
    },
    [drop],
  );

  useLayoutEffect(() => {
    check.current = (p: Pending) => {
      if (pending.current !== p || !p.armed) return;
      let allPaused = true;
      for (const [id, target] of p.targets) {
        const row = rowFor(id);
        if (target.awaited === null) {
          allPaused = false;
          continue;
        }
        if (row?.kind === 'unresolved' || row === undefined) {
          allPaused = false;
          continue;
        }
        if (row.kind !== 'batch' || row.batch.id !== target.awaited || !row.batch.barrier) {
          drop(p);
          return;
        }
        if (row.batch.phase !== 'paused') allPaused = false;
      }
      if (allPaused) {
        drop(p);
        p.run();
        return;
      }
      const toAsk: string[] = [];
      for (const [id, target] of p.targets) {
        if (target.asked) continue;
        const row = rowFor(id);
        if (row?.kind === 'batch' && row.batch.barrier) {
          target.asked = true;
          target.awaited = row.batch.id;
        } else if (row && canStartPause(row)) toAsk.push(id);
      }
      if (toAsk.length > 0) ask(p, toAsk);
    };
  });

  const pauseThenUpdate = useCallback(
    (machineIds: readonly string[], run: () => void) => {
      setNotice(null);
      const targets = new Map<string, Target>();
      for (const id of machineIds) {
        const row = rowFor(id);
        if (row && row.kind !== 'unsupported' && !targets.has(id))
          targets.set(id, { awaited: null, asked: false });
      }
      if (targets.size === 0) {
        run();
        return;
      }
      const p: Pending = { targets, run, armed: false };
      pending.current = p;
      setNames([...targets.keys()].map((id) => rowFor(id)?.name ?? id));
      const toAsk: string[] = [];
      for (const [id, target] of targets) {
        const row = rowFor(id)!;
        if (row.kind === 'batch' && row.batch.barrier) {
          target.asked = true;
          target.awaited = row.batch.id;
        } else if (canStartPause(row)) toAsk.push(id);
      }
      openSheet();
      if (toAsk.length > 0) ask(p, toAsk);
      else {
        p.armed = true;
        check.current(p);
      }
    },
    [ask, openSheet],
  );

  // Every change of the rows looks at the queued update again.
  useEffect(() => {
    if (pending.current) check.current(pending.current);
  }, [view.rows, round]);

  const cancelPendingUpdate = useCallback(() => {
    if (pending.current) drop(pending.current);
  }, [drop]);
  const clearNotice = useCallback(() => setNotice(null), []);

  return { pendingUpdate: names, notice, pauseThenUpdate, cancelPendingUpdate, clearNotice };
}
