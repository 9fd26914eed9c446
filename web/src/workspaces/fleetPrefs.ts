// Preferences on a fleet member: the sync's document kept as one stamped "pref.{key}" field per
// key of the fleet record, newest wins per field, so two devices that change different
// preferences both keep their change. The per-key merge measures each key against the base, the
// value of that key the last time this device and the record agreed.

import { parseJsonText, isPlainObject, readStored, writeStored } from '../settings/storage';

export const FLEET_BASE_KEY = 'tarvo.sync.fleetBase';
export const PREF_FIELD_PREFIX = 'pref.';

interface PrefsDocumentLike {
  prefs: Record<string, unknown>;
}

const jsonOf = (value: unknown): string | undefined => JSON.stringify(value);

function sameByJson(a: Record<string, unknown>, b: Record<string, unknown>): boolean {
  const keys = Object.keys(a);
  if (keys.length !== Object.keys(b).length) return false;
  return keys.every((k) => Object.hasOwn(b, k) && jsonOf(a[k]) === jsonOf(b[k]));
}

/**
 * The per-key merge: a key this device did not change since the base takes the remote string
 * value; a key it changed keeps its local value in the document, so it is pushed even when the
 * record is newer as a whole.
 */
export function mergeFleetPrefs(
  local: Readonly<Record<string, string>>,
  base: Readonly<Record<string, unknown>>,
  remote: PrefsDocumentLike,
  keys: readonly string[],
): { document: Record<string, unknown>; adopt: Record<string, string>; push: boolean } {
  const document: Record<string, unknown> = { ...remote.prefs };
  const adopt: Record<string, string> = {};
  for (const key of keys) {
    const mine = Object.hasOwn(local, key) ? local[key] : undefined;
    const was = Object.hasOwn(base, key) ? base[key] : undefined;
    const theirs = Object.hasOwn(remote.prefs, key) ? remote.prefs[key] : undefined;
    if (jsonOf(mine) === jsonOf(was) && typeof theirs === 'string') {
      if (theirs !== mine) adopt[key] = theirs;
      continue;
    }
    if (mine !== undefined) document[key] = mine;
  }
  return { document, adopt, push: !sameByJson(document, remote.prefs) };
}

function readBases(): Record<string, unknown> {
  const parsed = parseJsonText(readStored(FLEET_BASE_KEY));
  return isPlainObject(parsed) ? parsed : {};
}

/** The base kept for a sync machine key, or null when none is (a base that does not parse is none). */
export function readFleetBase(machineKey: string): Record<string, unknown> | null {
  const bases = readBases();
  const base = Object.hasOwn(bases, machineKey) ? bases[machineKey] : undefined;
  return isPlainObject(base) ? { ...base } : null;
}

export function writeFleetBase(machineKey: string, base: Readonly<Record<string, unknown>>): void {
  const bases = readBases();
  Object.defineProperty(bases, machineKey, {
    value: { ...base },
    enumerable: true,
    writable: true,
    configurable: true,
  });
  writeStored(FLEET_BASE_KEY, JSON.stringify(bases));
}
