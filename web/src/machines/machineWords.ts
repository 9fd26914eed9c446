// What the machines list, its summary and the machine card say about a machine: state words,
// the connected count, the summary's one line, the daemon and error lines, and the daemon
// versions of the sidebar foot. Pure, so the views draw and these decide.

import type { DaemonInfo } from '../core/hello';
import { secondsUntil, type RetrySchedule } from '../core/reconnectingSocket';
import { daemonVerdict } from '../releases/daemonVerdict';
import { lastConnected } from './fleetWords';
import type { Machine, MachineConnState } from './records';
import type { MachineVersion } from './versionRows';

/** What a person reads about a machine's connection; an error reads as offline. */
export const STATE_WORD: Readonly<Record<MachineConnState, string>> = {
  connected: 'Connected',
  connecting: 'Reconnecting',
  disconnected: 'Offline',
  error: 'Offline',
};

export const NO_MACHINE = 'No machine';
export const MACHINES_TITLE = 'Machines';
export const ALL_MACHINES = 'All machines';
export const ADD_CONNECTION = 'Add connection';
export const ADD_CONNECTION_TITLE = 'Add a connection to this client';
export const PAIRING_NEEDS_DESKTOP = 'Pairing needs the desktop app';
export const THIS_COMPUTER = 'this computer';
export const CONNECTION_ERROR = 'Connection error';
export const MEASURING = 'measuring…';
export const NOT_CONNECTED = 'Not connected';
export const UNCONFIRMED_LABEL = 'Identity not confirmed';
export const UNCONFIRMED_HINT =
  'This machine answered under a new identity or certificate. Nothing reaches it across machines until the change is confirmed.';
export const REMOVE_LOCAL_NOTE = 'The daemon keeps running; add it again from Add connection.';

type States = Readonly<Record<string, MachineConnState | undefined>>;

const stateOf = (states: States, id: string): MachineConnState =>
  (Object.hasOwn(states, id) ? states[id] : undefined) ?? 'disconnected';

function connectedCount(machines: readonly Pick<Machine, 'id'>[], states: States): number {
  return machines.filter((m) => stateOf(states, m.id) === 'connected').length;
}

export function connectedLine(machines: readonly Pick<Machine, 'id'>[], states: States): string {
  return `${connectedCount(machines, states)} of ${machines.length} machines connected`;
}

export function connectedShort(machines: readonly Pick<Machine, 'id'>[], states: States): string {
  return `${connectedCount(machines, states)} of ${machines.length} connected`;
}

/** The error line of a machine in "error": its too-old daemon, or a connection error. */
export function machineErrorLine(latest: string | null, hello: DaemonInfo | null): string {
  const version = hello?.build?.version;
  if (version !== undefined && daemonVerdict(hello, latest).kind === 'daemon-behind')
    return `Daemon ${version} too old`;
  return CONNECTION_ERROR;
}

/** The word a list row and the one-machine summary show for a state. */
export function rowStateWord(
  state: MachineConnState,
  latest: string | null,
  hello: DaemonInfo | null,
): string {
  return state === 'error' ? machineErrorLine(latest, hello) : STATE_WORD[state];
}

/** The tail after the state word on the one-machine summary, or none. */
export function summaryTail(facts: {
  state: MachineConnState;
  latencyMs: number | null;
  retry: RetrySchedule | null;
  lastSeen: number | null;
  now: number;
}): string | null {
  const { state, latencyMs, retry, lastSeen, now } = facts;
  if (state === 'connected' && latencyMs !== null) return `${Math.round(latencyMs)} ms`;
  // Nothing armed means mid dial: a countdown to a moment nobody promised would be wrong.
  if (state === 'connecting' && retry !== null) return `${secondsUntil(retry.at, now)}s`;
  if (state === 'disconnected' && lastSeen !== null) return lastConnected(lastSeen, now);
  return null;
}

/** Whether the summary's tail needs a one-second clock. */
export function summaryTicks(state: MachineConnState, retry: unknown, lastSeen: unknown): boolean {
  return (
    (state === 'connecting' && retry !== null) || (state === 'disconnected' && lastSeen !== null)
  );
}

/** "tarvod 0.25.0 · protocol 2"; "Not connected" without a hello. */
export function daemonLine(hello: DaemonInfo | null): string {
  if (hello === null) return NOT_CONNECTED;
  const slash = hello.name.indexOf('/');
  const name = slash === -1 ? hello.name : hello.name.slice(0, slash);
  const version = hello.build?.version;
  return `${[name, version].filter((p) => p !== undefined && p !== '').join(' ')} · protocol ${hello.protocol}`;
}

export interface FooterDaemons {
  attached: string | null;
  machines: { name: string; version: string }[];
}

/** The daemon version of the machine in view and every known version, for the sidebar foot. */
export function footerDaemons(
  rows: readonly MachineVersion[],
  viewId: string,
  liveHello: (id: string) => DaemonInfo | null,
): FooterDaemons {
  const machines: { name: string; version: string }[] = [];
  let attached: string | null = null;
  for (const row of rows) {
    if (row.id === viewId) attached = liveHello(row.id)?.build?.version ?? row.version;
    if (row.version !== null) machines.push({ name: row.name, version: row.version });
  }
  return { attached, machines };
}

/** "a 1.2.0 · b 1.3.0" when the known versions differ; none when they are all one. */
export function differingVersions(daemons: FooterDaemons): string | null {
  const versions = new Set(daemons.machines.map((m) => m.version));
  if (versions.size < 2) return null;
  return daemons.machines.map((m) => `${m.name} ${m.version}`).join(' · ');
}

/** "Updating" offers: only a machine in "error" the updater says it can update. */
export function offersUpdate(
  id: string,
  state: MachineConnState,
  updater: { canUpdate: (id: string) => boolean } | null | undefined,
): boolean {
  return state === 'error' && updater != null && updater.canUpdate(id);
}

/** The chip naming the machine a row lives on: "name · since", or whichever is given. */
export function machineChipText(
  name: string | undefined,
  since: string | undefined,
): string | null {
  const parts = [name, since].filter((p): p is string => p !== undefined && p !== '');
  return parts.length === 0 ? null : parts.join(' · ');
}
