// @ts-check
// The machine's endpoint profiles ("settings.update" `provider_profiles`): the whole list sent at
// once, each entry checked. A pasted key is held by this daemon in memory, never in the tree,
// which says only `key_stored`; a key is never kept across a change of vendor, base URL or auth
// style, and the one-hour prompt cache is taken only on the Anthropic API itself. A profile's
// monthly credit goes to the usage ledger that counts it.

import { digest } from './keepass.js';
import { RequestError } from './requests.js';
import { usageOf } from './usage.js';

export const MAX_PROFILES = 32;
const MAX_KEY_BYTES = 4096;
const MAX_USD = 1_000_000;
const DAY_S = 86_400;
const PROFILE_ID = /^[A-Za-z0-9_-]{1,64}$/;
const KEY_ENV = /^[A-Z_][A-Z0-9_]*$/;
const RESERVED_KEY_NAMES = new Set(['PATH', 'HOME', 'USER', 'SHELL', 'TERM', 'NODE_OPTIONS', 'GITHUB_TOKEN', 'ANTHROPIC_API_KEY', 'ANTHROPIC_AUTH_TOKEN', 'OPENAI_API_KEY', 'CODEX_API_KEY']);
const RESERVED_KEY_PREFIXES = ['TARVO_', 'TARVR', 'LD_', 'SSH_', 'AWS_', 'AZURE_', 'GOOGLE_'];
const PRINTABLE = /^[\x21-\x7e]+$/;
const PLAIN_URL_REFUSED = /[?#\s\p{Cc}\u0085]/u;
const LOOPBACK = new Set(['localhost', '127.0.0.1', '[::1]']);
const ANTHROPIC_API = /^https:\/\/api\.anthropic\.com\/?$/i;
const FIELDS = new Set(['id', 'name', 'vendor', 'base_url', 'model', 'auth_style', 'key_env', 'api_key', 'prompt_cache_1h', 'credit', 'credit_balance_usd', 'hide_cost_footer', 'hide_cost_sidebar']);

/** @typedef {import('./control.js').DaemonContext} DaemonContext @typedef {Record<string, any>} Json */

/** Refuses with the daemon's words unless `ok`. @param {boolean} ok @param {string} words */
function need(ok, words) {
  if (!ok) throw new RequestError('bad_request', words);
}

/** The keys this daemon holds by profile id, with the endpoint each belongs to. @param {DaemonContext} ctx @returns {Map<string, { key: string, endpoint: string }>} */
function keysOf(ctx) {
  const c = /** @type {Json} */ (ctx);
  c.profileKeys ??= new Map();
  return c.profileKeys;
}

/** @param {Json} p */
const endpointOf = (p) => JSON.stringify([p.vendor, p.base_url, p.auth_style ?? 'api_key']);

/** @param {unknown} url */
function endpointUrlOk(url) {
  if (typeof url !== 'string' || Buffer.byteLength(url) > 2048 || PLAIN_URL_REFUSED.test(url)) return false;
  try {
    const u = new URL(url);
    if (u.username !== '' || u.password !== '') return false;
    return u.protocol === 'https:' || (u.protocol === 'http:' && LOOPBACK.has(u.hostname));
  } catch {
    return false;
  }
}

/** @param {unknown} n @param {number} min @param {number} max */
const usdIn = (n, min, max) => typeof n === 'number' && Number.isFinite(n) && n >= min && n <= max;

/** One checked entry for the tree, and what it does to the key and the credit. @param {unknown} raw @param {number} i @param {Json | undefined} before @param {{ key: string, endpoint: string } | undefined} held */
function checkEntry(raw, i, before, held) {
  const at = `provider_profiles[${i}]`;
  need(typeof raw === 'object' && raw !== null && !Array.isArray(raw), `${at} is not an object`);
  const p = /** @type {Json} */ (raw);
  for (const key of Object.keys(p)) need(FIELDS.has(key), `${at} takes no ${key}${key === 'key_stored' ? ' (it is read-only)' : ''}`);
  need(typeof p.id === 'string' && PROFILE_ID.test(p.id), `${at}.id is not a profile id`);
  need(typeof p.name === 'string' && p.name.trim() !== '' && p.name.trim() === p.name && [...p.name].length <= 100, `${at}.name must be 1 to 100 characters`);
  need(p.vendor === 'claude' || p.vendor === 'codex', `${at}.vendor must be claude or codex`);
  need(endpointUrlOk(p.base_url), `${at}.base_url must be an HTTPS endpoint, or HTTP on loopback, without query or fragment`);
  if (p.model !== undefined) need(typeof p.model === 'string' && p.model.length <= 200 && /^[A-Za-z0-9~][A-Za-z0-9._:/~-]*$/.test(p.model), `${at}.model is not a plain model id`);
  if (p.auth_style !== undefined) need(p.vendor === 'claude' && (p.auth_style === 'api_key' || p.auth_style === 'bearer'), `${at}.auth_style must be api_key or bearer, on a Claude profile`);
  if (p.key_env !== undefined) {
    need(typeof p.key_env === 'string' && KEY_ENV.test(p.key_env), `${at}.key_env is not an environment variable name`);
    need(!RESERVED_KEY_NAMES.has(p.key_env) && !RESERVED_KEY_PREFIXES.some((prefix) => p.key_env.startsWith(prefix)), `${at}.key_env names a variable this machine keeps for itself`);
  }
  if (p.api_key !== undefined) {
    need(typeof p.api_key === 'string' && (p.api_key === '' || PRINTABLE.test(p.api_key)), `${at}.api_key must be printable ASCII without spaces`);
    need(Buffer.byteLength(p.api_key) <= MAX_KEY_BYTES, `${at}.api_key is longer than ${MAX_KEY_BYTES} bytes`);
  }
  const endpoint = endpointOf(p);
  // Left out, the key stays; it may stay only on the endpoint it was given for.
  if (p.api_key === undefined && held !== undefined) {
    need(held.endpoint === endpoint, `${at} changes the endpoint of a stored key: send the key again or remove it`);
  }
  const keyAfter = p.api_key === undefined ? held : p.api_key === '' ? undefined : { key: String(digest(p.api_key)), endpoint };
  need(keyAfter !== undefined || p.key_env !== undefined, `${at} needs an api_key or a key_env`);
  for (const flag of ['prompt_cache_1h', 'hide_cost_footer', 'hide_cost_sidebar']) {
    if (p[flag] !== undefined) need(typeof p[flag] === 'boolean', `${at}.${flag} must be true or false`);
  }
  if (p.prompt_cache_1h === true) need(p.vendor === 'claude' && ANTHROPIC_API.test(p.base_url), `${at}.prompt_cache_1h is offered only on the Anthropic API`);
  /** @type {Json | null | undefined} */
  let credit = before?.credit;
  if (p.credit === null) credit = undefined;
  else if (p.credit !== undefined) {
    need(p.vendor === 'claude', `${at}.credit is counted for Claude profiles only`);
    const c = p.credit;
    need(typeof c === 'object' && c !== null && !Array.isArray(c), `${at}.credit must be an object or null`);
    need(usdIn(c.monthly_usd, 0, MAX_USD) && c.monthly_usd > 0, `${at}.credit.monthly_usd must be above 0 and at most ${MAX_USD}`);
    need(Number.isInteger(c.reset_day) && c.reset_day >= 1 && c.reset_day <= 31, `${at}.credit.reset_day must be a whole number from 1 to 31`);
    if (c.pool !== undefined) need(typeof c.pool === 'string' && c.pool !== '' && [...c.pool].length <= 64, `${at}.credit.pool must be 1 to 64 characters`);
    for (const key of Object.keys(c)) need(['monthly_usd', 'reset_day', 'pool'].includes(key), `${at}.credit takes no ${key}`);
    credit = { monthly_usd: c.monthly_usd, reset_day: c.reset_day, ...(c.pool !== undefined ? { pool: c.pool } : {}) };
  }
  if (p.credit_balance_usd !== undefined) {
    need(usdIn(p.credit_balance_usd, 0, MAX_USD), `${at}.credit_balance_usd must be from 0 to ${MAX_USD}`);
    need(credit !== undefined, `${at}.credit_balance_usd needs a credit`);
  }
  const { api_key: _key, credit_balance_usd: balance, credit: _credit, ...kept } = p;
  /** @type {Json} */
  const entry = { ...kept, ...(keyAfter !== undefined ? { key_stored: true } : {}), ...(credit !== undefined ? { credit } : {}) };
  return { entry, key: keyAfter, credit, balance };
}

/** Applies a whole list to the settings, the held keys and the credit ledger. @param {unknown} value @param {Json} settings @param {DaemonContext} ctx */
export function applyProviderProfiles(value, settings, ctx) {
  need(Array.isArray(value) && value.length <= MAX_PROFILES, `provider_profiles must be a list of at most ${MAX_PROFILES}`);
  const list = /** @type {unknown[]} */ (value);
  const keys = keysOf(ctx);
  /** @type {Json[]} */
  const beforeList = Array.isArray(settings.provider_profiles) ? settings.provider_profiles : [];
  const checked = list.map((raw, i) => {
    const id = /** @type {Json} */ (raw)?.id;
    const before = beforeList.find((p) => p.id === id);
    // A profile that came with the fixture and names neither counts as holding a key.
    const held = keys.get(id) ?? (before !== undefined && before.key_env === undefined ? { key: '', endpoint: endpointOf(before) } : undefined);
    return checkEntry(raw, i, before, held);
  });
  const ids = checked.map((c) => c.entry.id);
  need(new Set(ids).size === ids.length, 'provider_profiles names a profile id twice');
  // Everything checked: now the keys, the credits and the list change together.
  const u = usageOf(ctx);
  const now = Math.floor(Date.now() / 1000);
  for (const id of [...keys.keys()]) if (!ids.includes(id)) keys.delete(id);
  for (const id of Object.keys(u.credits)) if (!ids.includes(id)) delete u.credits[id];
  for (const { entry, key, credit, balance } of checked) {
    if (key === undefined) keys.delete(entry.id);
    else keys.set(entry.id, key);
    if (credit === undefined) {
      delete u.credits[entry.id];
      continue;
    }
    const had = u.credits[entry.id] ?? { balance_usd: credit.monthly_usd, counted_usd: 0, observed_at: now };
    u.credits[entry.id] = {
      ...had,
      monthly_usd: credit.monthly_usd,
      reset_day: credit.reset_day,
      resets_at: had.resets_at ?? now + 30 * DAY_S,
      ...(balance !== undefined ? { balance_usd: balance, counted_usd: 0, observed_at: now } : {}),
    };
    if (credit.pool === undefined) delete u.credits[entry.id].pool;
    else u.credits[entry.id].pool = credit.pool;
  }
  settings.provider_profiles = checked.map((c) => c.entry);
  ctx.tree = { ...ctx.tree, credits: structuredClone(u.credits) };
}

/** The request as the log keeps it: a pasted key replaced by its SHA-256. @param {string} type @param {Record<string, any>} params */
export function loggedProfileParams(type, params) {
  if (type !== 'settings.update' || !Array.isArray(params.provider_profiles)) return params;
  return {
    ...params,
    provider_profiles: params.provider_profiles.map((/** @type {any} */ p) =>
      typeof p === 'object' && p !== null && typeof p.api_key === 'string' && p.api_key !== '' ? { ...p, api_key: digest(p.api_key) } : p,
    ),
  };
}
