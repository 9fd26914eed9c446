// The "Add connection" sheet as the page mounts it: one hook that holds whether the sheet is
// open and how, and hands the page the sheet and a way to open it, wired to the machine list.

import { type ReactNode, useCallback, useState } from 'react';
import type { MachinesApi } from '../hooks/useMachines';
import type { InstallOffer } from '../machines/installDaemon';
import { Plus } from '../ui/kit/glyphs';
import { PairMachineForm, type PairSheetOpening } from './PairMachineForm';

export interface AddConnection {
  /** False where this build cannot pair at all. */
  available: boolean;
  open: (opening?: PairSheetOpening) => void;
  /** The sheet while it is open, else null. */
  sheet: ReactNode;
  isOpen: boolean;
}

type Pairing = Pick<
  MachinesApi,
  'canPair' | 'pair' | 'discoverMachines' | 'hiddenLocals' | 'revealLocal'
>;

export function useAddConnection(api: Pairing, install: InstallOffer | null = null): AddConnection {
  // Every opening is a fresh sheet: nothing typed into an earlier one comes back.
  const [opened, setOpened] = useState<{ n: number; opening: PairSheetOpening } | null>(null);
  const open = useCallback(
    (opening: PairSheetOpening = {}) =>
      setOpened((previous) => ({ n: (previous?.n ?? 0) + 1, opening })),
    [],
  );
  const close = useCallback(() => setOpened(null), []);
  const { canPair, pair, discoverMachines, hiddenLocals, revealLocal } = api;
  const sheet =
    opened === null || !canPair ? null : (
      <PairMachineForm
        key={opened.n}
        {...opened.opening}
        onPair={pair}
        onCancel={close}
        discover={discoverMachines}
        thisMachine={{
          hidden: hiddenLocals,
          onAdd: revealLocal,
          // Offered in the sheet only where this build can install.
          ...(install?.api.canInstall === true ? { install } : {}),
        }}
      />
    );
  return { available: canPair, open, sheet, isOpen: sheet !== null };
}

/** The button by the machine list that opens the sheet. */
export function AddConnectionButton({ onOpen }: { onOpen: () => void }) {
  return (
    <button type="button" className="button add-connection" onClick={onOpen}>
      <Plus size={14} />
      Add connection
    </button>
  );
}
