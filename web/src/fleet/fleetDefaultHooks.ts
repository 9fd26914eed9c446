// The state behind every fleet default editor: one save at a time through the fleet writer, the
// saved value held on screen until the record moves, number drafts, and the context a machine's
// page gives its rows so each can say where its value comes from.

import { createContext, useCallback, useRef, useState } from 'react';
import { canonicalJson } from '../records/stamps';
import type { FleetWriteResult } from '../workspaces/fleetCarrier';
import {
  DEFAULT_FIELD_PREFIX,
  DEFAULT_SAVE_FAILED,
  defaultWriteOutcome,
  type DefaultRow,
} from './fleetDefaults';

export type DefaultWrite = (
  values: Readonly<Record<string, unknown>>,
) => Promise<FleetWriteResult[]>;

export interface DefaultSave {
  /** The row as shown: the value being saved, or just saved, in place of the record's. */
  row: DefaultRow;
  pending: boolean;
  error: string | null;
  notice: string | null;
  /** Resolves true when the default was saved. */
  save(value: unknown): Promise<boolean>;
}

const same = (a: unknown, b: unknown): boolean => canonicalJson(a) === canonicalJson(b);

export function useDefaultSave(
  row: DefaultRow,
  write: DefaultWrite,
  nameOf: (machineId: string) => string,
  disabled: boolean,
): DefaultSave {
  // What is shown instead of the record's value, and the record value it replaced.
  const [held, setHeld] = useState<{ value: unknown; replaced: unknown } | null>(null);
  const [pending, setPending] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const busy = useRef(false);
  const recordValue = row.value;
  // The record moved on from the value the save replaced: show the record's again.
  if (held !== null && !pending && !same(held.replaced, recordValue)) setHeld(null);
  const save = useCallback(
    async (value: unknown): Promise<boolean> => {
      if (busy.current || disabled) return false;
      busy.current = true;
      const replaced = recordValue;
      setPending(true);
      setHeld({ value, replaced });
      setError(null);
      setNotice(null);
      try {
        const outcome = defaultWriteOutcome(
          await write({ [`${DEFAULT_FIELD_PREFIX}${row.spec.key}`]: value }),
          nameOf,
        );
        if (outcome.ok) {
          setNotice(outcome.notice);
          return true;
        }
        setHeld(null);
        setError(outcome.error);
        return false;
      } catch (e) {
        setHeld(null);
        setError(e instanceof Error && e.message !== '' ? e.message : DEFAULT_SAVE_FAILED);
        return false;
      } finally {
        busy.current = false;
        setPending(false);
      }
    },
    [disabled, nameOf, recordValue, row.spec.key, write],
  );
  const shown = held === null ? row : { ...row, value: held.value };
  return { row: shown, pending, error, notice, save };
}

export const numberRangeError = (min: number, max: number): string =>
  `Enter a whole number from ${min} to ${max}.`;

export interface NumberDraft {
  draft: string;
  error: string | null;
  edit(text: string): void;
  /** On Enter or blur. */
  commit(): void;
}

export function useNumberDraft(
  value: number | null,
  min: number,
  max: number,
  disabled: boolean,
  busy: boolean,
  save: (n: number) => Promise<boolean>,
): NumberDraft {
  const shown = value === null ? '' : String(value);
  const [draft, setDraft] = useState(shown);
  const [base, setBase] = useState(shown);
  const [error, setError] = useState<string | null>(null);
  // A new value in force replaces the draft.
  if (base !== shown) {
    setBase(shown);
    setDraft(shown);
  }
  const commit = () => {
    if (disabled || busy) return;
    const text = draft.trim();
    const n = /^\d+$/.test(text) ? Number(text) : NaN;
    if (!Number.isSafeInteger(n) || n < min || n > max) {
      setError(numberRangeError(min, max));
      return;
    }
    setError(null);
    if (n === value) return;
    void save(n).then((ok) => {
      if (!ok) setDraft(shown);
    });
  };
  return {
    draft,
    error,
    edit: (text) => {
      setDraft(text);
      setError(null);
    },
    commit,
  };
}

/** What a machine's page tells its rows about where each setting's value comes from. */
export interface SettingSource {
  /** Its `settings_source`: key -> "fleet" or "machine". */
  sources: Readonly<Record<string, string>>;
  inFleet: boolean;
  /** The words of the fleet's default for a key, or null. */
  fleetDefault(key: string): string | null;
  /** Sends the machine back to the fleet default; absent while that cannot be sent. */
  onUseFleetDefault?: (key: string) => Promise<unknown>;
  /** Why Use fleet default is greyed; null when offered. */
  blockedReason: string | null;
}

export const SettingSourceContext = createContext<SettingSource | null>(null);
