// The pause as the whole shell shares it: the per-machine view, the queued update, the sheet's
// open state, the cancel confirm and the failed members the person chose to leave.

import {
  createContext,
  createElement,
  useCallback,
  useContext,
  useMemo,
  useState,
  type ReactNode,
} from 'react';
import { readStored, writeStored } from '../settings/storage';
import { usePendingUpdate, type PendingUpdate } from './pendingUpdate';
import { failedKeys, heldCount, pausable } from './pauseState';
import {
  usePauseState,
  type PauseRound,
  type PauseTransport,
  type PauseView,
} from './usePauseState';

export const LEFT_FAILED_KEY = 'tarvo.pause.leftFailed';
const LEFT_FAILED_MAX = 200;

export interface PauseApi extends PauseView, PendingUpdate {
  sheetOpen: boolean;
  openSheet(): void;
  closeSheet(): void;
  supported: boolean;
  askCancelPreparation(): void;
  resumeOrAskCancel(): void;
  confirmingCancel: boolean;
  closeCancelPreparation(): void;
  leaveFailed(): void;
  failedLeft: boolean;
  /** The paused members of the preparing batches. */
  held: number;
}

export function readLeftFailed(): string[] {
  try {
    const list: unknown = JSON.parse(readStored(LEFT_FAILED_KEY) ?? '[]');
    return Array.isArray(list) ? list.filter((k): k is string => typeof k === 'string') : [];
  } catch {
    return [];
  }
}

const PauseContext = createContext<PauseApi | null>(null);
/**
 * The pause's rows alone, for the many session rows that draw a pause line: they are then not
 * drawn again when only some other part of the pause changed.
 */
const PauseRowsContext = createContext<PauseView['rows'] | null>(null);

/** The shared pause itself, for a shell that reads it where it also provides it. */
export function usePauseApi(transports: readonly PauseTransport[]): PauseApi {
  const view = usePauseState(transports);
  const [sheetOpen, setSheetOpen] = useState(false);
  const [confirmingCancel, setConfirmingCancel] = useState(false);
  const [left, setLeft] = useState<string[]>(readLeftFailed);
  const openSheet = useCallback(() => setSheetOpen(true), []);
  const pending = usePendingUpdate(view, openSheet);
  const { rows, summary } = view;

  const preparing = summary.preparing > 0;

  const keys = useMemo(() => failedKeys(rows), [rows]);
  const failedLeft = keys.every((k) => left.includes(k));
  const { clearNotice } = pending;
  const { resumeAll } = view;

  const api = useMemo<PauseApi>(
    () => ({
      ...view,
      ...pending,
      sheetOpen,
      openSheet,
      closeSheet: () => {
        setSheetOpen(false);
        clearNotice();
      },
      supported: rows.some(pausable),
      askCancelPreparation: () => setConfirmingCancel(true),
      resumeOrAskCancel: () => {
        if (preparing) setConfirmingCancel(true);
        else void resumeAll();
      },
      // The confirm closes itself once nothing is preparing any more.
      confirmingCancel: confirmingCancel && preparing,
      closeCancelPreparation: () => setConfirmingCancel(false),
      leaveFailed: () => {
        const next = [...new Set([...left, ...keys])].slice(-LEFT_FAILED_MAX);
        writeStored(LEFT_FAILED_KEY, JSON.stringify(next));
        setLeft(next);
      },
      failedLeft,
      held: heldCount(rows),
    }),
    [
      view,
      pending,
      sheetOpen,
      openSheet,
      clearNotice,
      rows,
      preparing,
      resumeAll,
      confirmingCancel,
      left,
      keys,
      failedLeft,
    ],
  );
  return api;
}

/** Hands an already built pause to the views below. */
export function PauseValue({ value, children }: { value: PauseApi; children?: ReactNode }) {
  return createElement(
    PauseContext.Provider,
    { value },
    createElement(PauseRowsContext.Provider, { value: value.rows }, children),
  );
}

export function PauseProvider({
  transports,
  children,
}: {
  transports: readonly PauseTransport[];
  children?: ReactNode;
}) {
  return createElement(PauseValue, { value: usePauseApi(transports) }, children);
}

export function usePauseOptional(): PauseApi | null {
  return useContext(PauseContext);
}

/** The pause's rows, or null outside a pause provider. */
export function usePauseRows(): PauseView['rows'] | null {
  return useContext(PauseRowsContext);
}

export function usePause(): PauseApi {
  const api = useContext(PauseContext);
  if (api === null) throw new Error('usePause is used outside a PauseProvider');
  return api;
}

/**
 * Pauses the sessions on `machineIds`, then runs `update` once every one of them is paused.
 * Outside a provider (no pause running here) the update runs at once.
 */
export function usePauseThenUpdate(): (machineIds: readonly string[], update: () => void) => void {
  const api = usePauseOptional();
  const run = api?.pauseThenUpdate;
  return useCallback(
    (machineIds: readonly string[], update: () => void) =>
      run ? run(machineIds, update) : update(),
    [run],
  );
}

export type { PauseRound };
