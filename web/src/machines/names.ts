// What each machine is called. The daemon owns a machine's name and states it in every hello and
// on its tree; the client remembers what each machine last said, keyed by the client machine id,
// so the next launch shows each machine's own name before any daemon has answered. Beside it:
// the name every view shows, collisions told apart, the one-time offer to name a machine after
// its pairing name, and the check of a typed name.

import { setOwn } from '../core/bounded';
import { asObject } from '../core/shape';
import { readStoredObject, writeStored } from '../settings/storage';
import { LOCAL_DAEMON_NAME } from './registry';
import { isLocalMachineId } from './localIds';

export const MACHINE_NAMES_KEY = 'tarvo.machineNames';
/** The daemon's cap on a name, in code points. */
export const MAX_MACHINE_NAME_CHARS = 64;

export const NAME_REQUIRED = 'A name is required';
export const NAME_TOO_LONG = `A name is at most ${MAX_MACHINE_NAME_CHARS} characters`;
export const NAME_INVISIBLE = 'A name cannot contain control or invisible characters';

export interface MachineNameEntry {
  name: string;
  isDefault?: true;
  offered?: true;
}

/** Client machine id to the name it last reported. */
export type MachineNames = Readonly<Record<string, MachineNameEntry>>;

/** The least a machine needs for its name to be resolved; `name` is the record's pairing name. */
export interface NamedMachine {
  id: string;
  name: string;
  host?: string;
  port?: number;
}

export type NameCheck = { ok: true; name: string } | { ok: false; reason: string };

// Control and format characters (the bidirectional overrides and zero-width characters are
// format characters), and the line and paragraph separators: a label every device renders must
// not hide anything.
const FORBIDDEN = /[\p{Cc}\p{Cf}\u2028\u2029]/gu;
const HAS_FORBIDDEN = /[\p{Cc}\p{Cf}\u2028\u2029]/u;

const EMPTY: MachineNames = Object.freeze({});

function own<T>(map: Readonly<Record<string, T>>, key: string): T | undefined {
  return Object.hasOwn(map, key) ? map[key] : undefined;
}

function codePoints(text: string): number {
  return [...text].length;
}

export function stripInvisibleNameChars(name: string): string {
  return name.replace(FORBIDDEN, '');
}

function cleanName(name: string): string {
  return stripInvisibleNameChars(name).trim();
}

// ---- web storage ---------------------------------------------------------------------------

export function readMachineNames(): MachineNames {
  const stored = readStoredObject(MACHINE_NAMES_KEY);
  if (stored === null) return EMPTY;
  const out: Record<string, MachineNameEntry> = {};
  for (const [id, value] of Object.entries(stored)) {
    const entry = asObject(value);
    if (entry === null || typeof entry.name !== 'string') continue;
    // An older client stored whatever the machine reported.
    const name = cleanName(entry.name);
    if (name === '') continue;
    const read: MachineNameEntry = { name };
    if (entry.isDefault === true) read.isDefault = true;
    if (entry.offered === true) read.offered = true;
    setOwn(out, id, read);
  }
  return out;
}

export function writeMachineNames(names: MachineNames): void {
  const out: Record<string, unknown> = {};
  for (const [id, entry] of Object.entries(names)) setOwn(out, id, entry);
  writeStored(MACHINE_NAMES_KEY, JSON.stringify(out));
}

/**
 * The map with one machine's reported name in it. A blank (or invisible) name leaves it as it
 * was; without a default flag (a tree carries none) the previous entry's flag stands.
 */
export function upsertMachineName(
  names: MachineNames,
  id: string,
  reported: string,
  isDefault: boolean | null | undefined,
): MachineNames {
  const name = cleanName(reported);
  if (name === '') return names;
  const previous = own(names, id);
  const flag = isDefault ?? previous?.isDefault === true;
  const entry: MachineNameEntry = { name };
  if (flag) entry.isDefault = true;
  if (previous?.offered) entry.offered = true;
  if (
    previous !== undefined &&
    previous.name === name &&
    previous.isDefault === entry.isDefault &&
    previous.offered === entry.offered
  )
    return names;
  const next: Record<string, MachineNameEntry> = { ...names };
  setOwn(next, id, entry);
  return next;
}

export function rememberMachineName(
  id: string,
  name: string,
  isDefault: boolean | null | undefined,
): MachineNames {
  const before = readMachineNames();
  const after = upsertMachineName(before, id, name, isDefault);
  if (after !== before) writeMachineNames(after);
  return after;
}

export function markNameOffered(names: MachineNames, id: string): MachineNames {
  const entry = own(names, id);
  if (entry === undefined || entry.offered) return names;
  const next: Record<string, MachineNameEntry> = { ...names };
  setOwn(next, id, { ...entry, offered: true });
  return next;
}

export function rememberNameOffered(id: string): MachineNames {
  const before = readMachineNames();
  const after = markNameOffered(before, id);
  if (after !== before) writeMachineNames(after);
  return after;
}

// ---- resolving -----------------------------------------------------------------------------

/** The name the machine reported, or none when it never answered. */
export function machineOwnName(machine: { id: string }, names: MachineNames): string | null {
  return own(names, machine.id)?.name ?? null;
}

/** The list under the machines' own names only, the empty text for one never heard from. */
export function ownNamedMachines<M extends NamedMachine>(
  machines: readonly M[],
  names: MachineNames,
): M[] {
  return machines.map((m) => ({ ...m, name: machineOwnName(m, names) ?? '' }));
}

function hasPort(port: number | undefined): port is number {
  return port !== undefined && Number.isInteger(port) && port > 0;
}

/** "host:port", the host alone when the port is unknown, or none without a host. */
function endpointOf(machine: NamedMachine): string | null {
  const host = (machine.host ?? '').trim();
  if (host === '') return null;
  return hasPort(machine.port) ? `${host}:${machine.port}` : host;
}

export function machineDisplayName(
  machine: NamedMachine,
  names: MachineNames,
  hostName: string | null,
): string {
  const own = machineOwnName(machine, names);
  if (own !== null) return own;
  if (isLocalMachineId(machine.id)) {
    const host = (hostName ?? '').trim();
    return host !== '' ? host : LOCAL_DAEMON_NAME;
  }
  return endpointOf(machine) ?? machine.name;
}

/** Every machine's display name in list order; a name shared by several gets " · " and the endpoint. */
export function machineDisplayNames(
  machines: readonly NamedMachine[],
  names: MachineNames,
  hostName: string | null,
): string[] {
  const resolved = machines.map((m) => machineDisplayName(m, names, hostName));
  const counts = new Map<string, number>();
  for (const name of resolved) counts.set(name, (counts.get(name) ?? 0) + 1);
  return resolved.map((name, i) => {
    if ((counts.get(name) ?? 0) < 2) return name;
    const endpoint = endpointOf(machines[i] as NamedMachine);
    return endpoint === null || endpoint === name ? name : `${name} · ${endpoint}`;
  });
}

// ---- the pairing-name offer ----------------------------------------------------------------

/** The pairing name to offer once for a paired machine that still carries its boot name, or none. */
export function machineNameOffer(machine: NamedMachine, names: MachineNames): string | null {
  if (isLocalMachineId(machine.id)) return null;
  const entry = own(names, machine.id);
  if (entry === undefined || entry.isDefault !== true || entry.offered) return null;
  const pairing = machine.name.trim();
  if (pairing === '' || pairing === entry.name) return null;
  // A freshly paired machine carries the address it was paired at until its first hello.
  const lower = pairing.toLowerCase();
  const host = (machine.host ?? '').trim().toLowerCase();
  if (lower === host) return null;
  if (hasPort(machine.port) && lower === `${host}:${machine.port}`) return null;
  // Counted as the daemon and the rename check count it: in code points.
  if (codePoints(pairing) > MAX_MACHINE_NAME_CHARS) return null;
  return pairing;
}

export function machineNameOffers(
  machines: readonly NamedMachine[],
  names: MachineNames,
): Readonly<Record<string, string>> {
  const out: Record<string, string> = {};
  for (const m of machines) {
    const offer = machineNameOffer(m, names);
    if (offer !== null) setOwn(out, m.id, offer);
  }
  return out;
}

// ---- typed names ---------------------------------------------------------------------------

/** The trimmed name a rename may be sent with, or why it may not. */
export function checkMachineName(typed: string): NameCheck {
  const name = typed.trim();
  if (name === '') return { ok: false, reason: NAME_REQUIRED };
  if (codePoints(name) > MAX_MACHINE_NAME_CHARS) return { ok: false, reason: NAME_TOO_LONG };
  if (HAS_FORBIDDEN.test(name)) return { ok: false, reason: NAME_INVISIBLE };
  return { ok: true, name };
}
