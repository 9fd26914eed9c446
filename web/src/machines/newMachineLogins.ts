// The first time a machine connects with its agent command lines reported, the ones that still
// need the person (signed out, not installed) are offered once. Which machines were greeted is
// kept on this device; machines known when this first ran are never greeted.

import { useEffect, useState } from 'react';
import type { MachineState, VendorMap } from '../core/types/machineState';
import { readStored, writeStored } from '../settings/storage';

export const LOGIN_VENDORS = ['claude', 'codex'] as const;
export type LoginVendor = (typeof LOGIN_VENDORS)[number];
export const GREETED_KEY = 'tarvo.loginsGreeted';

export type LoginState = 'signed_in' | 'signed_out' | 'missing' | 'unknown';

export interface LoginRow {
  vendor: LoginVendor;
  state: LoginState;
  /** The masked address the daemon reported for a signed-in tool. */
  account?: string;
}

const objectAt = (value: unknown): Record<string, unknown> | null =>
  typeof value === 'object' && value !== null && !Array.isArray(value)
    ? (value as Record<string, unknown>)
    : null;

function entryOf(catalog: VendorMap | undefined, vendor: string): Record<string, unknown> | null {
  return catalog !== undefined && Object.hasOwn(catalog, vendor) ? objectAt(catalog[vendor]) : null;
}

/** One row per tool the catalog holds, in the order of `LOGIN_VENDORS`. */
export function loginRows(catalog: VendorMap | undefined): LoginRow[] {
  const rows: LoginRow[] = [];
  for (const vendor of LOGIN_VENDORS) {
    const entry = entryOf(catalog, vendor);
    if (entry === null) continue;
    if (objectAt(entry.command)?.missing === true) {
      rows.push({ vendor, state: 'missing' });
      continue;
    }
    const auth = objectAt(entry.auth);
    if (auth?.signed_in === true) {
      const row: LoginRow = { vendor, state: 'signed_in' };
      if (typeof auth.account === 'string' && auth.account !== '') row.account = auth.account;
      rows.push(row);
    } else if (auth?.signed_in === false) rows.push({ vendor, state: 'signed_out' });
    else rows.push({ vendor, state: 'unknown' });
  }
  return rows;
}

export function needsLogins(rows: readonly LoginRow[]): boolean {
  return rows.some((row) => row.state === 'signed_out' || row.state === 'missing');
}

/**
 * A start-up catalog comes before the commands are resolved and before the Claude sign-in
 * probe: a tool that is not missing is pending while its command is unresolved, or (Claude only)
 * while its sign-in is not known.
 */
function checksPending(catalog: VendorMap | undefined, rows: readonly LoginRow[]): boolean {
  return rows.some((row) => {
    if (row.state === 'missing') return false;
    const command = objectAt(entryOf(catalog, row.vendor)?.command);
    const resolved = command?.resolved;
    if (resolved === undefined || resolved === null || resolved === false || resolved === '')
      return true;
    return row.vendor === 'claude' && row.state === 'unknown';
  });
}

/** The stored greeted set; absent, blocked or unreadable storage reads as null. */
export function readGreeted(): Set<string> | null {
  const text = readStored(GREETED_KEY);
  if (text === null) return null;
  try {
    const value: unknown = JSON.parse(text);
    if (!Array.isArray(value)) return null;
    return new Set(value.filter((id): id is string => typeof id === 'string'));
  } catch {
    return null;
  }
}

export interface LoginMachine {
  id: string;
  conn: string;
  state: MachineState | null;
}

export interface GreetState {
  greeted: ReadonlySet<string>;
  queue: readonly string[];
}

/**
 * One pass over the confirmed machines in order: a connected machine whose catalog is ready is
 * greeted once (also one that needs nothing, so a later sign-out never greets it as new) and
 * queued when it needs the person. Answers the same object when nothing changed.
 */
export function greetStep(now: GreetState, machines: readonly LoginMachine[]): GreetState {
  let greeted: Set<string> | null = null;
  let queue: string[] | null = null;
  for (const machine of machines) {
    if ((greeted ?? now.greeted).has(machine.id)) continue;
    const state = machine.state;
    if (machine.conn !== 'connected' || state === null || state.catalog === undefined) continue;
    const rows = loginRows(state.catalog);
    const needs = needsLogins(rows);
    if (rows.length === 0 || (!needs && checksPending(state.catalog, rows))) continue;
    greeted ??= new Set(now.greeted);
    greeted.add(machine.id);
    if (needs && !(queue ?? now.queue).includes(machine.id)) {
      queue ??= [...now.queue];
      queue.push(machine.id);
    }
  }
  if (greeted === null && queue === null) return now;
  return { greeted: greeted ?? now.greeted, queue: queue ?? now.queue };
}

export interface NewMachineLoginsInput {
  /** Machines whose connection and identity this client confirmed, in list order. */
  machineIds: readonly string[];
  /** Every saved machine. */
  knownIds: readonly string[];
  /** The saved list is final (the registry has read it). */
  ready: boolean;
  stateOf: (id: string) => MachineState | null;
  connOf: (id: string) => string;
}

/** The machine whose dialog is due (the head of the queue), and the dismissal of it. */
export function useNewMachineLogins(input: NewMachineLoginsInput): {
  machineId: string | null;
  dismiss: () => void;
} {
  const [state, setState] = useState<GreetState | null>(null);
  let current = state;
  // Seeded once the saved list is final: with nothing stored, every machine known now counts as
  // greeted, so machines saved before this ran never get a dialog.
  if (current === null && input.ready) {
    const stored = readGreeted();
    current = { greeted: stored ?? new Set(input.knownIds), queue: [] };
  }
  if (current !== null) {
    const next = greetStep(
      current,
      input.machineIds.map((id) => ({ id, conn: input.connOf(id), state: input.stateOf(id) })),
    );
    if (next !== state) {
      current = next;
      setState(next);
    }
  }
  const greeted = current?.greeted ?? null;
  useEffect(() => {
    if (greeted === null) return;
    const stored = readGreeted();
    if (stored !== null && [...greeted].every((id) => stored.has(id))) return;
    // A refused write is ignored: the dialog may show once more on the next start.
    writeStored(GREETED_KEY, JSON.stringify([...new Set([...(stored ?? []), ...greeted])]));
  }, [greeted]);
  return {
    machineId: current?.queue[0] ?? null,
    dismiss: () => setState((s) => (s === null ? s : { ...s, queue: s.queue.slice(1) })),
  };
}
