// @ts-check
// Stamped records as a daemon keeps them: its canonical JSON encoder (whose bytes break exact
// ties and make the digest), the rank that decides which of two stamps of a field stands, and
// the fleet record's field families with their write scopes and caps.

import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';

const LONE_SURROGATE = /[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/g;
/** @type {Record<string, string>} */
const SHORT = { '"': '\\"', '\\': '\\\\', '\n': '\\n', '\r': '\\r', '\t': '\\t', '\b': '\\b', '\f': '\\f' };

/** @param {string} text @param {boolean} html whether `<`, `>` and `&` are escaped */
function encodeString(text, html) {
  let out = '"';
  for (const c of text.replace(LONE_SURROGATE, '\ufffd')) {
    const code = /** @type {number} */ (c.codePointAt(0));
    if (Object.hasOwn(SHORT, c)) out += SHORT[c];
    else if (code < 0x20 || (html && (c === '<' || c === '>' || c === '&')) || c === '\u2028' || c === '\u2029')
      out += `\\u${code.toString(16).padStart(4, '0')}`;
    else out += c;
  }
  return `${out}"`;
}

/** Compares two texts by their UTF-8 bytes. @param {string} a @param {string} b */
export function compareBytes(a, b) {
  return Buffer.compare(Buffer.from(a, 'utf8'), Buffer.from(b, 'utf8'));
}

/**
 * The daemon's encoding: object keys sorted by their UTF-8 bytes, no spaces, non-finite numbers
 * as null, `<`, `>`, `&`, U+2028 and U+2029 escaped, a lone surrogate written as U+FFFD.
 * @param {unknown} value @returns {string}
 */
export function canonicalJson(value) {
  return encode(value, true);
}

/**
 * The form hashed for a digest (an MCP server's definition, its key binding, a rules list): the
 * same encoder with `<`, `>` and `&` kept literal.
 * @param {unknown} value @returns {string}
 */
export function digestJson(value) {
  return encode(value, false);
}

/** @param {unknown} value @param {boolean} html @returns {string} */
function encode(value, html) {
  if (value === null || value === undefined) return 'null';
  if (typeof value === 'number') return Number.isFinite(value) ? JSON.stringify(value) : 'null';
  if (typeof value === 'boolean') return String(value);
  if (typeof value === 'string') return encodeString(value, html);
  if (Array.isArray(value)) return `[${value.map((v) => encode(v, html)).join(',')}]`;
  if (typeof value === 'object') {
    const record = /** @type {Record<string, unknown>} */ (value);
    const keys = Object.keys(record).sort(compareBytes);
    return `{${keys.map((k) => `${encodeString(k, html)}:${encode(record[k], html)}`).join(',')}}`;
  }
  return 'null';
}

/** The digest of a record's fields. @param {Record<string, unknown>} fields */
export function digestOf(fields) {
  return createHash('sha256').update(canonicalJson(fields), 'utf8').digest('hex');
}

/**
 * @typedef {{ value: unknown, updated_at: number, machine_id: string }} Stamp
 */

/** @param {unknown} value */
const revoked = (value) =>
  typeof value === 'object' && value !== null && /** @type {Record<string, unknown>} */ (value).revoked === true;
/** @param {unknown} value */
const keyed = (value) =>
  typeof value === 'object' &&
  value !== null &&
  typeof (/** @type {Record<string, unknown>} */ (value).key) === 'string' &&
  /^sha256:[0-9a-f]{64}$/.test(/** @type {string} */ (/** @type {Record<string, unknown>} */ (value).key));

/**
 * Whether stamp `a` stands over `b`: a revoked device over a live one, a keyed revoke over one
 * without a key; on an exact stamp the higher canonical bytes; else the newer time, then the
 * higher machine id.
 * @param {string} field @param {Stamp} a @param {Stamp} b
 */
export function fleetWins(field, a, b) {
  if (field.startsWith('device.')) {
    if (revoked(a.value) !== revoked(b.value)) return revoked(a.value);
    if (revoked(a.value) && keyed(a.value) !== keyed(b.value)) return keyed(a.value);
  }
  if (a.updated_at === b.updated_at && a.machine_id === b.machine_id)
    return compareBytes(canonicalJson(a.value), canonicalJson(b.value)) > 0;
  if (a.updated_at !== b.updated_at) return a.updated_at > b.updated_at;
  return a.machine_id > b.machine_id;
}

// ---- preferences ---------------------------------------------------------------------------

/** @type {{ key: string, scope: 'view' | 'agent', maxBytes: number, synced: boolean }[]} */
export const PREF_KEYS = JSON.parse(
  readFileSync(new URL('../../../web/src/settings/prefKeys.json', import.meta.url), 'utf8'),
);
const PREF_BY_KEY = new Map(PREF_KEYS.map((row) => [row.key, row]));

/** The scope and cap of a preference key, or undefined for a key the table does not name. @param {string} key */
export const prefRow = (key) => PREF_BY_KEY.get(key);

// ---- the fleet record's families -------------------------------------------------------------

export const MAX_FLEET_FIELDS = 1792;
export const MAX_FLEET_VALUE_BYTES = 32_768;
export const MAX_FLEET_DEFAULT_BYTES = 4_096;
export const MAX_STAMP_AHEAD_MS = 3_600_000;

const MACHINE = /^m_[0-9a-f]{32}$/;
const DEVICE = /^d_[0-9a-f]{32}$/;

/**
 * The scope a write of a fleet field needs, or null for a name outside the families.
 * @param {string} field @returns {'view' | 'agent' | 'machine' | null}
 */
export function fleetFieldScope(field) {
  if (field === 'name') return 'machine';
  if (field.startsWith('member.')) return MACHINE.test(field.slice(7)) ? 'machine' : null;
  if (field.startsWith('device.')) return DEVICE.test(field.slice(7)) ? 'machine' : null;
  if (field.startsWith('default.')) return /^\S/.test(field.slice(8)) ? 'machine' : null;
  if (field.startsWith('pref.')) {
    const key = field.slice(5);
    const row = /^[A-Za-z][A-Za-z0-9_.-]{0,127}$/.test(key) ? prefRow(key) : undefined;
    return row?.scope ?? null;
  }
  if (/^cap\.mcp\.[A-Za-z0-9_-]{1,64}$/.test(field)) return 'machine';
  if (/^cap\.(skill|plugin)\.[a-z0-9-]{1,64}$/.test(field)) return 'machine';
  if (/^cap\.settings\.(deny|ask|allow|env)$/.test(field)) return 'machine';
  return null;
}

/**
 * The byte cap of a field's value: the record's cap for preferences and the shared settings lists
 * (200 rules of 512 code points need it), 4,096 bytes for every other family.
 * @param {string} field
 */
export const fleetValueCap = (field) =>
  field.startsWith('pref.') || field.startsWith('cap.settings.') ? MAX_FLEET_VALUE_BYTES : MAX_FLEET_DEFAULT_BYTES;
