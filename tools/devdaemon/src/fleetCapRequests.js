// @ts-check
// A member's own decisions about the fleet's shared tools: "fleet.capability.approval" (one item,
// or a batch of at most 384) approves what the person saw, keeps a tool off this machine or takes
// that back; "fleet.capability.key" sets or clears one secret of a shared server, checked against
// the binding the person saw. Values are write-only: no reply or tree ever carries them.

import { RequestError } from './requests.js';
import { unanswering } from './fleetCapUnanswered.js';
import { capabilityReport } from './fleetReports.js';
import { decisionsOf, keysOf } from './fleetCapDecisions.js';
import { pushContentReport } from './fleetContent.js';
import { checkSettingsDecision, ENV_KEY, setEnvValue } from './fleetCapSettings.js';
import { sourceNow } from './fleetCapTake.js';

/** @typedef {import('./fleetReports.js').Ctx & import('./fleetCapDecisions.js').DecisionCtx} Ctx */

export const MAX_BATCH = 384;
const MAX_KEY_BYTES = 16_384;
const DIGEST = /^[0-9a-f]{64}$/;
const STATES = new Set(['approved', 'declined', 'none']);

/** @param {import('./control.js').Connection} conn */
function needMachine(conn) {
  if (!conn.scopes.includes('machine')) throw new RequestError('forbidden', 'this device may not administer this machine');
}

/** @param {Ctx} ctx */
function fleetOf(ctx) {
  if (ctx.fleet === null) throw new RequestError('invalid_state', 'this machine is in no fleet', { reason: 'not_in_fleet' });
  return ctx.fleet;
}

/**
 * Checks one decision against the report as it stands; returns what to hold, or the refusal.
 * @param {Record<string, any>[]} report @param {unknown} raw
 * @returns {{ ok: true, key: string, state: string, digest?: string } | { ok: false, key: string, code: string, message: string, reason?: string, digest?: string }}
 */
function checkDecision(report, raw, /** @type {Ctx} */ ctx) {
  const item = typeof raw === 'object' && raw !== null && !Array.isArray(raw) ? /** @type {Record<string, unknown>} */ (raw) : {};
  const key = typeof item.key === 'string' ? item.key : '';
  if (key === '') return { ok: false, key, code: 'bad_request', message: 'key is required' };
  if (typeof item.state !== 'string' || !STATES.has(item.state))
    return { ok: false, key, code: 'bad_request', message: 'state must be "approved", "declined" or "none"' };
  if (key.startsWith('cap.settings.')) return checkSettingsDecision(ctx, report, key, item);
  const entry = report.find((e) => e.key === key && e.kind !== 'settings');
  if (entry === undefined) return { ok: false, key, code: 'not_found', message: `${key} is not shared with this machine` };
  if (entry.state === 'not_targeted' || entry.state === 'own_item')
    return { ok: false, key, code: 'invalid_state', reason: entry.state, message: `${key} is not for this machine to decide` };
  if (item.state !== 'approved') return { ok: true, key, state: item.state };
  if (typeof item.digest !== 'string' || !DIGEST.test(item.digest))
    return { ok: false, key, code: 'bad_request', message: 'digest must be 64 lower-case hexadecimal digits' };
  if (entry.state === 'content_pending')
    return { ok: false, key, code: 'invalid_state', reason: 'not_held', message: `${key}'s files are not held here yet` };
  if (entry.digest !== item.digest)
    return { ok: false, key, code: 'invalid_state', reason: 'changed', digest: entry.digest, message: `${key} holds another version here` };
  return { ok: true, key, state: 'approved', digest: item.digest };
}

/** @param {Ctx} ctx @param {{ key: string, state: string, digest?: string }} d */
function hold(ctx, d) {
  const decisions = decisionsOf(ctx);
  if (d.state === 'none') decisions.delete(d.key);
  else decisions.set(d.key, d.state === 'approved' ? { state: 'approved', digest: d.digest, from: sourceNow(ctx, d.key) } : { state: 'declined' });
}

/** @param {Record<string, unknown>} params @param {Ctx} ctx */
function approval(params, ctx) {
  fleetOf(ctx);
  const report = capabilityReport(ctx);
  if (params.items !== undefined) {
    if (!Array.isArray(params.items) || params.items.length === 0)
      throw new RequestError('bad_request', 'items must be a non-empty list', { field: 'items' });
    if (params.items.length > MAX_BATCH) throw new RequestError('over_cap', `at most ${MAX_BATCH} items go in one request`, { max: MAX_BATCH });
    const answers = params.items.map((raw) => {
      const checked = checkDecision(report, raw, ctx);
      if (!checked.ok) return checked;
      hold(ctx, checked);
      return { key: checked.key, ok: true };
    });
    pushContentReport(ctx);
    return { items: answers };
  }
  const checked = checkDecision(report, params, ctx);
  if (!checked.ok) {
    const { code, message, ...data } = checked;
    throw new RequestError(code, message, data);
  }
  hold(ctx, checked);
  pushContentReport(ctx);
  return { key: checked.key, state: checked.state };
}

/** @template T @param {Ctx} ctx @param {T} reply */
function pushed(ctx, reply) {
  pushContentReport(ctx);
  return reply;
}

/** @param {Record<string, unknown>} params @param {Ctx} ctx */
function setKey(params, ctx) {
  const fleet = fleetOf(ctx);
  const { key, name, binding, value } = params;
  if (key === ENV_KEY) return pushed(ctx, setEnvValue(ctx, params, capabilityReport(ctx)));
  if (typeof key !== 'string' || !key.startsWith('cap.mcp.')) throw new RequestError('bad_request', 'key must be a shared server\'s field', { field: 'key' });
  const entry = capabilityReport(ctx).find((e) => e.key === key);
  const stored = fleet.fields[key]?.value;
  if (entry === undefined || typeof stored !== 'object' || stored === null) throw new RequestError('not_found', `${key} is not shared with this machine`);
  const secrets = Array.isArray(/** @type {any} */ (stored).secrets) ? /** @type {unknown[]} */ (/** @type {any} */ (stored).secrets) : [];
  if (typeof name !== 'string' || !secrets.includes(name)) throw new RequestError('bad_request', 'name must be one of the server\'s secrets', { field: 'name' });
  if (typeof binding !== 'string' || !DIGEST.test(binding)) throw new RequestError('bad_request', 'binding must be 64 lower-case hexadecimal digits', { field: 'binding' });
  if (binding !== entry.binding) throw new RequestError('invalid_state', `${key} holds another version here`, { reason: 'changed' });
  if (value !== null && (typeof value !== 'string' || value === '' || Buffer.byteLength(value, 'utf8') > MAX_KEY_BYTES))
    throw new RequestError('bad_request', `value must be text of 1 to ${MAX_KEY_BYTES} bytes, or null to clear`, { field: 'value' });
  const keys = keysOf(ctx);
  const held = keys.get(key);
  // Keys set for an earlier definition are not carried over to this one.
  const values = held !== undefined && held.binding === binding ? held.values : new Map();
  if (value === null) values.delete(name);
  else values.set(name, value);
  keys.set(key, { binding, values });
  pushContentReport(ctx);
  return { key, name, set: value !== null };
}

/**
 * A key request as the request log keeps it: the value withheld, so no secret is kept in clear.
 * @param {string} type @param {Record<string, unknown>} params
 */
export function loggedCapKeyParams(type, params) {
  if (type !== 'fleet.capability.key' || typeof params.value !== 'string') return params;
  return { ...params, value: WITHHELD };
}
export const WITHHELD = '(withheld)';

/** @type {Record<string, import('./control.js').Handler>} */
export const capRequestHandlers = {
  'fleet.capability.approval': (params, ctx, conn) => {
    needMachine(conn);
    return unanswering(params, ctx, MAX_BATCH, (p) => approval(p, /** @type {Ctx} */ (ctx))) ?? approval(params, /** @type {Ctx} */ (ctx));
  },
  'fleet.capability.key': (params, ctx, conn) => {
    needMachine(conn);
    return setKey(params, /** @type {Ctx} */ (ctx));
  },
};
