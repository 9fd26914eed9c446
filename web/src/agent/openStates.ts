// Whether a row's fold is open, kept by the transcript rather than by the row's own view: the
// transcript draws only the items about the view, and a row scrolled away and back is drawn
// afresh, so what the reader opened or closed would otherwise be lost.

import { createContext, useCallback, useContext, useState } from 'react';

/** The open states of the transcript's folds, by fold key; absent, each view keeps its own. */
export const OpenStates = createContext<Map<string, boolean> | null>(null);

/** A fold's open state, under `key` when given (a row's id and the fold's name). */
export function useOpenState(
  key: string | undefined,
  initial: boolean,
): [boolean, (open: boolean) => void] {
  const memory = useContext(OpenStates);
  const [open, setOwn] = useState(
    () => (key !== undefined ? memory?.get(key) : undefined) ?? initial,
  );
  const setOpen = useCallback(
    (next: boolean) => {
      setOwn(next);
      if (key !== undefined) memory?.set(key, next);
    },
    [key, memory],
  );
  return [open, setOpen];
}
