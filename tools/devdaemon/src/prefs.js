// @ts-check
// The preferences document a daemon keeps for its devices and the fleet record of a fleet
// member, each kept for the daemon's life and checked as a daemon checks them: "prefs.get" and
// "prefs.set" (newer stamp wins, keys by the scope table with their byte caps, "prefs.changed" to
// every connection) and "fleet.get" and "fleet.set" (field families, caps, stamps, write scopes,
// carries that never join a fleet).

import { randomBytes } from 'node:crypto';
import { RequestError } from './control.js';
import { pushContentReport } from './fleetContent.js';
import {
  canonicalJson,
  digestOf,
  fleetFieldScope,
  fleetValueCap,
  fleetWins,
  MAX_FLEET_FIELDS,
  MAX_STAMP_AHEAD_MS,
  prefRow,
} from './records.js';
import { applyDeviceEntries, stampOwnMember, writableAtView } from './enrol.js';
import { leaveFleet, removedItself } from './fleetLeave.js';
import { keepOf, stampBareMember, startMemberSettings, treeWithSettings, unappliedDevices } from './fleetJoin.js';

/**
 * @typedef {import('./control.js').DaemonContext} DaemonContext
 * @typedef {import('./control.js').Connection} Connection
 * @typedef {import('./records.js').Stamp} Stamp
 */

const FLEET_ID = /^f_[0-9a-f]{32}$/;
const MACHINE_ID = /^m_[0-9a-f]{32}$/;

/** @param {unknown} value @returns {value is Record<string, any>} */
const isObject = (value) => typeof value === 'object' && value !== null && !Array.isArray(value);

/** @param {unknown} value */
const bytesOf = (value) => Buffer.byteLength(JSON.stringify(value) ?? '', 'utf8');

/** @param {Connection} conn @param {string} scope */
const holds = (conn, scope) => conn.scopes.includes(scope);

// ---- preferences -------------------------------------------------------------------------------

/** @param {DaemonContext} ctx */
const documentOf = (ctx) => ({ prefs: { ...ctx.prefs.prefs }, updated_at: ctx.prefs.updated_at, device: ctx.prefs.device });

/** @type {Record<string, import('./control.js').Handler>} */
export const prefsHandlers = {
  'prefs.get': (_params, ctx) => documentOf(ctx),
  'prefs.set': (params, ctx, conn) => {
    const { prefs, updated_at: at } = params;
    if (!isObject(prefs)) throw new RequestError('bad_request', 'prefs must be an object');
    if (typeof at !== 'number' || !Number.isSafeInteger(at) || at <= 0)
      throw new RequestError('bad_request', 'updated_at must be a positive whole number');
    const held = ctx.prefs.prefs;
    for (const [key, value] of Object.entries(prefs)) {
      const row = prefRow(key);
      if (row === undefined) throw new RequestError('bad_request', `unknown preference ${JSON.stringify(key)}`);
      if (bytesOf(value) > row.maxBytes)
        throw new RequestError('bad_request', `preference ${JSON.stringify(key)} is over ${row.maxBytes} bytes`);
      const changed = !Object.hasOwn(held, key) || canonicalJson(held[key]) !== canonicalJson(value);
      if (changed && !holds(conn, row.scope))
        throw new RequestError('forbidden', `this device may not change ${JSON.stringify(key)}`, { key });
    }
    // An older document never replaces a newer one: the answer is what is stored.
    if (at > ctx.prefs.updated_at) {
      ctx.prefs = { prefs: { ...prefs }, updated_at: at, device: conn.device };
      ctx.broadcast({ type: 'event', event: 'prefs.changed', updated_at: at });
    }
    return documentOf(ctx);
  },
};

// ---- the fleet record --------------------------------------------------------------------------

/**
 * @typedef {{ id: string, rev: number, fields: Record<string, Stamp> }} FleetRecord
 */

/** The tree's mark of the fleet this daemon is in. @param {FleetRecord} fleet */
export const fleetMark = (fleet) => ({ id: fleet.id, rev: fleet.rev, digest: digestOf(fleet.fields) });

/** Puts the record's mark into the tree and pushes it. @param {DaemonContext} ctx */
export function pushMark(ctx) {
  const machine = { ...ctx.tree.machine };
  if (ctx.fleet === null) delete machine.fleet;
  else machine.fleet = fleetMark(ctx.fleet);
  ctx.tree = { ...ctx.tree, machine };
  // The settings in force follow the record's defaults.
  ctx.setTree(treeWithSettings(ctx));
  pushContentReport(ctx);
}

/**
 * Makes this daemon a member of a fleet holding `fields` (a test's set-up, or "fleet.set" without
 * a carry on a daemon in no fleet), or leaves the fleet with null. A fresh record takes the
 * preferences document as its "pref." fields, as a daemon seeds them on creating or joining.
 * @param {DaemonContext} ctx @param {{ id?: string, fields?: Record<string, Stamp> } | null} fleet
 */
export function setFleet(ctx, fleet) {
  if (fleet === null) {
    ctx.fleet = null;
    pushMark(ctx);
    return;
  }
  const id = fleet.id ?? `f_${randomBytes(16).toString('hex')}`;
  if (!FLEET_ID.test(id)) throw new RequestError('bad_request', 'fleet id must be "f_" and 32 lower-case hexadecimal digits');
  const fields = fleet.fields === undefined ? prefFields(ctx) : { ...fleet.fields };
  ctx.fleet = { id, rev: (ctx.fleet?.rev ?? 0) + 1, fields };
  // Joining, a member with a remote listener lists itself under it; the record's devices apply.
  stampOwnMember(ctx);
  applyDeviceEntries(ctx);
  pushMark(ctx);
}

/** The preferences document as "pref." fields stamped by this daemon. @param {DaemonContext} ctx */
function prefFields(ctx) {
  /** @type {Record<string, Stamp>} */
  const fields = {};
  for (const [key, value] of Object.entries(ctx.prefs.prefs)) {
    if (fleetFieldScope(`pref.${key}`) !== null)
      fields[`pref.${key}`] = { value, updated_at: ctx.prefs.updated_at, machine_id: ctx.machineId };
  }
  return fields;
}

/** @param {FleetRecord} fleet */
const recordOf = (fleet) => ({ ...fleetMark(fleet), fields: structuredClone(fleet.fields) });

/**
 * One field's checks as the daemon makes them; the refusal names the field in its message and data.
 * @param {string} field @param {unknown} raw @param {Connection} conn @param {DaemonContext} ctx @param {number} now
 * @returns {Stamp}
 */
function checkedStamp(field, raw, conn, ctx, now) {
  const refuse = (/** @type {string} */ why) => new RequestError('bad_request', `fleet field ${field}: ${why}`, { field });
  const scope = fleetFieldScope(field);
  if (scope === null) throw new RequestError('bad_request', `unknown fleet field ${JSON.stringify(field)}`, { field });
  if (ctx.script.refuseField === field) throw refuse('refused by this machine');
  if (!holds(conn, scope) && !writableAtView(field, isObject(raw) ? raw.value : undefined, conn, ctx))
    throw new RequestError('forbidden', `this device may not change the fleet field ${field}`, { field });
  if (!isObject(raw) || !Object.hasOwn(raw, 'value')) throw refuse('no value');
  const { value, updated_at: at, machine_id: by } = raw;
  if (typeof at !== 'number' || !Number.isSafeInteger(at) || at <= 0) throw refuse('no valid updated_at');
  if (at - now > MAX_STAMP_AHEAD_MS) throw refuse('its stamp is ahead of this clock');
  if (by !== undefined && (typeof by !== 'string' || !MACHINE_ID.test(by))) throw refuse('no valid machine_id');
  if (bytesOf(value) > fleetValueCap(field)) throw refuse(`over ${fleetValueCap(field)} bytes`);
  if (field === 'name' && value !== null) {
    if (typeof value !== 'string' || value !== value.trim() || [...value].length < 1 || [...value].length > 64)
      throw refuse('a fleet name is 1 to 64 characters without outer spaces');
  }
  // A stamp without a machine id lands here first: this daemon names itself.
  return { value, updated_at: at, machine_id: typeof by === 'string' ? by : ctx.machineId };
}

/**
 * Lays checked stamps over held fields: a new field past the cap is refused "over_cap", a stale
 * one (the held stamp stands over it) is not taken.
 * @param {Record<string, Stamp>} fields @param {Record<string, Stamp>} checked
 */
function takeStamps(fields, checked) {
  /** @type {Record<string, boolean>} */
  const accepted = {};
  /** @type {Record<string, string>} */
  const refused = {};
  let changed = false;
  let count = Object.keys(fields).length;
  for (const [field, stamp] of Object.entries(checked)) {
    const held = Object.hasOwn(fields, field) ? fields[field] : undefined;
    if (held === undefined && count >= MAX_FLEET_FIELDS) {
      refused[field] = 'over_cap';
      accepted[field] = false;
      continue;
    }
    if (held !== undefined && !fleetWins(field, stamp, held)) {
      accepted[field] = canonicalJson(held) === canonicalJson(stamp);
      continue;
    }
    if (held === undefined) count += 1;
    fields[field] = stamp;
    accepted[field] = true;
    changed = true;
  }
  return { accepted, refused, changed };
}

/** @type {Record<string, import('./control.js').Handler>} */
export const fleetHandlers = {
  'fleet.get': (_params, ctx) => ({ fleet: ctx.fleet === null ? null : recordOf(ctx.fleet) }),
  'fleet.set': (params, ctx, conn) => {
    const { fleet, carry } = params;
    if (!isObject(fleet) || !isObject(fleet.fields)) throw new RequestError('bad_request', 'fleet.fields must be an object');
    const id = fleet.id;
    if (id !== undefined && (typeof id !== 'string' || !FLEET_ID.test(id)))
      throw new RequestError('bad_request', 'fleet id must be "f_" and 32 lower-case hexadecimal digits');
    if (ctx.fleet === null) {
      // A carry never creates or joins a fleet.
      if (carry === true) throw new RequestError('invalid_state', 'this machine is in no fleet', { reason: 'not_in_fleet' });
      if (!holds(conn, 'machine')) throw new RequestError('forbidden', 'this device may not make a fleet');
      return createOrJoin(params, ctx, conn);
    }
    if (id !== undefined && id !== ctx.fleet.id) {
      throw new RequestError('invalid_state', 'this machine is in another fleet', { reason: 'other_fleet' });
    }
    const record = /** @type {FleetRecord} */ (ctx.fleet);
    const now = Date.now();
    /** @type {Record<string, Stamp>} */
    const checked = {};
    for (const [field, raw] of Object.entries(fleet.fields)) checked[field] = checkedStamp(field, raw, conn, ctx, now);
    const { accepted, refused, changed } = takeStamps(record.fields, checked);
    if (changed && removedItself(ctx, record.fields)) {
      record.rev += 1;
      leaveFleet(ctx, () => setFleet(ctx, null));
    } else if (changed) {
      record.rev += 1;
      applyDeviceEntries(ctx);
      pushMark(ctx);
    }
    return { fleet: recordOf(record), accepted, refused };
  },
};

/**
 * "fleet.set" on a daemon in no fleet: without an id it mints a fleet and takes the sent fields
 * stamped by itself; with an id it joins that fleet with the stamps as sent and records `keep` as
 * its own settings. Every field and every kept name is checked first: a refusal writes nothing.
 * @param {Record<string, any>} params @param {DaemonContext} ctx @param {Connection} conn
 */
function createOrJoin(params, ctx, conn) {
  const { fleet } = params;
  const id = /** @type {string | undefined} */ (fleet.id);
  const keep = keepOf(params.keep);
  if (id === undefined && keep !== null) throw new RequestError('bad_request', 'keep belongs to a join, which names the fleet');
  const now = Date.now();
  /** @type {Record<string, Stamp>} */
  const checked = {};
  for (const [field, raw] of Object.entries(fleet.fields)) {
    const stamp = checkedStamp(field, raw, conn, ctx, now);
    checked[field] = id === undefined ? { ...stamp, machine_id: ctx.machineId } : stamp;
  }
  if (id !== undefined) {
    const refused = unappliedDevices(ctx, checked);
    if (Object.keys(refused).length > 0)
      throw new RequestError('invalid_state', 'this machine cannot apply every device entry of the join, so it did not join', {
        reason: 'join_refused',
        refused,
      });
  }
  /** @type {Record<string, Stamp>} */
  const fields = prefFields(ctx);
  const { accepted, refused } = takeStamps(fields, checked);
  startMemberSettings(ctx, keep ?? []);
  setFleet(ctx, id === undefined ? { fields } : { id, fields });
  const record = /** @type {FleetRecord} */ (ctx.fleet);
  if (record.fields[`member.${ctx.machineId}`]?.machine_id !== ctx.machineId) {
    stampBareMember(ctx);
    record.rev += 1;
    pushMark(ctx);
  }
  const script = /** @type {{ dropCreateAnswer?: boolean, dropJoinAnswer?: boolean, omitKept?: boolean }} */ (ctx.script);
  // A scripted loss: the fleet is made or joined, then the socket drops before the answer.
  if ((id === undefined ? script.dropCreateAnswer : script.dropJoinAnswer) === true) conn.dropAnswer = true;
  return {
    fleet: recordOf(record),
    accepted,
    refused,
    ...(keep !== null && script.omitKept !== true ? { kept: keep } : {}),
  };
}
