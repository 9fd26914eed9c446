// The machines' CLI readiness every placement reads (the facade's own catalog and the other
// machines' verified summaries), and the one placement function over it: the suggestion for a
// session over the given machines, answered as the same object while it says the same.

import { createContext, useContext, useMemo } from 'react';
import type { MachineResources } from '../machines/resources';
import {
  suggestMachine,
  summarizeCatalog,
  type MachineClis,
  type PlacementCandidate,
  type PlacementNeeds,
  type Suggestion,
} from './placement';

/** Client machine id to its CLI readiness. */
export type MachineClisMap = Readonly<Record<string, MachineClis>>;

const NONE: MachineClisMap = Object.freeze({});

export const MachineClisContext = createContext<MachineClisMap>(NONE);

/** The machines' CLI readiness as placement reads it, from the context the shell provides. */
export function useMachineClis(): MachineClisMap {
  return useContext(MachineClisContext);
}

/** The facade's own catalog beside the other machines' summaries; the same object while unchanged. */
export function useMachineClisValue(
  facadeId: string,
  facadeCatalog: unknown,
  peers: MachineClisMap,
): MachineClisMap {
  const own = useMemo(() => summarizeCatalog(facadeCatalog), [facadeCatalog]);
  return useMemo(
    () => (facadeCatalog === undefined ? peers : { ...peers, [facadeId]: own }),
    [facadeId, facadeCatalog, own, peers],
  );
}

/** The candidates over the given machines: their CLI readiness and readings, where known. */
export function placementCandidates(
  machineIds: readonly string[],
  clis: MachineClisMap,
  resources: Readonly<Record<string, MachineResources | undefined>>,
): PlacementCandidate[] {
  return machineIds.map((id) => {
    const known = Object.hasOwn(clis, id) ? clis[id] : undefined;
    const reading = Object.hasOwn(resources, id) ? resources[id] : undefined;
    return {
      id,
      ...(known !== undefined ? { clis: known } : {}),
      ...(reading !== undefined ? { resources: reading } : {}),
    };
  });
}

/**
 * The suggestion over the given machines with the CLI readiness of the shell's context; none
 * while not enabled. The same object is answered while the machine and the reasons are unchanged.
 */
export function useMachinePlacement(
  machineIds: readonly string[],
  resources: Readonly<Record<string, MachineResources | undefined>>,
  needs: PlacementNeeds,
  enabled: boolean,
): Suggestion | null {
  const clis = useMachineClis();
  const fresh =
    enabled && machineIds.length > 0
      ? suggestMachine(placementCandidates(machineIds, clis, resources), needs)
      : null;
  const key = fresh === null ? '' : [fresh.machineId, ...fresh.reasons].join('\u0000');
  // The key is the suggestion's machine and reasons: a new object only when one of them moves.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  return useMemo(() => fresh, [key]);
}
