// A value being chosen rather than recalled: asked twice, sent once.

import { useCallback, useState } from 'react';

export const CONFIRM_LABEL = 'Type it again';
export const MISMATCH_MESSAGE = 'The two entries do not match';

export interface ConfirmedValue {
  value: string;
  again: string;
  setValue(next: string): void;
  setAgain(next: string): void;
  mismatch: boolean;
  empty: boolean;
  take(): string | null;
  reset(): void;
}

export function useConfirmedValue(confirm: boolean): ConfirmedValue {
  const [value, setValueState] = useState('');
  const [again, setAgainState] = useState('');
  const [mismatch, setMismatch] = useState(false);
  const empty = value.trim() === '' || (confirm && again.trim() === '');
  const setValue = useCallback((next: string) => {
    setValueState(next);
    setMismatch(false);
  }, []);
  const setAgain = useCallback((next: string) => {
    setAgainState(next);
    setMismatch(false);
  }, []);
  const reset = useCallback(() => {
    setValueState('');
    setAgainState('');
    setMismatch(false);
  }, []);
  const take = (): string | null => {
    if (empty) return null;
    if (confirm && value !== again) {
      setMismatch(true);
      return null;
    }
    const taken = value;
    reset();
    return taken;
  };
  return { value, again, setValue, setAgain, mismatch, empty, take, reset };
}
