// Signing an agent CLI in runs the CLI's own sign-in command in a terminal on its machine; the
// client never reads, makes or stores a login. These are the rules around it: the command, what
// the catalog says about the login, the watch that notices the sign-in terminal ending, the
// tidy-up of its empty tab, and the phase the dialog shows.

import { asObject, isNonEmptyString } from '../core/shape';
import type { MachineClis } from '../fleet/placement';
import type { Catalog } from './catalog';

export const SIGN_IN_UNSEEN_LIMIT_MS = 30_000;
export const SIGN_IN_CHECK_MS = 10_000;

export type SignInStatus = 'signed_in' | 'signed_out' | 'unknown';
export type SignInPhase = 'opening' | 'waiting' | 'failed' | 'checking' | 'ended' | 'signed_in';

export interface SignInView {
  status: SignInStatus;
  method?: string;
  canSignIn: boolean;
}

export interface SignInOrigin {
  workspaceId: string;
  tabId: string;
}

export interface FinishedSignIn {
  vendor: string;
  paneId: string;
  tabId?: string;
  origin?: SignInOrigin;
  ended: 'exited' | 'removed';
}

function vendorBlock(catalog: Catalog | null | undefined, vendor: string) {
  return catalog && Object.hasOwn(catalog, vendor) ? asObject(catalog[vendor]) : null;
}

/** The CLI path the machine resolved; absent where this device may not see it. */
export function resolvedCli(catalog: Catalog | null | undefined, vendor: string): string | null {
  const resolved = asObject(vendorBlock(catalog, vendor)?.command)?.resolved;
  return isNonEmptyString(resolved) ? resolved : null;
}

/** The CLI's own sign-in command on that machine; none for another vendor or a hidden path. */
export function signInArgv(
  catalog: Catalog | null | undefined,
  vendor = 'claude',
): string[] | null {
  const cli = resolvedCli(catalog, vendor);
  if (cli === null) return null;
  if (vendor === 'claude') return [cli, 'auth', 'login'];
  if (vendor === 'codex') return [cli, 'login', '--device-auth'];
  return null;
}

export function signInView(
  catalog: Catalog | null | undefined,
  options: { profiled?: boolean; vendor?: string } = {},
): SignInView {
  const vendor = options.vendor ?? 'claude';
  // A pane on a provider profile talks to another endpoint: the CLI's own login says nothing.
  if (options.profiled === true) return { status: 'unknown', canSignIn: false };
  const auth = asObject(vendorBlock(catalog, vendor)?.auth);
  const signedIn = auth?.signed_in;
  if (typeof signedIn !== 'boolean') return { status: 'unknown', canSignIn: false };
  if (signedIn) {
    return {
      status: 'signed_in',
      ...(isNonEmptyString(auth?.method) ? { method: auth.method } : {}),
      canSignIn: false,
    };
  }
  return { status: 'signed_out', canSignIn: signInArgv(catalog, vendor) !== null };
}

export function signInPhase(input: {
  signedIn: boolean;
  pane: { status: string } | null;
  goneAt: number | null;
  now: number;
  /** The pane was in the tree at some point; false while it never appeared. Default true. */
  seen?: boolean;
}): SignInPhase {
  if (input.signedIn) return 'signed_in';
  if (input.pane !== null) return input.pane.status === 'running' ? 'waiting' : 'failed';
  if (input.goneAt === null) return 'opening';
  // A pane that never appeared ran no sign-in: there is nothing to check.
  if (input.seen === false) return 'ended';
  return input.now - input.goneAt < SIGN_IN_CHECK_MS ? 'checking' : 'ended';
}

interface WatchEntry {
  vendor: string;
  machineId: string;
  paneId: string;
  origin?: SignInOrigin;
  addedAt: number;
  /** The tab the pane was last seen in; set once it has been in the tree. */
  tabId?: string;
}

export interface WatchedPane {
  status: string;
  tabId: string;
}

export interface SignInWatch {
  add(
    machineId: string,
    paneId: string,
    options: { vendor: string; origin?: SignInOrigin; tabId?: string; now: number },
  ): void;
  /** Judges that machine's entries against its panes; answers the sign-ins that finished. */
  observe(
    machineId: string,
    panes: ReadonlyMap<string, WatchedPane>,
    now: number,
  ): FinishedSignIn[];
  watching(machineId: string, paneId: string): boolean;
  /** Whether any sign-in on the machine is watched: without one, its panes need no reading. */
  watchingOn(machineId: string): boolean;
}

/** `resolve` asks the machine to look for the vendor's CLI and its login again. */
export function createSignInWatch(
  resolve: (machineId: string, vendor: string) => void,
): SignInWatch {
  const entries = new Map<string, WatchEntry>();
  const keyOf = (machineId: string, paneId: string) => `${machineId}\n${paneId}`;
  return {
    add(machineId, paneId, { vendor, origin, tabId, now }) {
      entries.set(keyOf(machineId, paneId), {
        vendor,
        machineId,
        paneId,
        addedAt: now,
        ...(origin ? { origin } : {}),
        ...(tabId ? { tabId } : {}),
      });
    },
    observe(machineId, panes, now) {
      const finished: FinishedSignIn[] = [];
      const vendors = new Set<string>();
      for (const [key, entry] of entries) {
        if (entry.machineId !== machineId) continue;
        const pane = panes.get(entry.paneId);
        if (pane?.status === 'running') {
          entry.tabId = pane.tabId;
          continue;
        }
        if (pane === undefined && entry.tabId === undefined) {
          // Never seen: wait a while, then give up without asking (it may be another machine's).
          if (now - entry.addedAt > SIGN_IN_UNSEEN_LIMIT_MS) entries.delete(key);
          continue;
        }
        entries.delete(key);
        vendors.add(entry.vendor);
        const tabId = pane?.tabId ?? entry.tabId;
        finished.push({
          vendor: entry.vendor,
          paneId: entry.paneId,
          ...(tabId ? { tabId } : {}),
          ...(entry.origin ? { origin: entry.origin } : {}),
          ended: pane === undefined ? 'removed' : 'exited',
        });
      }
      for (const vendor of vendors) resolve(machineId, vendor);
      return finished;
    },
    watching(machineId, paneId) {
      return entries.has(keyOf(machineId, paneId));
    },
    watchingOn(machineId) {
      for (const entry of entries.values()) if (entry.machineId === machineId) return true;
      return false;
    },
  };
}

interface TabLike {
  id: string;
  panes?: readonly unknown[];
}
interface WorkspaceLike {
  id: string;
  tabs?: readonly TabLike[];
}

/**
 * The empty tab a clean sign-in left, to delete quietly, and the session to go back to when that
 * tab is on screen. A tab the person put other panes in is theirs; a failed sign-in stays.
 */
export function signInCleanup(
  workspaces: readonly WorkspaceLike[],
  finished: FinishedSignIn,
  selectedTab: string | null,
): { deleteTab: string; backTo: SignInOrigin | null } | null {
  if (finished.ended !== 'removed' || finished.tabId === undefined) return null;
  const tab = workspaces.flatMap((w) => w.tabs ?? []).find((t) => t.id === finished.tabId);
  if (tab === undefined || (tab.panes ?? []).length > 0) return null;
  const origin = finished.origin;
  const originLives =
    origin !== undefined &&
    origin.tabId !== tab.id &&
    workspaces.some(
      (w) => w.id === origin.workspaceId && (w.tabs ?? []).some((t) => t.id === origin.tabId),
    );
  return {
    deleteTab: tab.id,
    backTo: selectedTab === tab.id && originLives ? origin : null,
  };
}

/**
 * The names of the other machines where the vendor's CLI is installed and signed in, in the
 * machines' order; a machine without a name yet is never named.
 */
export function signedInElsewhere(
  readiness: Readonly<Record<string, MachineClis | undefined>>,
  machines: readonly { id: string; name: string }[],
  here: string,
  vendor: string,
): string[] {
  return machines
    .filter((m) => m.id !== here && m.name !== '')
    .filter((m) => {
      const r = readiness[m.id]?.[vendor];
      return r?.installed === true && r.signedIn === true;
    })
    .map((m) => m.name);
}

/** The start-elsewhere button's words, or null when no machine has the CLI signed in. */
export function startElsewhereWords(
  names: readonly string[],
  cli: string,
): { label: string; hint: string } | null {
  if (names.length === 0) return null;
  if (names.length === 1)
    return { label: `Start on ${names[0]} instead`, hint: `${cli} is signed in on ${names[0]}.` };
  const all = `${names.slice(0, -1).join(', ')} and ${names.at(-1)}`;
  return { label: 'Start on another machine instead', hint: `${cli} is signed in on ${all}.` };
}

/** What the dialog shows of the sign-in under way. */
export interface SignInShown {
  vendor: string;
  machineId: string;
  /** Null until the daemon named the pane. */
  paneId: string | null;
  /** The person hid the dialog to keep waiting. */
  hidden: boolean;
  /** When the dialog learnt the pane's id. */
  namedAt: number | null;
}

/** The sign-in the app wires up and hands to the views that start or show one. */
export interface SignInApi {
  signIn(target: { machineId: string; vendor?: string; origin?: SignInOrigin }): Promise<void>;
  shown: SignInShown | null;
  hide(): void;
  /** Forgets the shown sign-in without touching its pane. */
  drop(): void;
  /** Stops the shown attempt: closes its pane, or the pane still on its way. */
  cancel(): Promise<void>;
  /** Restarts a failed pane in place and watches it again. */
  watchAgain(machineId: string, paneId: string, vendor: string): void;
}
