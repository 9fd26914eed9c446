// A machine card's More menu: Remove from fleet first (on a member that offers it), then Forget
// on this device. Choosing one opens its inline confirm on the card and closes the other's.

import type { ContextMenuItem } from '../../kit/ContextMenu';
import { useContextMenu } from '../../kit/ContextMenu';
import {
  forgetItem,
  forgetItemNote,
  removeFromFleetItem,
  removeFromFleetItemNote,
} from '../../../machines/fleetWords';

export interface MachineMenuInput {
  name: string;
  /** The fleet's name while the machine is a member that offers Remove. */
  removeFrom?: { fleet: string; denied?: string };
  canForget: boolean;
  inFleet: boolean;
  onRemove: () => void;
  onForget: () => void;
}

export function machineMenuItems(input: MachineMenuInput): ContextMenuItem[] {
  const items: ContextMenuItem[] = [];
  if (input.removeFrom !== undefined) {
    const denied = input.removeFrom.denied;
    items.push({
      label: removeFromFleetItem(),
      description: denied ?? removeFromFleetItemNote(input.name, input.removeFrom.fleet),
      disabled: denied !== undefined,
      danger: true,
      onSelect: input.onRemove,
    });
  }
  if (input.canForget)
    items.push({
      label: forgetItem(),
      description: forgetItemNote(input.name, input.inFleet),
      onSelect: input.onForget,
    });
  return items;
}

/** "More for <name>"; nothing when its menu would be empty. */
export function MachineMoreButton({ name, items }: { name: string; items: ContextMenuItem[] }) {
  const menu = useContextMenu();
  if (items.length === 0) return null;
  const label = `More for ${name}`;
  return (
    <button
      type="button"
      className="button"
      aria-label={label}
      title={label}
      aria-haspopup="menu"
      onClick={(event) => {
        const box = event.currentTarget.getBoundingClientRect();
        menu.open({ items, at: { x: box.left, y: box.bottom }, label, control: true });
      }}
    >
      More…
    </button>
  );
}
