// Hosts that only one machine's network reaches: which machine that is, whether this client can
// reach it now, and the route host every other machine jumps through. Pure: the views take the
// route function from these.

import { hasOwn } from '../core/shape';
import type { HostRow, MachineRow } from './hostRecords';

export type RouteState = 'none' | 'here' | 'reachable' | 'offline';

export interface HostRoute {
  state: RouteState;
  /** The machine's name; empty for "none". */
  machine: string;
  /** The vault host that reaches that machine, or null when no route is set. */
  sshHost: string | null;
}

/** A machine this client heard a trusted machine id and its own reported name from. */
export interface KnownMachine {
  id: string;
  name: string;
}

export interface MachineReach {
  /** The client's machine records. */
  machines: readonly { readonly id: string; readonly name: string }[];
  /** Connection state per client machine id. */
  states: Readonly<Record<string, string>>;
  /** Trusted daemon machine id per client machine id. */
  ids: Readonly<Record<string, string>>;
  known: readonly KnownMachine[];
}

export const NO_REACH: MachineReach = Object.freeze({
  machines: [],
  states: {},
  ids: {},
  known: [],
});

export const THIS_MACHINE = 'This machine';
export const THIS_MACHINE_SUFFIX = ' (this machine)';

const own = (map: Readonly<Record<string, string>>, key: string): string | undefined =>
  hasOwn(map, key) ? map[key] : undefined;

/** Each client machine with a trusted id and a name of its own, the first per id winning. */
export function knownMachinesOf(
  machines: MachineReach['machines'],
  ids: MachineReach['ids'],
): KnownMachine[] {
  const seen = new Set<string>();
  const known: KnownMachine[] = [];
  for (const machine of machines) {
    const id = own(ids, machine.id);
    if (!id || machine.name === '' || seen.has(id)) continue;
    seen.add(id);
    known.push({ id, name: machine.name });
  }
  return known;
}

/** The machine's own name, else its route entry's, else the one the host kept, else the id. */
export function resolveMachineName(
  id: string,
  options: {
    known: readonly KnownMachine[];
    routes?: readonly MachineRow[];
    stored?: string;
  },
): string {
  const known = options.known.find((m) => m.id === id)?.name;
  if (known) return known;
  const routed = options.routes?.find((m) => m.machine_id === id)?.name;
  if (routed) return routed;
  return options.stored || id;
}

/** Only a record that maps to that machine id and is connected now counts. */
export function isReachable(machineId: string, reach: MachineReach): boolean {
  if (machineId === '') return false;
  return reach.machines.some(
    (m) => own(reach.ids, m.id) === machineId && own(reach.states, m.id) === 'connected',
  );
}

export function routeOf(
  host: Pick<HostRow, 'local_to' | 'local_to_name'>,
  vault: { machineId: string; machines: readonly MachineRow[] },
  reach: MachineReach,
): HostRoute {
  const localTo = host.local_to ?? '';
  if (localTo === '') return { state: 'none', machine: '', sshHost: null };
  const machine = resolveMachineName(localTo, {
    known: reach.known,
    routes: vault.machines,
    stored: host.local_to_name,
  });
  const entry = vault.machines.find((m) => m.machine_id === localTo);
  const sshHost = entry && entry.ssh_host !== '' ? entry.ssh_host : null;
  let state: RouteState;
  if (localTo === vault.machineId) state = 'here';
  else state = isReachable(localTo, reach) ? 'reachable' : 'offline';
  return { state, machine, sshHost };
}

export function hasRoute(route: HostRoute): boolean {
  return (route.state === 'reachable' || route.state === 'offline') && route.sshHost !== null;
}

/** The mark on a list row; null for "none" and "here". */
export function routeLabel(route: HostRoute): string | null {
  if (route.state === 'offline') return `Local to ${route.machine}, which is not reachable now`;
  if (route.state !== 'reachable') return null;
  return route.sshHost !== null
    ? `Local to ${route.machine}, reached through ${route.sshHost}`
    : `Local to ${route.machine}, no route set`;
}

/** The read-only pane's "Local to" value; null draws no row. */
export function routeValue(route: HostRoute): string | null {
  if (route.state === 'none') return null;
  if (route.state === 'here') return `${route.machine}${THIS_MACHINE_SUFFIX}`;
  return route.sshHost !== null
    ? `${route.machine}, through ${route.sshHost}`
    : `${route.machine}, no route set`;
}

/** The note above an offline host's details; empty otherwise. */
export function offlineNote(route: HostRoute): string {
  if (route.state !== 'offline') return '';
  const note = `Local to ${route.machine}, which is not reachable now.`;
  return route.sshHost !== null
    ? `${note} Connect goes through ${route.sshHost}, so it will most likely fail until ${route.machine} is back.`
    : note;
}

export interface LocalToNames {
  thisMachineId: string;
  known: readonly KnownMachine[];
  routes: readonly MachineRow[];
}

/** The resolver's name, using the stored pair only for the same id; this daemon is "This machine". */
export function machineNameFor(
  ctx: LocalToNames,
  id: string,
  stored: { local_to: string; local_to_name: string },
): string {
  const name = resolveMachineName(id, {
    known: ctx.known,
    routes: ctx.routes,
    stored: stored.local_to === id ? stored.local_to_name : undefined,
  });
  return name === id && id === ctx.thisMachineId ? THIS_MACHINE : name;
}

export interface MachineOption {
  id: string;
  label: string;
}

/** This daemon first, then known machines, route entries and the host's stored one, each once. */
export function machineOptions(
  ctx: LocalToNames,
  stored: { local_to: string; local_to_name: string },
): MachineOption[] {
  const ids = [
    ctx.thisMachineId,
    ...ctx.known.map((m) => m.id),
    ...ctx.routes.map((m) => m.machine_id),
    stored.local_to,
  ];
  const seen = new Set<string>();
  const options: MachineOption[] = [];
  for (const id of ids) {
    if (id === '' || seen.has(id)) continue;
    seen.add(id);
    const name = machineNameFor(ctx, id, stored);
    options.push({ id, label: id === ctx.thisMachineId ? `${name}${THIS_MACHINE_SUFFIX}` : name });
  }
  return options;
}

/** The sentence under the machine select, with or without a route entry for it. */
export function routeHint(name: string, route: MachineRow | null): string {
  return route
    ? `On ${name} it connects directly. Other machines jump through ${name}'s SSH host, ${route.ssh_host}.`
    : `Other machines can't reach ${name} yet.`;
}

/** The personal vault's hosts that may route to a machine: none local to it, or it would loop. */
export function routeChoices<T extends HostRow>(
  ctx: { routeHosts: readonly T[] },
  machineId: string,
): T[] {
  return ctx.routeHosts.filter((h) => h.source === 'vault' && h.local_to !== machineId);
}
