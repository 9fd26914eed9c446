// The phone's first run holds Home's place until the pairing sheet it opened closes, so a
// pairing that ends the first run still shows its fingerprint words over it.

import { useState } from 'react';
import type { PairSheetOpening } from '../pairing/PairMachineForm';

export interface FirstRunHold {
  /** Whether the first-run screen takes Home's place. */
  held: boolean;
  /** Opens the pairing sheet from a view, noting whether the first run opened it. */
  open: ((opening?: PairSheetOpening) => void) | undefined;
}

export function useFirstRunHold(
  firstRun: boolean,
  sheetOpen: boolean,
  openPairing: ((opening?: PairSheetOpening) => void) | undefined,
): FirstRunHold {
  const [fromFirstRun, setFromFirstRun] = useState(false);
  if (fromFirstRun && !sheetOpen) setFromFirstRun(false);
  const open =
    openPairing === undefined
      ? undefined
      : (opening?: PairSheetOpening) => {
          if (firstRun) setFromFirstRun(true);
          openPairing(opening);
        };
  return { held: firstRun || fromFirstRun, open };
}
