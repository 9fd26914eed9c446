// @ts-check
// The fleet's shared permission lists and environment names on a member, from daemon 0.700.0 (an
// older one refuses them as a bad request and reports nothing for them). Deny and ask lists apply
// as they are; an allow list waits until this machine approves the digest of exactly its rules and
// names the rules the last approval lacked; environment names take their values here, write-only:
// a name is `stored` once set here and `missing` until then.

import { createHash } from 'node:crypto';
import { compareBytes, digestJson } from './records.js';
import { RequestError } from './requests.js';
import { decisionsOf, keysOf } from './fleetCapDecisions.js';
import { atLeast } from './fleetJoin.js';

/** @typedef {import('./fleetReports.js').Ctx & import('./fleetCapDecisions.js').DecisionCtx & { allowSeen?: Map<string, string[]> }} Ctx */

export const SETTINGS_SINCE = '0.700.0';
export const ENV_KEY = 'cap.settings.env';
const MAX_VALUE_BYTES = 16_384;
const DIGEST = /^[0-9a-f]{64}$/;
/** How many allow lists' rules are kept by digest, so `added` can name what an approval lacked. */
const SEEN_LISTS = 16;

/** Whether a daemon of this version takes shared settings; a development build does. @param {string} version */
export const takesSettings = (version) => atLeast(version, SETTINGS_SINCE);

const strings = (/** @type {unknown} */ v) => (Array.isArray(v) ? v.filter((s) => typeof s === 'string') : []);

/** The digest of a permission list's rules: {"rules": [...]} sorted as UTF-8 byte strings. @param {string[]} rules */
export const rulesDigest = (rules) =>
  createHash('sha256')
    .update(digestJson({ rules: [...rules].sort(compareBytes) }), 'utf8')
    .digest('hex');

/** @param {Ctx} ctx @param {string} digest @param {string[]} rules */
function remember(ctx, digest, rules) {
  const seen = (ctx.allowSeen ??= new Map());
  seen.delete(digest);
  seen.set(digest, rules);
  while (seen.size > SEEN_LISTS) seen.delete(/** @type {string} */ (seen.keys().next().value));
}

/** The values set here for shared names. @param {Ctx} ctx @returns {Map<string, string>} */
const envValues = (ctx) => keysOf(ctx).get(ENV_KEY)?.values ?? new Map();

/**
 * The report entry of one shared list (before this machine's decisions are laid over it).
 * @param {Ctx} ctx @param {string} name @param {Record<string, any>} v @returns {Record<string, unknown>}
 */
export function settingsEntry(ctx, name, v) {
  const key = `cap.settings.${name}`;
  if (name === 'env') {
    const values = envValues(ctx);
    const names = strings(v.names);
    const stored = names.filter((n) => values.has(n));
    const missing = names.filter((n) => !values.has(n));
    return { key, name, kind: 'settings', state: 'loaded', missing, stored };
  }
  const rules = strings(v.rules);
  const digest = rulesDigest(rules);
  const entry = { key, name, kind: 'settings', rules: rules.length, digest };
  if (name !== 'allow') return { ...entry, state: 'loaded' };
  remember(ctx, digest, rules);
  const last = decisionsOf(ctx).get(key);
  const approved = last?.state === 'approved' && last.digest !== undefined ? ctx.allowSeen?.get(last.digest) : undefined;
  // The rules the last approval lacked; nothing to compare with before a first approval.
  if (approved === undefined || last?.digest === digest) return { ...entry, state: 'needs_approval' };
  return { ...entry, state: 'needs_approval', added: rules.filter((r) => !approved.includes(r)) };
}

/**
 * Checks a decision about a shared list against the report as it stands, as every decision is.
 * @param {Ctx} ctx @param {Record<string, any>[]} report @param {string} key @param {Record<string, unknown>} item
 * @returns {{ ok: true, key: string, state: string, digest?: string } | { ok: false, key: string, code: string, message: string, reason?: string, digest?: string }}
 */
export function checkSettingsDecision(ctx, report, key, item) {
  if (!takesSettings(ctx.version)) return { ok: false, key, code: 'bad_request', message: 'this daemon does not take shared settings' };
  const entry = report.find((e) => e.key === key && e.kind === 'settings');
  if (entry === undefined) return { ok: false, key, code: 'not_found', message: `${key} is not shared with this machine` };
  if (entry.name !== 'allow') return { ok: false, key, code: 'bad_request', message: 'only an allow list waits for approval' };
  if (entry.state === 'not_targeted') return { ok: false, key, code: 'invalid_state', reason: 'not_targeted', message: `${key} is not for this machine to decide` };
  if (item.state !== 'approved') return { ok: true, key, state: String(item.state) };
  if (typeof item.digest !== 'string' || !DIGEST.test(item.digest))
    return { ok: false, key, code: 'bad_request', message: 'digest must be 64 lower-case hexadecimal digits' };
  if (entry.digest !== item.digest)
    return { ok: false, key, code: 'invalid_state', reason: 'changed', digest: entry.digest, message: `${key} holds other rules here` };
  return { ok: true, key, state: 'approved', digest: item.digest };
}

/**
 * "fleet.capability.key" for a shared environment name: binding "env", the name one of the
 * record's names, a value of 1 to 16,384 bytes or null to clear. The value never leaves this
 * machine's keys.
 * @param {Ctx} ctx @param {Record<string, unknown>} params @param {Record<string, any>[]} report
 */
export function setEnvValue(ctx, params, report) {
  if (!takesSettings(ctx.version)) throw new RequestError('bad_request', 'this daemon does not take shared settings');
  const { name, binding, value } = params;
  const entry = report.find((e) => e.key === ENV_KEY);
  const stored = ctx.fleet?.fields[ENV_KEY]?.value;
  if (entry === undefined || typeof stored !== 'object' || stored === null) throw new RequestError('not_found', `${ENV_KEY} is not shared with this machine`);
  if (entry.state === 'not_targeted') throw new RequestError('invalid_state', `${ENV_KEY} is not for this machine`, { reason: 'not_targeted' });
  if (binding !== 'env') throw new RequestError('bad_request', 'binding must be "env" for a shared environment name', { field: 'binding' });
  if (typeof name !== 'string' || !strings(/** @type {any} */ (stored).names).includes(name))
    throw new RequestError('invalid_state', 'name is not one of the shared names here', { reason: 'changed', field: 'name' });
  if (value !== null && (typeof value !== 'string' || value === '' || Buffer.byteLength(value, 'utf8') > MAX_VALUE_BYTES))
    throw new RequestError('bad_request', `value must be text of 1 to ${MAX_VALUE_BYTES} bytes, or null to clear`, { field: 'value' });
  const keys = keysOf(ctx);
  const values = keys.get(ENV_KEY)?.values ?? new Map();
  if (value === null) values.delete(name);
  else values.set(name, value);
  keys.set(ENV_KEY, { binding: 'env', values });
  return { key: ENV_KEY, name, set: value !== null };
}
