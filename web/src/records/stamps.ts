// Stamped fields as the daemons keep them, and the exact-tie rule every record kind shares: two
// stamps of one write moment are ranked by the canonical JSON bytes of their values, the way the
// daemon's encoder writes them, so every client picks the same winner.

export interface FieldStamp {
  value: unknown;
  /** Unix milliseconds of the write that first set the field. */
  updated_at: number;
  /** The daemon machine id where that write first landed. */
  machine_id: string;
}

function escapeChar(c: string): string {
  switch (c) {
    case '"':
      return '\\"';
    case '\\':
      return '\\\\';
    case '\n':
      return '\\n';
    case '\r':
      return '\\r';
    case '\t':
      return '\\t';
    case '\b':
      return '\\b';
    case '\f':
      return '\\f';
    default:
      return `\\u${c.charCodeAt(0).toString(16).padStart(4, '0')}`;
  }
}

const LONE_SURROGATE = /[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/g;

const HTML_ESCAPED = '"\\<>&\u2028\u2029';
const DIGEST_ESCAPED = '"\\\u2028\u2029';

function canonicalString(text: string, escaped = HTML_ESCAPED): string {
  // A lone surrogate cannot be written in UTF-8: the daemon writes U+FFFD in its place.
  const whole = text.replace(LONE_SURROGATE, '\ufffd');
  let out = '"';
  for (const c of whole) {
    const code = c.codePointAt(0) ?? 0;
    out += code < 0x20 || escaped.includes(c) ? escapeChar(c) : c;
  }
  return `${out}"`;
}

const encoder = new TextEncoder();

/** Compares two texts by their UTF-8 bytes, the shorter first on a common prefix. */
export function compareBytes(a: string, b: string): number {
  const x = encoder.encode(a);
  const y = encoder.encode(b);
  const n = Math.min(x.length, y.length);
  for (let i = 0; i < n; i++) {
    const d = (x[i] ?? 0) - (y[i] ?? 0);
    if (d !== 0) return d;
  }
  return x.length - y.length;
}

function encode(value: unknown, escaped: string): string {
  if (value === null || value === undefined) return 'null';
  if (typeof value === 'number') return Number.isFinite(value) ? JSON.stringify(value) : 'null';
  if (typeof value === 'boolean') return value ? 'true' : 'false';
  if (typeof value === 'string') return canonicalString(value, escaped);
  if (Array.isArray(value)) return `[${value.map((v) => encode(v, escaped)).join(',')}]`;
  if (typeof value === 'object') {
    const keys = Object.keys(value).sort(compareBytes);
    const record = value as Record<string, unknown>;
    return `{${keys.map((k) => `${canonicalString(k, escaped)}:${encode(record[k], escaped)}`).join(',')}}`;
  }
  return 'null';
}

/** A value written as the daemon's encoder writes it: keys sorted by bytes, no spaces. */
export function canonicalJson(value: unknown): string {
  return encode(value, HTML_ESCAPED);
}

/**
 * The form the daemon hashes for a digest: the same encoder with `<`, `>` and `&` kept literal
 * (U+2028 and U+2029 still escaped).
 */
export function digestJson(value: unknown): string {
  return encode(value, DIGEST_ESCAPED);
}

/** Whether every number inside is a safe integer, so the daemon's bytes can be reproduced here. */
export function plainNumbers(value: unknown): boolean {
  if (typeof value === 'number') return Number.isSafeInteger(value);
  if (Array.isArray(value)) return value.every(plainNumbers);
  if (typeof value === 'object' && value !== null) return Object.values(value).every(plainNumbers);
  return true;
}

/** How one record kind ranks two stamps of a field, and whether a held stamp holds the winner. */
export interface RecordRank {
  wins(field: string, a: FieldStamp, b: FieldStamp): boolean;
  holds(field: string, held: FieldStamp, winner: FieldStamp): boolean;
}
