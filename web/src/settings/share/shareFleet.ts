// The fleet as the sharing views read it ("fleet.get" on the picked machine), which members can
// take a shared field (by the versions their hellos state), and the two writes of the settings
// share dialog: "fleet.capability.share" for a share, and a carry of the field with only its
// machines changed. Each write reads the record again right before it and refuses to write over
// a change it did not see.

import { ControlError } from '../../core/controlError';
import type { ControlRequester } from '../../core/controlRequester';
import type { DaemonInfo } from '../../core/hello';
import { asObject } from '../../core/shape';
import { canonicalJson, type FieldStamp } from '../../records/stamps';
import { daemonAtLeast } from '../../fleet/fleetVersions';
import {
  fleetMembers,
  fleetValueCap,
  isFleetId,
  SHARED_SETTINGS_SINCE,
  type FleetMemberEntry,
} from '../../workspaces/fleetRecord';
import { itemsKey, settingsKey, type SettingsList, type ShareMachinesValue } from './settingsShare';
import { encodedBytes } from './daemonBytes';
import {
  FLEET_FULL,
  ITEMS_GONE,
  LIST_TOO_LARGE,
  MEMBER_TOO_OLD,
  MOVED,
  NOT_SHARED_LIST,
  SAME_TIME,
} from './shareWords';

export interface ShareFleet {
  id: string;
  /** The fleet's name, or "the fleet" while it has none. */
  name: string;
  members: FleetMemberEntry[];
  fields: Record<string, FieldStamp>;
}

const isStamp = (v: unknown): v is FieldStamp => {
  const o = asObject(v);
  return (
    o !== null &&
    Object.hasOwn(o, 'value') &&
    typeof o.updated_at === 'number' &&
    typeof o.machine_id === 'string'
  );
};

/** A "fleet.get" answer as the views read it; null outside a fleet or for an unreadable one. */
export function readShareFleet(reply: unknown): ShareFleet | null {
  const fleet = asObject(asObject(reply)?.fleet);
  if (fleet === null || !isFleetId(fleet.id)) return null;
  const raw = asObject(fleet.fields);
  if (raw === null) return null;
  const fields: Record<string, FieldStamp> = {};
  for (const [key, stamp] of Object.entries(raw)) if (isStamp(stamp)) fields[key] = stamp;
  const named = fields.name?.value;
  const name = typeof named === 'string' && named.trim() !== '' ? named : 'the fleet';
  return { id: fleet.id, name, members: fleetMembers(fields), fields };
}

export async function fetchShareFleet(request: ControlRequester): Promise<ShareFleet | null> {
  return readShareFleet(await request('fleet.get', {}));
}

/** The hellos the page knows, by the daemon machine id they state. */
export function hellosById(hellos: readonly (DaemonInfo | null)[]): Map<string, DaemonInfo> {
  const out = new Map<string, DaemonInfo>();
  for (const h of hellos) if (h?.machineId !== undefined) out.set(h.machineId, h);
  return out;
}

export interface MemberVersions {
  /** Members whose daemon is older than the version the field needs. */
  tooOld: string[];
  /** Members the page knows no hello of. */
  unknown: string[];
}

/** Which members cannot be shown to take a field that needs `since` (a development build can). */
export function memberVersions(
  members: readonly FleetMemberEntry[],
  hellos: ReadonlyMap<string, DaemonInfo>,
  since: string = SHARED_SETTINGS_SINCE,
): MemberVersions {
  const out: MemberVersions = { tooOld: [], unknown: [] };
  for (const m of members) {
    const hello = hellos.get(m.machineId);
    if (typeof hello?.build?.version !== 'string') out.unknown.push(m.name);
    else if (!daemonAtLeast(hello, since)) out.tooOld.push(m.name);
  }
  return out;
}

/** The same stamp: time, writer and value. */
export function sameStamp(a: FieldStamp | undefined, b: FieldStamp | undefined): boolean {
  if (a === undefined || b === undefined) return a === b;
  return (
    a.updated_at === b.updated_at &&
    a.machine_id === b.machine_id &&
    canonicalJson(a.value) === canonicalJson(b.value)
  );
}

export type ShareOutcome =
  | { kind: 'shared'; fleet: ShareFleet | null }
  | { kind: 'refused'; text: string; fleet: ShareFleet | null }
  /** The field moved since the preview: the dialog shows the fresh record and asks again. */
  | { kind: 'moved'; text: string; fleet: ShareFleet };

/** The sentence for a refused share. */
export function refusalSentence(code: string, field?: string): string {
  if (code === 'bad_request' && (field === 'rules' || field === 'names')) return ITEMS_GONE;
  if (code === 'bad_request') return MEMBER_TOO_OLD;
  if (code === 'over_cap') return FLEET_FULL;
  return NOT_SHARED_LIST;
}

function errorSentence(error: unknown): string {
  if (error instanceof ControlError) {
    const field = asObject(error.data)?.field;
    return refusalSentence(error.code, typeof field === 'string' ? field : undefined);
  }
  return NOT_SHARED_LIST;
}

/** What a share's or carry's answer says of one field: written, refused (and how), or raced. */
export function answerOf(
  reply: unknown,
  field: string,
): { kind: 'ok' } | { kind: 'refused'; code: string } | { kind: 'raced' } | { kind: 'unread' } {
  const answer = asObject(reply);
  const refused = asObject(answer?.refused);
  const accepted = asObject(answer?.accepted);
  if (answer === null || accepted === null) return { kind: 'unread' };
  const code = refused !== null && Object.hasOwn(refused, field) ? refused[field] : undefined;
  if (typeof code === 'string') return { kind: 'refused', code };
  if (accepted[field] === true) return { kind: 'ok' };
  if (accepted[field] === false) return { kind: 'raced' };
  return { kind: 'unread' };
}

async function freshFleet(request: ControlRequester, id: string): Promise<ShareFleet | null> {
  const fleet = await fetchShareFleet(request);
  return fleet !== null && fleet.id === id ? fleet : null;
}

async function afterWrite(request: ControlRequester, id: string): Promise<ShareFleet | null> {
  return freshFleet(request, id).catch(() => null);
}

// The device name the daemon writes as `shared_by` is not known here: count the widest one, 64
// code points that each encode as a six-byte escape.
const WIDEST_SHARER = '<'.repeat(64);
const SOME_MACHINE = `m_${'0'.repeat(32)}`;

/**
 * Whether the field a share of `items` writes stays within the record's value cap, its value
 * counted as the daemon encodes it (a list past it would fail every holder's record check).
 */
export function settingsShareFits(
  list: SettingsList,
  items: readonly string[],
  machines: ShareMachinesValue,
  sharedFrom: string | undefined,
): boolean {
  const value = {
    [itemsKey(list)]: [...items],
    machines,
    shared_from: sharedFrom ?? SOME_MACHINE,
    shared_by: WIDEST_SHARER,
  };
  return encodedBytes(value) <= fleetValueCap(settingsKey(list));
}

/** Whether a held value rewritten with other machines stays within the cap. */
export function machinesChangeFits(
  list: SettingsList,
  value: Record<string, unknown>,
  machines: ShareMachinesValue,
): boolean {
  return encodedBytes({ ...value, machines }) <= fleetValueCap(settingsKey(list));
}

/**
 * Shares `items` as the fleet's copy of `list`. `seen` is the field's stamp the preview was made
 * from; when the record moved since, nothing is written and the fresh record comes back.
 */
export async function shareSettingsList(
  request: ControlRequester,
  fleetId: string,
  list: SettingsList,
  items: readonly string[],
  machines: ShareMachinesValue,
  seen: FieldStamp | undefined,
  sharedFrom?: string,
): Promise<ShareOutcome> {
  const field = settingsKey(list);
  if (!settingsShareFits(list, items, machines, sharedFrom))
    return { kind: 'refused', text: LIST_TOO_LARGE, fleet: null };
  try {
    const fleet = await freshFleet(request, fleetId);
    if (fleet === null) return { kind: 'refused', text: SAME_TIME, fleet: null };
    if (!sameStamp(fleet.fields[field], seen)) return { kind: 'moved', text: MOVED, fleet };
    const reply = await request('fleet.capability.share', {
      kind: 'settings',
      name: list,
      [itemsKey(list)]: [...items],
      machines,
    });
    const answer = answerOf(reply, field);
    const after = await afterWrite(request, fleetId);
    if (answer.kind === 'ok') return { kind: 'shared', fleet: after };
    if (answer.kind === 'raced') return { kind: 'refused', text: SAME_TIME, fleet: after };
    const text = answer.kind === 'refused' ? refusalSentence(answer.code) : NOT_SHARED_LIST;
    return { kind: 'refused', text, fleet: after };
  } catch (error) {
    return { kind: 'refused', text: errorSentence(error), fleet: null };
  }
}

/**
 * Changes only the machines of the fleet's copy of `list`: the field must still hold the stamp
 * the dialog opened on; the fresh value is written whole with `machines` replaced, stamped one
 * past it, as a carry (so a newer write another member made still wins).
 */
export async function saveShareMachines(
  request: ControlRequester,
  fleetId: string,
  list: SettingsList,
  machines: ShareMachinesValue,
  seen: FieldStamp | undefined,
): Promise<ShareOutcome> {
  const field = settingsKey(list);
  try {
    const fleet = await freshFleet(request, fleetId);
    const held = fleet?.fields[field];
    const value = asObject(held?.value);
    if (fleet === null || held === undefined || value === null || !sameStamp(held, seen))
      return { kind: 'refused', text: SAME_TIME, fleet };
    if (!machinesChangeFits(list, value, machines))
      return { kind: 'refused', text: LIST_TOO_LARGE, fleet };
    const reply = await request('fleet.set', {
      fleet: {
        id: fleetId,
        fields: { [field]: { value: { ...value, machines }, updated_at: held.updated_at + 1 } },
      },
      carry: true,
    });
    const answer = answerOf(reply, field);
    const after = await afterWrite(request, fleetId);
    if (answer.kind === 'ok') return { kind: 'shared', fleet: after };
    if (answer.kind === 'raced') return { kind: 'refused', text: SAME_TIME, fleet: after };
    const text = answer.kind === 'refused' ? refusalSentence(answer.code) : NOT_SHARED_LIST;
    return { kind: 'refused', text, fleet: after };
  } catch (error) {
    return { kind: 'refused', text: errorSentence(error), fleet: null };
  }
}
