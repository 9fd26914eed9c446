// Preferences on a fleet member: the sync's document kept as one stamped "pref.{key}" field per
// key of the fleet record, newest wins per field, so two devices that change different
// preferences both keep their change. The per-key merge measures each key against the base, the
// value of that key the last time this device and the record agreed.

import type { DaemonInfo } from '../core/hello';
import { asObject } from '../core/shape';
import { hasScope } from '../core/trust';
import type { ControlRequester } from '../core/types/connection';
import type { FieldStamp } from '../records/stamps';
import { prefWriteScope } from '../settings/prefScopes';
import { parseJsonText, isPlainObject, readStored, writeStored } from '../settings/storage';
import type { FleetWriteResult } from './fleetCarrier';
import { checkFleetFields, PREF_FIELD_PREFIX } from './fleetRecord';

export const FLEET_BASE_KEY = 'tarvo.sync.fleetBase';
export { PREF_FIELD_PREFIX };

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

// ---- the transport ----------------------------------------------------------------------------

/** What each connection last read of the record's preferences, by fleet, target and revision. */
export const MAX_READ_CACHE = 64;
const reads = new Map<string, Record<string, unknown> | null>();

function remember(key: string | undefined, prefs: Record<string, unknown> | null): void {
  if (key === undefined) return;
  reads.delete(key);
  reads.set(key, prefs);
  while (reads.size > MAX_READ_CACHE) {
    const oldest = reads.keys().next().value;
    if (oldest === undefined) break;
    reads.delete(oldest);
  }
}

/** Test hook: how many connection reads are kept. */
export function readCacheSize(): number {
  return reads.size;
}

export interface FleetPrefsDocument {
  prefs: Record<string, unknown>;
  updated_at: number;
  device: string;
}

/**
 * The document assembled from a record's "pref." fields: each live value under its key, the
 * newest stamp, and the name of the member whose machine made it; null without a preference field.
 */
export function prefsFromRecord(
  fields: Readonly<Record<string, FieldStamp>>,
): FleetPrefsDocument | null {
  const prefs: Record<string, unknown> = {};
  let newest: FieldStamp | null = null;
  let any = false;
  for (const field of Object.keys(fields)) {
    if (!field.startsWith(PREF_FIELD_PREFIX)) continue;
    const stamp = fields[field];
    if (stamp === undefined) continue;
    any = true;
    if (newest === null || stamp.updated_at > newest.updated_at) newest = stamp;
    if (stamp.value !== null) prefs[field.slice(PREF_FIELD_PREFIX.length)] = stamp.value;
  }
  if (!any || newest === null) return null;
  const member = asObject(fields[`member.${newest.machine_id}`]?.value);
  const device = typeof member?.name === 'string' ? member.name : '';
  return { prefs, updated_at: newest.updated_at, device };
}

export type FleetWriter = (
  values: Readonly<Record<string, unknown>>,
  fleetId?: string,
) => Promise<FleetWriteResult[]>;

interface ReadRecord {
  fields: Record<string, FieldStamp>;
}

/**
 * Answers "prefs.get" and "prefs.set" from the fleet record while it holds preference fields,
 * passing every other request (and both, otherwise) through.
 */
export function fleetPrefsRequester(
  request: ControlRequester,
  hello: DaemonInfo,
  fleetId: string,
  write?: FleetWriter,
  cacheKey?: string,
): ControlRequester {
  let own: Record<string, unknown> | null | undefined;
  const read = async (): Promise<ReadRecord | null> => {
    try {
      const fleet = asObject(asObject(await request('fleet.get'))?.fleet);
      if (fleet === null || fleet.id !== fleetId) return null;
      const checked = checkFleetFields(fleet.fields, Date.now());
      return checked.ok ? { fields: checked.fields } : null;
    } catch {
      return null;
    }
  };
  const known = (): Record<string, unknown> | null | undefined =>
    cacheKey !== undefined && reads.has(cacheKey) ? reads.get(cacheKey) : own;
  const keep = (prefs: Record<string, unknown> | null) => {
    own = prefs;
    remember(cacheKey, prefs);
  };
  return async (type, params = {}, options) => {
    if (type === 'prefs.get') {
      const record = await read();
      const doc = record === null ? null : prefsFromRecord(record.fields);
      keep(doc?.prefs ?? null);
      return doc ?? request(type, params, options);
    }
    if (type !== 'prefs.set') return request(type, params, options);
    const seen = known();
    if (seen === null || (seen === undefined && hasScope(hello, 'machine')))
      return request(type, params, options);
    const base = seen ?? {};
    const sent = asObject(params.prefs) ?? {};
    const sentAt = typeof params.updated_at === 'number' ? params.updated_at : 0;
    const values: Record<string, unknown> = {};
    for (const key of Object.keys(sent)) {
      if (prefWriteScope(key) === null) continue;
      if (JSON.stringify(sent[key]) !== JSON.stringify(base[key]))
        values[`${PREF_FIELD_PREFIX}${key}`] = sent[key];
    }
    const notTaken = new Set<string>();
    const fields = Object.keys(values);
    let written = false;
    if (fields.length > 0 && write !== undefined) {
      try {
        const outcomes = await write(values, fleetId);
        written = true;
        for (const field of fields) {
          const taken = outcomes.some(
            (o) =>
              !(o.lacked ?? []).includes(field) &&
              (o.result === 'saved' ||
                o.result === 'stale' ||
                (o.result === 'refused' && !(o.fields ?? []).includes(field))),
          );
          if (!taken) notTaken.add(field);
        }
      } catch {
        // No member reachable, or no writer mounted: this connection alone below.
      }
    }
    if (fields.length > 0 && !written) {
      const here: Record<string, { value: unknown; updated_at: number }> = {};
      for (const field of fields) {
        const scope = prefWriteScope(field.slice(PREF_FIELD_PREFIX.length));
        if (scope !== null && hasScope(hello, scope))
          here[field] = { value: values[field], updated_at: Math.max(1, sentAt) };
        else notTaken.add(field);
      }
      if (Object.keys(here).length > 0)
        await request('fleet.set', { fleet: { id: fleetId, fields: here }, carry: true });
    }
    const record = await read();
    const doc = record === null ? null : prefsFromRecord(record.fields);
    if (doc === null) throw new Error('the fleet record holds no preferences after the write');
    keep(doc.prefs);
    const refused = [...notTaken].map((f) => f.slice(PREF_FIELD_PREFIX.length)).sort();
    const differs = !sameByJson(doc.prefs, sent);
    const answer: Record<string, unknown> = {
      ...doc,
      updated_at: differs ? Math.max(doc.updated_at, sentAt + 1) : sentAt,
    };
    if (refused.length > 0) answer.refused = refused;
    return answer;
  };
}

/**
 * A sync target on a trusted fleet member: one document for the whole fleet, pushed per key
 * where this device holds `view`, its requester answering from the record.
 */
export function fleetSyncTarget<
  T extends {
    id: string;
    revision: number;
    machineKey: string;
    request: ControlRequester;
    fleetPush?: boolean;
  },
>(target: T, hello: DaemonInfo | null, fleetId: string | null | undefined, write?: FleetWriter): T {
  if (hello === null || fleetId == null) return target;
  return {
    ...target,
    machineKey: `fleet:${fleetId}`,
    fleetPush: hasScope(hello, 'view'),
    request: fleetPrefsRequester(
      target.request,
      hello,
      fleetId,
      write,
      [fleetId, target.id, String(target.revision)].join('\u0000'),
    ),
  };
}
