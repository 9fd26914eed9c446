// @ts-check
// Enrolment by key, as a member of a fleet keeps it: preauthorizations of a device's enrolment key
// ("devices.preauthorize", "devices.revoke_preauth", listed by "devices.list"), their spending when
// a pairing front asks on a code-less request (POST /__devdaemon/enrol), the remote listener a
// member lists itself under (POST /__devdaemon/listener, stamped into its own "member." entry),
// the fleet record's device entries applied to this machine's pairings, and the entries a device
// may write at "view": its own ask under its pairing key, and a machine's ask to join.

import { RequestError } from './requests.js';
import { SCOPES } from './devices.js';
import { appliesExtra } from './fleetJoin.js';
import { digestOf } from './records.js';

/**
 * @typedef {import('./control.js').DaemonContext & Record<string, any>} Ctx
 * @typedef {import('./control.js').Connection} Connection
 * @typedef {{ key: string, name: string, scopes: string[], expires_at: number, created_at: number }} Preauth
 */

export const MAX_PREAUTH_MS = 7 * 24 * 3_600_000;
/** Another member's permission to enrol here as a peer lives only for the steps of a link. */
export const MAX_PEER_PREAUTH_MS = 5 * 60_000;
const FINGERPRINT = /^sha256:[0-9a-f]{64}$/;
const DEVICE_FIELD = /^device\.(d_[0-9a-f]{32})$/;
const MEMBER_FIELD = /^member\.(m_[0-9a-f]{32})$/;
const ENDPOINT = /^(?:\[[0-9A-Za-z.:-]{1,253}\]|[0-9A-Za-z.-]{1,253}):\d{1,5}$/;
const REFUSED_CHARS = /[\p{Cc}\p{Cf}\p{Cs}\p{Zl}\p{Zp}]/u;

/** Puts the record's new mark into the tree, as every change of the record does. @param {Ctx} ctx */
const fleetMark = (/** @type {any} */ fleet) => ({ id: fleet.id, rev: fleet.rev, digest: digestOf(fleet.fields) });

function pushFleetMark(ctx) {
  ctx.setTree({ ...ctx.tree, machine: { ...ctx.tree.machine, fleet: fleetMark(ctx.fleet) } });
}

/** @param {unknown} value @returns {value is Record<string, any>} */
const isObject = (value) => typeof value === 'object' && value !== null && !Array.isArray(value);

/** @param {string} key */
export const deviceIdOfKey = (key) => `d_${key.slice(7, 39)}`;

/** @param {unknown} name */
const cleanName = (name) =>
  typeof name === 'string' && [...name].length >= 1 && [...name].length <= 64 && !REFUSED_CHARS.test(name);

/** @param {Ctx} ctx @returns {Preauth[]} */
function preauthsOf(ctx) {
  if (!Array.isArray(ctx.preauths)) ctx.preauths = [];
  return ctx.preauths;
}

/** The live preauthorizations, the lapsed ones dropped. @param {Ctx} ctx */
export function livePreauths(ctx, now = Date.now()) {
  ctx.preauths = preauthsOf(ctx).filter((p) => p.expires_at > now);
  return ctx.preauths;
}

/** @param {Ctx} ctx @returns {any[]} */
const devicesOf = (ctx) => (Array.isArray(ctx.devices) ? ctx.devices : []);

/** The pairing a connection came in under, through a front that vouched for its serial. @param {Ctx} ctx @param {Connection['link']} link */
export function pairingOf(ctx, link) {
  const serial = link.device?.serial;
  if (typeof serial !== 'string') return undefined;
  return devicesOf(ctx).find((d) => d.serial === serial);
}

/** What a connection may do: its pairing's scopes when a front vouches for one, else all. @param {Ctx} ctx @param {Connection['link']} link */
export function connectionScopes(ctx, link) {
  const pairing = pairingOf(ctx, link);
  if (pairing === undefined) return [...SCOPES];
  return pairing.revoked === true ? [] : [...pairing.scopes];
}

/** @param {Connection} conn */
function needMachine(conn) {
  if (!conn.scopes.includes('machine')) throw new RequestError('forbidden', 'this device may not administer this machine');
}

/** @param {Record<string, any>} params */
function keyParam(params) {
  const { key } = params;
  if (typeof key !== 'string' || !FINGERPRINT.test(key))
    throw new RequestError('bad_request', 'key must be "sha256:" and 64 lower-case hexadecimal digits');
  return key;
}

/** @type {Record<string, import('./control.js').Handler>} */
export const enrolHandlers = {
  'devices.preauthorize': (params, ctx, conn) => {
    needMachine(conn);
    const key = keyParam(params);
    const { name, scopes, expires_at: expires } = params;
    if (!cleanName(name)) throw new RequestError('bad_request', 'name must be 1 to 64 characters without control characters');
    // A peer (another member of the fleet) is granted "peer" alone, for at most 5 minutes.
    const peer = Array.isArray(scopes) && scopes.includes('peer');
    if (peer && scopes.length !== 1) throw new RequestError('bad_request', 'the peer scope is granted alone');
    if (!peer && (!Array.isArray(scopes) || !scopes.every((s) => typeof s === 'string' && SCOPES.includes(s))))
      throw new RequestError('bad_request', `scopes must be a list of ${SCOPES.join(', ')}, or ["peer"]`);
    const beyond = peer ? [] : scopes.filter((/** @type {string} */ s) => !conn.scopes.includes(s));
    if (beyond.length > 0)
      throw new RequestError('forbidden', `this device may not grant ${beyond.join(', ')}`, { scopes: beyond });
    const now = Date.now();
    if (typeof expires !== 'number' || !Number.isSafeInteger(expires) || expires <= now)
      throw new RequestError('bad_request', 'expires_at must be a time ahead, in unix milliseconds');
    if (peer && expires - now > MAX_PEER_PREAUTH_MS)
      throw new RequestError('bad_request', 'a peer preauthorization lasts at most 5 minutes');
    if (expires - now > MAX_PREAUTH_MS) throw new RequestError('bad_request', 'a preauthorization lasts at most 7 days');
    if (ctx.listener == null)
      throw new RequestError('invalid_state', 'this machine takes no remote connections', { reason: 'no_remote' });
    const set = new Set(['view', ...scopes]);
    /** @type {Preauth} */
    const preauth = { key, name, scopes: peer ? ['peer'] : SCOPES.filter((s) => set.has(s)), expires_at: expires, created_at: now };
    // One pending preauthorization per key: a newer one replaces it.
    ctx.preauths = [...livePreauths(ctx, now).filter((p) => p.key !== key), preauth];
    return { preauthorization: { ...preauth } };
  },
  'devices.revoke_preauth': (params, ctx, conn) => {
    needMachine(conn);
    const key = keyParam(params);
    const before = livePreauths(ctx).length;
    ctx.preauths = preauthsOf(ctx).filter((p) => p.key !== key);
    return { revoked: before !== ctx.preauths.length };
  },
};

/**
 * A pairing front's question: a code-less request spends a live preauthorization of its key
 * (else 403); a request whose code the front checked is recorded with every scope. Either way
 * the pairing is recorded under the serial the front signed.
 * @param {Ctx} ctx @param {Record<string, any> | null} body
 * @returns {{ status: number, body: Record<string, unknown> }}
 */
export function enrolRequest(ctx, body) {
  if (!isObject(body) || typeof body.key !== 'string' || !FINGERPRINT.test(body.key) || typeof body.serial !== 'string' || !/^[0-9a-f]{1,40}$/.test(body.serial))
    return { status: 400, body: { error: 'an enrolment is {key, serial} with a key fingerprint and a hex serial' } };
  if (devicesOf(ctx).some((d) => d.serial === body.serial)) return { status: 409, body: { error: 'that serial is paired already' } };
  const now = Date.now();
  let scopes = [...SCOPES];
  let name = cleanName(body.name) ? body.name : 'a device';
  if (body.code !== true) {
    const preauth = livePreauths(ctx, now).find((p) => p.key === body.key && !p.scopes.includes('peer'));
    if (preauth === undefined) return { status: 403, body: { error: 'no preauthorization for that key' } };
    ctx.preauths = preauthsOf(ctx).filter((p) => p !== preauth);
    scopes = [...preauth.scopes];
    name = preauth.name;
  }
  if (!Array.isArray(ctx.devices)) ctx.devices = devicesOf(ctx);
  const device = { serial: body.serial, name, paired_at: new Date(now).toISOString(), scopes, enroll_key: body.key };
  ctx.devices.push(device);
  applyDeviceEntries(ctx);
  return { status: 200, body: { device: { ...device } } };
}

// ---- the fleet record ----------------------------------------------------------------------

/** @param {Ctx} ctx @param {string} field */
function entryOf(ctx, field) {
  const fields = ctx.fleet?.fields;
  return isObject(fields) && Object.hasOwn(fields, field) ? fields[field] : undefined;
}

/**
 * Whether a connection without `machine` may write this field: its own device entry, as an ask,
 * under the key it paired with; or a machine's ask to join. Anything else needs `machine`.
 * @param {string} field @param {unknown} value @param {Connection} conn @param {Ctx} ctx
 */
export function writableAtView(field, value, conn, ctx) {
  if (!conn.scopes.includes('view') || !isObject(value)) return false;
  const device = DEVICE_FIELD.exec(field);
  if (device !== null) {
    const pairing = pairingOf(ctx, conn.link);
    const key = pairing?.enroll_key;
    // Only an ask: a device never approves itself, nor rewrites an entry another device decided.
    return (
      typeof key === 'string' &&
      value.key === key &&
      deviceIdOfKey(key) === device[1] &&
      value.asking === true &&
      value.revoked !== true
    );
  }
  const member = MEMBER_FIELD.exec(field);
  if (member !== null) {
    const held = entryOf(ctx, field)?.value;
    const heldMember = isObject(held) && held.asking !== true;
    const keys = Object.keys(value);
    return (
      !heldMember &&
      value.asking === true &&
      cleanName(value.name) &&
      keys.every((k) => ['name', 'asking', 'asked_by', 'asked_by_key'].includes(k))
    );
  }
  return false;
}

/**
 * The template plus this machine's extra (applied from 0.583.0), minus its except.
 * @param {Record<string, any>} entry @param {string} machineId @param {boolean} appliesExtra
 */
function scopesOnMachine(entry, machineId, appliesExtra) {
  const list = (/** @type {unknown} */ v) => (Array.isArray(v) ? v.filter((s) => SCOPES.includes(s)) : []);
  const extra = appliesExtra && isObject(entry.extra) ? list(entry.extra[machineId]) : [];
  const except = isObject(entry.except) ? list(entry.except[machineId]) : [];
  const all = new Set(['view', ...list(entry.scopes), ...extra]);
  return SCOPES.filter((s) => all.has(s) && (s === 'view' || !except.includes(s)));
}

/**
 * The record's device entries applied here: a live entry for a paired key sets that pairing's
 * scopes; a revoked one revokes the pairing (its connections close) and drops its pending
 * preauthorizations.
 * @param {Ctx} ctx
 */
export function applyDeviceEntries(ctx) {
  const fields = ctx.fleet?.fields;
  if (!isObject(fields)) return;
  for (const [field, stamp] of Object.entries(fields)) {
    if (!DEVICE_FIELD.test(field) || !isObject(stamp) || !isObject(stamp.value)) continue;
    const entry = stamp.value;
    if (typeof entry.key !== 'string' || !FINGERPRINT.test(entry.key)) continue;
    if (entry.revoked === true) {
      ctx.preauths = preauthsOf(ctx).filter((p) => p.key !== entry.key);
      for (const d of devicesOf(ctx)) {
        if (d.enroll_key !== entry.key || d.revoked === true) continue;
        d.revoked = true;
        ctx.closeDevice?.(d.serial);
      }
      continue;
    }
    if (entry.asking === true) continue;
    const scopes = scopesOnMachine(entry, ctx.machineId, appliesExtra(ctx.version));
    for (const d of devicesOf(ctx)) if (d.enroll_key === entry.key && d.revoked !== true) d.scopes = scopes;
  }
}

/**
 * Sets the remote listener this machine lists itself under; a fleet member stamps its own
 * "member." entry with it now and whenever it joins.
 * @param {Ctx} ctx @param {Record<string, any> | null} body
 * @returns {{ status: number, body: Record<string, unknown> }}
 */
export function setListener(ctx, body) {
  if (body === null || body?.clear === true) {
    ctx.listener = null;
    return { status: 200, body: { listener: null } };
  }
  if (!isObject(body) || typeof body.endpoint !== 'string' || !ENDPOINT.test(body.endpoint) || typeof body.ca !== 'string' || !FINGERPRINT.test(body.ca))
    return { status: 400, body: { error: 'a listener is {endpoint: "host:port", ca: "sha256:…"}' } };
  const port = Number(body.endpoint.slice(body.endpoint.lastIndexOf(':') + 1));
  if (port < 1 || port > 65_535) return { status: 400, body: { error: 'the port must be between 1 and 65535' } };
  ctx.listener = { endpoint: body.endpoint, ca: body.ca };
  if (stampOwnMember(ctx)) pushFleetMark(ctx);
  return { status: 200, body: { listener: { ...ctx.listener } } };
}

/**
 * A member's own entry names it, its listener and its CA; written (stamped by this daemon) only
 * when one of them differs from what the record holds.
 * @param {Ctx} ctx
 * @returns {boolean} whether the record changed
 */
export function stampOwnMember(ctx) {
  if (ctx.fleet == null || ctx.listener == null) return false;
  const field = `member.${ctx.machineId}`;
  const held = entryOf(ctx, field)?.value;
  /** @type {Record<string, unknown>} */
  const value = { ...(isObject(held) && held.asking !== true ? held : {}), name: ctx.tree.machine?.name ?? 'devdaemon' };
  value.endpoint = ctx.listener.endpoint;
  value.ca = ctx.listener.ca;
  if (isObject(held) && held.name === value.name && held.endpoint === value.endpoint && held.ca === value.ca && held.asking !== true)
    return false;
  const previous = entryOf(ctx, field)?.updated_at;
  const at = Math.max(Date.now(), typeof previous === 'number' ? previous + 1 : 0);
  ctx.fleet.fields[field] = { value, updated_at: at, machine_id: ctx.machineId };
  ctx.fleet.rev += 1;
  return true;
}
