// The pause state of every listed machine: slots follow the machine list and each machine's
// link, one read per connection, events swapped in as they come, and the actions sent to every
// chosen machine in parallel.

import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useReducer,
  useRef,
  useState,
} from 'react';
import type { EventFrame } from '../core/controlEvents';
import {
  canStartPause,
  initialPauseState,
  parsePauseChanged,
  parsePauseResult,
  pauseReducer,
  pauseRequestId,
  pauseRows,
  summarize,
  PAUSE_NO_ANSWER,
  PAUSE_UNREADABLE,
  type PauseBatch,
  type PauseRow,
  type PauseSummary,
} from './pauseState';

export type PauseRequestType = 'pause.get' | 'pause.start' | 'pause.resume';

/** How the pause state reaches one machine. */
export interface PauseTransport {
  id: string;
  name: string;
  up: boolean;
  features: readonly string[] | null;
  request(type: PauseRequestType, params: Record<string, unknown>): Promise<unknown>;
  subscribe(listener: (frame: EventFrame) => void): () => void;
}

export interface PauseRound {
  batches: Record<string, PauseBatch | null>;
  errors: Record<string, string>;
}

export interface PauseAllOptions {
  steer?: boolean;
  origin?: 'manual' | 'update';
  machineIds?: readonly string[];
}

export interface PauseView {
  rows: PauseRow[];
  summary: PauseSummary;
  actionErrors: Record<string, string>;
  pauseAll(options?: PauseAllOptions): Promise<PauseRound>;
  resumeAll(): Promise<PauseRound>;
  cancelPreparation(): Promise<PauseRound>;
}

const messageOf = (error: unknown): string =>
  error instanceof Error && error.message !== '' ? error.message : PAUSE_NO_ANSWER;

function isBatchRow(row: PauseRow): row is Extract<PauseRow, { kind: 'batch' }> {
  return row.kind === 'batch';
}

export function usePauseState(transports: readonly PauseTransport[]): PauseView {
  const [state, dispatch] = useReducer(pauseReducer, initialPauseState);
  const [actionErrors, setActionErrors] = useState<Record<string, string>>({});
  const latest = useRef(transports);
  useLayoutEffect(() => {
    latest.current = transports;
  });

  // 1. The machine list, then each machine's link and features.
  const listKey = JSON.stringify(transports.map((t) => [t.id, t.name]));
  useEffect(() => {
    dispatch({
      type: 'machines',
      machines: latest.current.map((t) => ({ id: t.id, name: t.name })),
    });
  }, [listKey]);
  const linkKey = JSON.stringify([listKey, transports.map((t) => [t.up, t.features])]);
  useEffect(() => {
    for (const t of latest.current)
      dispatch({ type: 'link', id: t.id, up: t.up, features: t.features });
  }, [linkKey]);

  // 2. Events of every reachable machine.
  const upKey = transports
    .filter((t) => t.up)
    .map((t) => t.id)
    .join('\n');
  useEffect(() => {
    const offs = latest.current
      .filter((t) => t.up)
      .map((t) =>
        t.subscribe((frame) => {
          const batch = parsePauseChanged(frame);
          if (batch !== null || (frame as Record<string, unknown>).pause === null)
            dispatch({ type: 'changed', id: t.id, batch });
        }),
      );
    return () => offs.forEach((off) => off());
  }, [upKey]);

  // 3. One read per connection of each supported machine.
  const asked = useRef(new Set<string>());
  useEffect(() => {
    for (const id of state.order) {
      const slot = state.slots[id];
      const t = latest.current.find((x) => x.id === id);
      if (!slot || !t || slot.link !== 'up' || slot.support !== 'supported') continue;
      const key = `${id}\n${slot.epoch}`;
      if (asked.current.has(key)) continue;
      asked.current.add(key);
      const epoch = slot.epoch;
      t.request('pause.get', {}).then(
        (answer) => {
          const batch = parsePauseResult(answer);
          if (batch === undefined)
            dispatch({ type: 'readFailed', id, epoch, message: PAUSE_UNREADABLE });
          else dispatch({ type: 'read', id, epoch, batch });
        },
        (error: unknown) => dispatch({ type: 'readFailed', id, epoch, message: messageOf(error) }),
      );
    }
  }, [state]);

  const rows = useMemo(() => pauseRows(state), [state]);
  const summary = useMemo(() => summarize(rows), [rows]);
  const rowsRef = useRef(rows);
  useLayoutEffect(() => {
    rowsRef.current = rows;
  });

  // 4. Actions: one request per chosen machine, in parallel.
  const round = useCallback(
    async (
      sends: { id: string; type: PauseRequestType; params: Record<string, unknown> }[],
    ): Promise<PauseRound> => {
      const out: PauseRound = { batches: {}, errors: {} };
      await Promise.all(
        sends.map(async ({ id, type, params }) => {
          const t = latest.current.find((x) => x.id === id);
          try {
            if (!t) throw new Error('This machine is not connected.');
            const batch = parsePauseResult(await t.request(type, params));
            if (batch === undefined) throw new Error(PAUSE_UNREADABLE);
            out.batches[id] = batch;
            dispatch({ type: 'changed', id, batch });
          } catch (error) {
            out.errors[id] = messageOf(error);
          }
        }),
      );
      setActionErrors(out.errors);
      return out;
    },
    [],
  );

  const pauseAll = useCallback(
    (options: PauseAllOptions = {}) => {
      const request_id = pauseRequestId();
      const chosen = options.machineIds ? new Set(options.machineIds) : null;
      const params = {
        request_id,
        steer: options.steer ?? true,
        origin: options.origin ?? 'manual',
      };
      return round(
        rowsRef.current
          .filter((r) => (chosen === null || chosen.has(r.machineId)) && canStartPause(r))
          .map((r) => ({ id: r.machineId, type: 'pause.start', params })),
      );
    },
    [round],
  );

  const resumeWhere = useCallback(
    (pick: (b: PauseBatch) => boolean) =>
      round(
        rowsRef.current
          .filter(isBatchRow)
          .filter((r) => pick(r.batch))
          .map((r) => ({
            id: r.machineId,
            type: 'pause.resume',
            params: { batch_id: r.batch.id },
          })),
      ),
    [round],
  );
  const resumeAll = useCallback(
    () =>
      resumeWhere(
        (b) =>
          b.barrier ||
          ((b.phase === 'resumed' || b.phase === 'cancelled') && (b.totals.failed ?? 0) > 0),
      ),
    [resumeWhere],
  );
  const cancelPreparation = useCallback(
    () => resumeWhere((b) => b.phase === 'preparing'),
    [resumeWhere],
  );

  return { rows, summary, actionErrors, pauseAll, resumeAll, cancelPreparation };
}
