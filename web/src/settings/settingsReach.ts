// Which machines Settings and the preference sync may reach: a machine other than the active one
// only over a connection whose hello names the id this client confirmed for it, and a view-only
// device takes another device's document only once every listed machine has answered and none
// of them is administered from here.

import type { DaemonInfo } from '../core/hello';
import {
  machineIdOf,
  trustedHello,
  type LiveSource,
  type MachineIds,
} from '../machines/identities';
import {
  pinnedRequests,
  refusingRequests,
  type MachineConnection,
  type MachineRequests,
} from '../machines/pool';
import type { VendorMap } from '../core/types/machineState';

/** Whether machine `id`'s own tree may reach Settings (a dropped machine's last tree as stale). */
export function settingsShows(
  pool: LiveSource,
  confirmed: MachineIds,
  activeId: string,
  id: string,
): boolean {
  if (id === activeId) return true;
  const entries = pool.getSnapshot();
  const entry = Object.hasOwn(entries, id) ? entries[id] : undefined;
  if (entry === undefined) return false;
  if (entry.conn === 'connected' && trustedHello(pool, confirmed, id) === null) return false;
  const treeId = entry.stateDaemon?.machineId;
  return treeId !== undefined && treeId === machineIdOf(confirmed, id);
}

/** Whether a pooled connection takes part in the sync: not the active machine's, and trusted. */
export function settingsSyncs(
  pool: LiveSource,
  confirmed: MachineIds,
  activeId: string,
  id: string,
): boolean {
  return id !== activeId && trustedHello(pool, confirmed, id) !== null;
}

interface RequestSets {
  /** One pinned set per hello that passed the check: a new handshake gets a new set. */
  pinned: WeakMap<DaemonInfo, MachineRequests>;
  /** One refusing set per machine id. */
  refusing: Map<string, MachineRequests>;
}

const setsByPool = new WeakMap<LiveSource, RequestSets>();

function setsOf(pool: LiveSource): RequestSets {
  let sets = setsByPool.get(pool);
  if (sets === undefined) {
    sets = { pinned: new WeakMap(), refusing: new Map() };
    setsByPool.set(pool, sets);
  }
  return sets;
}

/**
 * The requests Settings sends machine `id`: the active machine's own for the active id; else
 * requests pinned to the connection whose hello passed the identity check, which refuse once
 * that connection is gone; else requests that refuse at once. The same object comes back for the
 * same hello (and, refusing, for the same id), so consumers keyed on it do not start over.
 */
export function settingsRequests(
  pool: LiveSource,
  confirmed: MachineIds,
  activeId: string,
  id: string,
  active: MachineRequests,
): MachineRequests {
  if (id === activeId) return active;
  const sets = setsOf(pool);
  const refusing = (): MachineRequests => {
    let held = sets.refusing.get(id);
    if (held === undefined) {
      held = refusingRequests(id);
      sets.refusing.set(id, held);
    }
    return held;
  };
  const hello = trustedHello(pool, confirmed, id);
  if (hello === null) return refusing();
  const held = sets.pinned.get(hello);
  if (held !== undefined && held.machineId === id) return held;
  const pinned = pool.pinRequester(id);
  if (pinned === null) return refusing();
  const made = pinnedRequests(pinned);
  sets.pinned.set(hello, made);
  return made;
}

/** A hello administers its machine from here unless it lists scopes without "machine". */
const administers = (hello: DaemonInfo): boolean =>
  hello.scopes === undefined || hello.scopes.includes('machine');

/**
 * The view-only gate: every listed machine's dial has settled (connected, a retry past the
 * first, or an error) and no listed machine's hello, live or the last one kept, is administered.
 */
export function viewerMayAdopt(
  ids: readonly string[],
  entryOf: (id: string) => MachineConnection | undefined,
  helloOf: (id: string) => DaemonInfo | null,
): boolean {
  for (const id of ids) {
    const entry = entryOf(id);
    const settled =
      entry !== undefined &&
      (entry.conn === 'connected' ||
        (entry.retry?.attempt ?? 0) > 0 ||
        entry.lastError !== null ||
        entry.connectError !== null);
    if (!settled) return false;
    const hello = helloOf(id);
    if (hello !== null && administers(hello)) return false;
  }
  return true;
}

/**
 * The number of distinct provider CLIs the given catalogs name (each vendor counted once however
 * many machines offer it); undefined while no machine has sent a catalog.
 */
export function providerCount(catalogs: readonly (VendorMap | undefined)[]): number | undefined {
  return providerVendors(catalogs)?.length;
}

/** The vendors the sent catalogs name, each once, in the order first named; undefined before any. */
export function providerVendors(
  catalogs: readonly (VendorMap | undefined)[],
): string[] | undefined {
  const sent = catalogs.filter((catalog): catalog is VendorMap => catalog !== undefined);
  if (sent.length === 0) return undefined;
  const vendors = new Set<string>();
  for (const catalog of sent)
    for (const [vendor, entry] of Object.entries(catalog))
      if (typeof entry === 'object' && entry !== null && !Array.isArray(entry)) vendors.add(vendor);
  return [...vendors];
}
