// The machines this client lists and the confirmed machine id of each, as the shell provides
// them around everything (one context, shared with the hosts local to one machine), and the
// other machines a session can go to from the machine in front.

export { MachineReachContext } from '../ssh/reach';
export type { MachineReach } from '../ssh/routes';

/**
 * The listed machines other than the one in front, in list order: only those whose client id
 * maps to a confirmed machine id, none whose confirmed id is the front machine's, and only the
 * first entry of each confirmed id.
 */
export function otherMachines(
  reach: {
    machines: readonly { readonly id: string; readonly name: string }[];
    ids: Readonly<Record<string, string>>;
  },
  activeId: string | null,
): { id: string; name: string }[] {
  const confirmed = (id: string) => (Object.hasOwn(reach.ids, id) ? reach.ids[id] : undefined);
  const front = activeId === null ? undefined : confirmed(activeId);
  const seen = new Set<string>();
  const out: { id: string; name: string }[] = [];
  for (const machine of reach.machines) {
    const id = confirmed(machine.id);
    if (id === undefined || machine.id === activeId || id === front || seen.has(id)) continue;
    seen.add(id);
    out.push({ id: machine.id, name: machine.name });
  }
  return out;
}
