// The fleet members this device stopped waiting for, or whose machine the person removed: kept on
// this device (daemon machine id to the CA the record listed then, "" for none) so that enrolment
// leaves them alone across restarts, until the record lists another CA for them.

import { isMachineId } from '../core/hello';
import {
  isPlainObject,
  parseJsonText,
  readStored,
  removeStored,
  subscribeStored,
  writeStored,
} from '../settings/storage';
import type { MergedRecord } from './carrier';
import { fleetMembers } from './fleetRecord';

export const FLEET_DECLINED_KEY = 'tarvo.fleetDeclinedMembers';

export type FleetDeclined = Readonly<Record<string, string>>;
type Records = Readonly<Record<string, MergedRecord>>;

const EMPTY: FleetDeclined = Object.freeze({});
let cachedText: string | null | undefined;
let cached: FleetDeclined = EMPTY;

function parse(text: string | null): FleetDeclined {
  const raw = parseJsonText(text);
  if (!isPlainObject(raw)) return EMPTY;
  const out: Record<string, string> = {};
  for (const [id, ca] of Object.entries(raw)) {
    // One bad entry makes the whole store unreadable: a half-read list could enrol a member
    // the person declined.
    if (!isMachineId(id) || typeof ca !== 'string') return EMPTY;
    out[id] = ca;
  }
  return Object.freeze(out);
}

/** The declined members; malformed storage reads as nothing declined. */
export function readFleetDeclined(): FleetDeclined {
  const text = readStored(FLEET_DECLINED_KEY);
  if (text !== cachedText) {
    cachedText = text;
    cached = parse(text);
  }
  return cached;
}

export function subscribeFleetDeclined(listener: () => void): () => void {
  return subscribeStored((key) => {
    if (key === FLEET_DECLINED_KEY) listener();
  });
}

function store(next: Record<string, string>): void {
  if (Object.keys(next).length === 0) removeStored(FLEET_DECLINED_KEY);
  else writeStored(FLEET_DECLINED_KEY, JSON.stringify(next));
}

export function declineFleetMember(machineId: string, ca: string): void {
  if (!isMachineId(machineId)) return;
  const held = readFleetDeclined();
  if (Object.hasOwn(held, machineId) && held[machineId] === ca) return;
  store({ ...held, [machineId]: ca });
}

export function undeclineFleetMembers(ids: readonly string[]): void {
  const held = readFleetDeclined();
  const gone = ids.filter((id) => Object.hasOwn(held, id));
  if (gone.length === 0) return;
  const next = { ...held };
  for (const id of gone) delete next[id];
  store(next);
}

export function clearFleetDeclined(): void {
  if (readStored(FLEET_DECLINED_KEY) !== null) removeStored(FLEET_DECLINED_KEY);
}

/** The CA each record lists for a member, by record order; undefined where no record lists it. */
function listedCa(machineId: string, records: Records): string | undefined {
  for (const id of Object.keys(records).sort()) {
    const record = records[id];
    if (record === undefined) continue;
    const member = fleetMembers(record.fields).find((m) => m.machineId === machineId);
    if (member !== undefined) return member.ca ?? '';
  }
  return undefined;
}

/** A removed machine some record lists as a member is declined under that record's CA. */
export function declineRemovedMachine(
  machineId: string | null | undefined,
  records: Records,
): void {
  if (!isMachineId(machineId)) return;
  const ca = listedCa(machineId, records);
  if (ca !== undefined) declineFleetMember(machineId, ca);
}

/** Sorted ids whose CA in a present record differs from the one they were declined under. */
export function staleDeclines(declined: FleetDeclined, records: Records): string[] {
  return Object.keys(declined)
    .filter((id) => {
      const ca = listedCa(id, records);
      return ca !== undefined && ca !== declined[id];
    })
    .sort();
}
