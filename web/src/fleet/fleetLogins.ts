// One set of limit bars per vendor login across the machines. No payload names the login a
// machine is signed in to; what a login does carry to every machine on it is its rate-limit
// windows, which reset at the same moments for all of them. Machines are grouped on strong
// evidence only: a wrong merge would hide a login, while keeping two apart costs one more card.

import { asObject } from '../core/shape';

/** One machine's account map as the limits read it. */
export interface FleetAccount {
  /** The client's machine id. */
  machineId: string;
  name: string;
  /** Vendor to its account block, as the tree's `account` holds it. */
  accounts: Readonly<Record<string, unknown>> | undefined;
  /** The machine id of its hello, by which the fleet record lists members. */
  daemonId?: string;
}

export interface LoginMachine {
  id: string;
  name: string;
  daemonId?: string;
}

export interface LoginGroup {
  /** "{vendor}|{first client id}". */
  key: string;
  /** The freshest reading on the login. */
  account: Readonly<Record<string, unknown>>;
  machines: LoginMachine[];
}

interface ResetWindow {
  id: string;
  resetsAt: number;
  durationMins?: number;
}

/** How far apart one window's reset times may read and still be the same reset, in seconds. */
export const RESET_JITTER_SECS = 120;

const LEGACY_WINDOWS = ['five_hour', 'seven_day'] as const;

const finite = (value: unknown): value is number =>
  typeof value === 'number' && Number.isFinite(value);

/** A reading's windows: its `windows` list when non-empty, else the two older fields. */
export function readingWindows(account: unknown): ResetWindow[] {
  const block = asObject(account);
  if (block === null) return [];
  const out: ResetWindow[] = [];
  if (Array.isArray(block.windows) && block.windows.length > 0) {
    for (const item of block.windows) {
      const w = asObject(item);
      if (w === null || typeof w.id !== 'string' || w.id === '' || !finite(w.resets_at)) continue;
      if (out.some((seen) => seen.id === w.id)) continue;
      const window: ResetWindow = { id: w.id, resetsAt: w.resets_at };
      if (finite(w.duration_mins)) window.durationMins = w.duration_mins;
      out.push(window);
    }
    return out;
  }
  for (const id of LEGACY_WINDOWS) {
    const w = asObject(block[id]);
    if (w !== null && finite(w.resets_at)) out.push({ id, resetsAt: w.resets_at });
  }
  return out;
}

function planOf(account: unknown): string {
  const plan = asObject(account)?.plan;
  return typeof plan === 'string' ? plan : '';
}

/** The long window: the largest stated duration, else "seven_day" when present, else the last. */
function longWindow(windows: readonly ResetWindow[]): string | undefined {
  let best: ResetWindow | undefined;
  for (const w of windows)
    if (w.durationMins !== undefined && (best === undefined || w.durationMins > best.durationMins!))
      best = w;
  if (best !== undefined) return best.id;
  if (windows.some((w) => w.id === 'seven_day')) return 'seven_day';
  return windows[windows.length - 1]?.id;
}

/** Whether two readings are the same vendor login, on the evidence of their windows. */
export function sameLogin(a: unknown, b: unknown): boolean {
  if (planOf(a) !== planOf(b)) return false;
  const left = readingWindows(a);
  const right = readingWindows(b);
  const shared = left.filter((w) => right.some((r) => r.id === w.id)).map((w) => w.id);
  if (shared.length < 2) return false;
  const longLeft = longWindow(left);
  if (longLeft === undefined || longLeft !== longWindow(right) || !shared.includes(longLeft))
    return false;
  return shared.every((id) => {
    const x = left.find((w) => w.id === id)!;
    const y = right.find((w) => w.id === id)!;
    return Math.abs(x.resetsAt - y.resetsAt) <= RESET_JITTER_SECS;
  });
}

/** A reading's time in seconds, whichever unit it came in; none when it gives none. */
function observedSecs(account: unknown): number | undefined {
  const at = asObject(account)?.observed_at;
  if (!finite(at)) return undefined;
  return at > 1e11 ? at / 1000 : at;
}

function machineOf(entry: FleetAccount): LoginMachine {
  const machine: LoginMachine = { id: entry.machineId, name: entry.name };
  if (entry.daemonId !== undefined) machine.daemonId = entry.daemonId;
  return machine;
}

/**
 * The vendor's logins across the machines, in the order of each login's first machine. A machine
 * joins the first group every reading of which is its login, else starts one; a group draws its
 * freshest reading (the first machine's when the times cannot tell).
 */
export function fleetLogins(fleet: readonly FleetAccount[], vendor: string): LoginGroup[] {
  const groups: { group: LoginGroup; readings: unknown[]; freshest: number | undefined }[] = [];
  for (const entry of fleet) {
    const accounts = entry.accounts;
    const reading =
      accounts !== undefined && Object.hasOwn(accounts, vendor) ? accounts[vendor] : undefined;
    if (readingWindows(reading).length === 0) continue;
    const at = observedSecs(reading);
    const home = groups.find((g) => g.readings.every((other) => sameLogin(other, reading)));
    if (home === undefined) {
      groups.push({
        group: {
          key: `${vendor}|${entry.machineId}`,
          account: reading as Readonly<Record<string, unknown>>,
          machines: [machineOf(entry)],
        },
        readings: [reading],
        freshest: at,
      });
      continue;
    }
    home.readings.push(reading);
    home.group.machines.push(machineOf(entry));
    if (at !== undefined && (home.freshest === undefined || at > home.freshest)) {
      home.freshest = at;
      home.group.account = reading as Readonly<Record<string, unknown>>;
    }
  }
  return groups.map((g) => g.group);
}

/** The line over a login's bars: "on {fleet}", else up to two names, else two and a count. */
export function loginMachinesLabel(names: readonly string[], fleet?: string): string {
  if (fleet !== undefined) return `on ${fleet}`;
  if (names.length <= 2) return `on ${names.join(', ')}`;
  return `on ${names[0]}, ${names[1]} and ${names.length - 2} more`;
}

/** Whether the line leaves names out, so the full list goes in its tooltip. */
export function loginMachinesShortened(names: readonly string[], fleet?: string): boolean {
  return fleet !== undefined || names.length > 2;
}

/**
 * The fleet's own name for the one login every machine with a reading is on, when at least two
 * use it and each is a member of the fleet; otherwise none, so no machine outside the fleet, or
 * without a reading, is ever claimed for it.
 */
export function fleetWideName(
  logins: readonly LoginGroup[],
  fleet: readonly FleetAccount[],
  name: string | undefined,
  members: readonly string[],
): string | undefined {
  if (name === undefined || name === '' || logins.length !== 1) return undefined;
  const machines = logins[0]!.machines;
  if (machines.length < 2 || machines.length !== fleet.length) return undefined;
  const all = machines.every((m) => m.daemonId !== undefined && members.includes(m.daemonId));
  return all ? name : undefined;
}
