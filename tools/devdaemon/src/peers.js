// @ts-check
// Peer links between fleet members, as a member keeps them: "peers.key" (this machine's peer key),
// "peers.link" (enrol on another member with the CA the linking device pinned, refused with
// "ca_mismatch" and nothing sent when the record lists another one), "peers.unlink" and
// "peers.list". A linked member carries its fleet record to the other once a second, by the
// record's rank. Between development daemons the other member's remote endpoint is its scripting
// port (the routes a test sets with POST /__devdaemon/peer/routes), where it answers the
// enrolment, the carry and the revoke as its remote listener would.

import { createHash, randomBytes } from 'node:crypto';
import { RequestError } from './requests.js';
import { applyDeviceEntries, livePreauths } from './enrol.js';
import { pushMark } from './prefs.js';
import { fleetFieldScope, fleetWins, MAX_FLEET_FIELDS } from './records.js';

/**
 * @typedef {import('./control.js').DaemonContext & Record<string, any>} Ctx
 * @typedef {import('./control.js').Connection} Connection
 * @typedef {import('./records.js').Stamp} Stamp
 * @typedef {{ machine_id: string, name: string, ca: string, linked_at: string, state: string,
 *   last_carried_at?: string, last_error?: string }} Peer
 */

export const CARRY_EVERY_MS = 1000;
const PEER_TIMEOUT_MS = 3000;
const FINGERPRINT = /^sha256:[0-9a-f]{64}$/;
const MACHINE_ID = /^m_[0-9a-f]{32}$/;

/** @param {unknown} value @returns {value is Record<string, any>} */
const isObject = (value) => typeof value === 'object' && value !== null && !Array.isArray(value);

/** This machine's peer key, fixed per machine. @param {Ctx} ctx */
export const peerKeyOf = (ctx) => `sha256:${createHash('sha256').update(`peer:${ctx.machineId}`).digest('hex')}`;

/** @param {Ctx} ctx */
const ownName = (ctx) => String(ctx.tree.machine?.name ?? 'devdaemon');

/** @param {Ctx} ctx @returns {Record<string, Peer>} */
function peersOf(ctx) {
  if (!isObject(ctx.peers)) ctx.peers = {};
  return ctx.peers;
}

/** @param {Ctx} ctx @returns {Record<string, number>} */
function routesOf(ctx) {
  if (!isObject(ctx.peerRoutes)) ctx.peerRoutes = {};
  return ctx.peerRoutes;
}

/** @param {Connection} conn */
function needMachine(conn) {
  if (!conn.scopes.includes('machine')) throw new RequestError('forbidden', 'this device may not administer this machine');
}

/** @param {Record<string, any>} params */
function machineParam(params) {
  const id = params.machine_id;
  if (typeof id !== 'string' || !MACHINE_ID.test(id))
    throw new RequestError('bad_request', 'machine_id must be "m_" and 32 lower-case hexadecimal digits');
  return id;
}

/** The record's live member entry for a machine, or undefined. @param {Ctx} ctx @param {string} id */
function memberOf(ctx, id) {
  const value = ctx.fleet?.fields?.[`member.${id}`]?.value;
  return isObject(value) && value.asking !== true ? value : undefined;
}

/**
 * One request to another member's remote side; a network failure answers status 0.
 * @param {Ctx} ctx @param {string} id @param {string} what @param {Record<string, unknown>} body
 * @returns {Promise<{ status: number, body: Record<string, any>, error?: string }>}
 */
async function toPeer(ctx, id, what, body) {
  const port = routesOf(ctx)[id];
  if (port === undefined) return { status: 0, body: {}, error: 'no route to that machine' };
  try {
    const res = await fetch(`http://127.0.0.1:${port}/__devdaemon/peer/${what}`, {
      method: 'POST',
      body: JSON.stringify(body),
      signal: AbortSignal.timeout(PEER_TIMEOUT_MS),
    });
    const answer = await res.json().catch(() => ({}));
    return { status: res.status, body: isObject(answer) ? answer : {} };
  } catch (error) {
    return { status: 0, body: {}, error: error instanceof Error ? error.message : String(error) };
  }
}

/** @param {Peer} peer */
const shown = (peer) => {
  const { ca: _ca, ...rest } = peer;
  return { ...rest };
};

/** @type {Record<string, import('./control.js').Handler>} */
export const peerHandlers = {
  'peers.key': (_params, ctx, conn) => {
    needMachine(conn);
    return { key: peerKeyOf(ctx), machine_id: ctx.machineId, name: ownName(ctx) };
  },
  'peers.link': async (params, ctx, conn) => {
    needMachine(conn);
    const id = machineParam(params);
    const { ca } = params;
    if (typeof ca !== 'string' || !FINGERPRINT.test(ca))
      throw new RequestError('bad_request', 'ca must be "sha256:" and 64 lower-case hexadecimal digits');
    if (ctx.fleet == null) throw new RequestError('invalid_state', 'this machine is in no fleet', { reason: 'not_in_fleet' });
    if (id === ctx.machineId) throw new RequestError('bad_request', 'a machine does not link to itself');
    const member = memberOf(ctx, id);
    if (member === undefined)
      throw new RequestError('invalid_state', 'that machine is not a member of this fleet', { reason: 'no_member' });
    const name = typeof member.name === 'string' ? member.name : id;
    // The record's CA is anyone's to write: a differing one stops the link before anything is sent.
    if (typeof member.ca === 'string' && member.ca !== ca)
      throw new RequestError('invalid_state', `the fleet record lists another certificate for ${name}`, { reason: 'ca_mismatch' });
    const sent = await toPeer(ctx, id, 'enrol', { key: peerKeyOf(ctx), from: ctx.machineId, name: ownName(ctx), ca });
    if (sent.status === 0)
      throw new RequestError('invalid_state', `could not reach ${name}: ${sent.error}`, { reason: 'unreachable' });
    if (sent.status === 409)
      throw new RequestError('invalid_state', `${name} presents another certificate than the pinned one`, { reason: 'ca_mismatch' });
    if (sent.status === 403)
      throw new RequestError('forbidden', `${name} refused this machine: it holds no peer permission for its key`, { reason: 'refused' });
    if (sent.status !== 200) throw new RequestError('internal', `${name} answered ${sent.status}`);
    /** @type {Peer} */
    const peer = { machine_id: id, name, ca, linked_at: new Date().toISOString(), state: 'reachable' };
    peersOf(ctx)[id] = peer;
    // A fresh link carries the record there at once, then with every pass.
    await carryTo(ctx, peer);
    return { peer: shown(peer) };
  },
  'peers.unlink': async (params, ctx, conn) => {
    needMachine(conn);
    const id = machineParam(params);
    const peers = peersOf(ctx);
    const held = Object.hasOwn(peers, id);
    delete peers[id];
    // The other side is told to drop this machine's access; it may be out of reach.
    const told = await toPeer(ctx, id, 'revoke', { key: peerKeyOf(ctx), from: ctx.machineId });
    return { unlinked: held, revoked_remote: told.status === 200 && told.body.revoked === true };
  },
  'peers.list': (_params, ctx, conn) => {
    needMachine(conn);
    return { peers: Object.values(peersOf(ctx)).map(shown) };
  },
};

// ---- the other member's side ---------------------------------------------------------------------

/** @param {Ctx} ctx @param {string} key */
const peerDevices = (ctx, key) =>
  (Array.isArray(ctx.devices) ? ctx.devices : []).filter((d) => d.peer === true && d.enroll_key === key && d.revoked !== true);

/**
 * What this member's remote listener answers another member: an enrolment spending a peer
 * preauthorization, a carry from a linked peer, and a revoke of a peer's access.
 * @param {Ctx} ctx @param {string} what @param {unknown} body
 * @returns {{ status: number, body: Record<string, unknown> }}
 */
export function peerRequest(ctx, what, body) {
  if (!isObject(body) || typeof body.key !== 'string' || !FINGERPRINT.test(body.key))
    return { status: 400, body: { error: 'a peer request names its key' } };
  const { key } = body;
  if (what === 'revoke') {
    const held = peerDevices(ctx, key);
    for (const d of held) {
      d.revoked = true;
      ctx.closeDevice?.(d.serial);
    }
    return { status: 200, body: { revoked: held.length > 0 } };
  }
  // The dialer pinned a certificate; a listener with another one fails its check.
  if (ctx.listener == null) return { status: 503, body: { error: 'this machine takes no remote connections' } };
  if (body.ca !== ctx.listener.ca) return { status: 409, body: { error: 'certificate mismatch', reason: 'ca_changed' } };
  if (what === 'enrol') {
    const preauth = livePreauths(ctx).find((p) => p.key === key && p.scopes.length === 1 && p.scopes[0] === 'peer');
    if (preauth === undefined) return { status: 403, body: { error: 'no peer preauthorization for that key' } };
    ctx.preauths = ctx.preauths.filter((/** @type {any} */ p) => p !== preauth);
    if (!Array.isArray(ctx.devices)) ctx.devices = [];
    for (const d of peerDevices(ctx, key)) d.revoked = true;
    const device = {
      serial: randomBytes(8).toString('hex'),
      name: preauth.name,
      paired_at: new Date().toISOString(),
      scopes: ['peer'],
      enroll_key: key,
      peer: true,
    };
    ctx.devices.push(device);
    return { status: 200, body: { machine_id: ctx.machineId } };
  }
  if (what === 'carry') {
    if (peerDevices(ctx, key).length === 0) return { status: 403, body: { error: 'that peer has no access here' } };
    const fleet = body.fleet;
    if (ctx.fleet == null || !isObject(fleet) || fleet.id !== ctx.fleet.id || !isObject(fleet.fields))
      return { status: 409, body: { error: 'this machine is not in that fleet', reason: 'no_member' } };
    return { status: 200, body: { taken: takeFields(ctx, fleet.fields) } };
  }
  return { status: 404, body: { error: 'not found' } };
}

/**
 * The carried fields that stand over what this member holds, by the record's rank.
 * @param {Ctx} ctx @param {Record<string, unknown>} fields @returns {number}
 */
function takeFields(ctx, fields) {
  const record = ctx.fleet;
  let taken = 0;
  let count = Object.keys(record.fields).length;
  for (const [field, raw] of Object.entries(fields)) {
    if (fleetFieldScope(field) === null || !isObject(raw) || !Object.hasOwn(raw, 'value')) continue;
    const { updated_at: at, machine_id: by } = raw;
    if (typeof at !== 'number' || !Number.isSafeInteger(at) || at <= 0 || typeof by !== 'string' || !MACHINE_ID.test(by)) continue;
    /** @type {Stamp} */
    const stamp = { value: raw.value, updated_at: at, machine_id: by };
    const held = Object.hasOwn(record.fields, field) ? record.fields[field] : undefined;
    if (held === undefined && count >= MAX_FLEET_FIELDS) continue;
    if (held !== undefined && !fleetWins(field, stamp, held)) continue;
    if (held === undefined) count += 1;
    record.fields[field] = stamp;
    taken += 1;
  }
  if (taken > 0) {
    record.rev += 1;
    applyDeviceEntries(ctx);
    pushMark(ctx);
  }
  return taken;
}

// ---- carrying ----------------------------------------------------------------------------------

/** One carry to one linked peer; its entry says how it went. @param {Ctx} ctx @param {Peer} peer */
async function carryTo(ctx, peer) {
  const member = memberOf(ctx, peer.machine_id);
  if (ctx.fleet == null || member === undefined) {
    peer.state = 'no_member';
    return;
  }
  if (typeof member.ca === 'string' && member.ca !== peer.ca) {
    peer.state = 'ca_changed';
    return;
  }
  const sent = await toPeer(ctx, peer.machine_id, 'carry', {
    key: peerKeyOf(ctx),
    from: ctx.machineId,
    ca: peer.ca,
    fleet: { id: ctx.fleet.id, fields: structuredClone(ctx.fleet.fields) },
  });
  // A peer unlinked meanwhile keeps no entry to write into.
  if (peersOf(ctx)[peer.machine_id] !== peer) return;
  if (sent.status === 200) {
    peer.state = 'reachable';
    peer.last_carried_at = new Date().toISOString();
    delete peer.last_error;
    return;
  }
  const reason = sent.body.reason;
  peer.state =
    sent.status === 0 ? 'unreachable' : sent.status === 403 ? 'refused' : reason === 'ca_changed' || reason === 'no_member' ? reason : 'unreachable';
  peer.last_error = sent.error ?? String(sent.body.error ?? `answered ${sent.status}`);
}

/**
 * Carries the record to every linked peer once a second, one pass at a time.
 * @param {Ctx} ctx @returns {() => void} stops it
 */
export function startCarrying(ctx) {
  let running = false;
  const timer = setInterval(() => {
    const peers = Object.values(peersOf(ctx));
    if (running || peers.length === 0) return;
    running = true;
    Promise.all(peers.map((peer) => carryTo(ctx, peer))).finally(() => {
      running = false;
    });
  }, CARRY_EVERY_MS);
  timer.unref();
  return () => clearInterval(timer);
}

/**
 * The scripting side: POST /__devdaemon/peer/routes {routes: {machine_id: port}} says where each
 * member's remote side answers on this network (a port of 0 or null drops a route).
 * @param {Ctx} ctx @param {unknown} body
 * @returns {{ status: number, body: Record<string, unknown> }}
 */
export function setPeerRoutes(ctx, body) {
  if (!isObject(body) || !isObject(body.routes)) return { status: 400, body: { error: 'routes is {machine_id: port}' } };
  const routes = routesOf(ctx);
  for (const [id, port] of Object.entries(body.routes)) {
    if (!MACHINE_ID.test(id)) return { status: 400, body: { error: `${id} is not a machine id` } };
    if (port === 0 || port === null) delete routes[id];
    else if (Number.isInteger(port) && port > 0 && port < 65_536) routes[id] = /** @type {number} */ (port);
    else return { status: 400, body: { error: 'a port is 1 to 65535' } };
  }
  return { status: 200, body: { routes: { ...routes } } };
}

/** What tests read back: the peers with their pinned CAs, and the routes. @param {Ctx} ctx */
export const peersState = (ctx) => ({ peers: structuredClone(peersOf(ctx)), routes: { ...routesOf(ctx) } });
