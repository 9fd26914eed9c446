// The one reader of a shared project's fixed machine: the daemon machine id its sessions start
// on, as the members' trees show it. A pin holds only while every counted member names the same
// machine; otherwise "Tarvo picks" (undefined).

import type { DaemonInfo } from '../core/hello';
import { FIXED_MACHINE_SINCE, knows } from './projects';

export { FIXED_MACHINE_SINCE };

export function knowsFixedMachine(daemon: Pick<DaemonInfo, 'build'> | null | undefined): boolean {
  return knows(daemon, 'fixed_machine');
}

export interface FixedMachineCopy {
  /** The daemon machine id the member's tree names, or undefined ("Tarvo picks"). */
  fixed: string | undefined;
  /** The member's machine is connected now. */
  live: boolean;
  /** The member's daemon knows the field. */
  knows: boolean;
}

/** The connected members that know the field, or every one that knows it when none is connected. */
function counted(copies: readonly FixedMachineCopy[]): FixedMachineCopy[] {
  const knowing = copies.filter((c) => c.knows);
  const live = knowing.filter((c) => c.live);
  return live.length > 0 ? live : knowing;
}

/**
 * The recorded pin. A member lacking the field (the tombstone, or a carry on its way) reads as
 * "Tarvo picks", so a member this device cannot write never keeps a cleared pin alive.
 */
export function recordedFixedMachine(copies: readonly FixedMachineCopy[]): string | undefined {
  const members = counted(copies);
  const first = members[0]?.fixed;
  if (first === undefined) return undefined;
  return members.every((c) => c.fixed === first) ? first : undefined;
}

/** Whether any counted member still names a machine: choosing "Tarvo picks" must then write null. */
export function anyFixedMachine(copies: readonly FixedMachineCopy[]): boolean {
  return counted(copies).some((c) => c.fixed !== undefined);
}
