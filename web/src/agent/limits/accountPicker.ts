// Which pane's usage-limit banner can open its account picker from outside the pane (the session
// menu's entry). Keyed by machine and pane, since pane ids are unique only on one machine.

import { refKey } from '../../core/stateTree';

export { profileUnavailableIn } from './pool';

/** Opens the picker at a point of the page. */
export type AccountPickerOpener = (at: { x: number; y: number }) => void;

const openers = new Map<string, { opener: AccountPickerOpener }>();

/** Registers the pane's opener, replacing an earlier one; answers the removal of exactly this one. */
export function registerAccountPicker(
  machineId: string,
  paneId: string,
  opener: AccountPickerOpener,
): () => void {
  const key = refKey(machineId, paneId);
  const entry = { opener };
  openers.set(key, entry);
  return () => {
    if (openers.get(key) === entry) openers.delete(key);
  };
}

export function accountPickerFor(
  machineId: string,
  paneId: string,
): AccountPickerOpener | undefined {
  return openers.get(refKey(machineId, paneId))?.opener;
}
