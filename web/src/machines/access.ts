// What a window that asks several machines is handed: the machine list, one-off asks and held
// requesters. Built by the application shell; the client dialog provider hands it to its
// dialogs and offers it to the tree under it.

import { createContext, useContext } from 'react';
import type { RequestType } from '../core/protocol';
import type { ControlRequester } from '../core/controlRequester';

export interface ListedMachine {
  id: string;
  name: string;
  isLocal?: boolean;
}

/** A requester held on one machine until released. */
export interface HeldRequester {
  machineId: string;
  live: boolean;
  request: ControlRequester;
  onEvent: (listener: (event: unknown) => void) => () => void;
  release: () => void;
}

export interface MachineAccess {
  /** Every listed machine, local machines first. */
  machines: readonly ListedMachine[];
  activeId: string | null;
  ask: (
    machineId: string,
    type: RequestType,
    params?: Record<string, unknown>,
    signal?: AbortSignal,
  ) => Promise<unknown>;
  requestFor: (machineId: string) => HeldRequester;
}

export const MachineAccessContext = createContext<MachineAccess | null>(null);

/** The machine access offered above the caller, or null: no other machine can be reached. */
export function useMachineAccessContext(): MachineAccess | null {
  return useContext(MachineAccessContext);
}
