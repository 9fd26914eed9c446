// The pairing link "tarvo://pair?v=1&host=…&port=…&code=…&fp=…&exp=…&name=…": what a pairing QR
// carries and what a person may paste into the pairing sheet. The reader is strict: a link from
// a newer release may carry fields this build cannot honour, and guessing at one is how a device
// ends up trusting the wrong host. Nothing secret rides in a link: a public hash of the host's CA
// and a code that dies in five minutes.

export const PAIR_URI_PREFIX = 'tarvo://pair';
export const PAIR_DEFAULT_PORT = 9701;
export const PAIR_CODE_LENGTH = 8;
const MAX_FIELD_CHARS = 255;

export const PAIR_URI_NEWER_VERSION =
  'This pairing link is from a newer Tarvo; update this app to use it.';
export const PAIR_URI_NO_FINGERPRINT = 'This pairing link has no fingerprint.';
export const PAIR_URI_NOT_A_LINK = 'That is not an Tarvo pairing link.';
export const PAIR_URI_NO_HOST = 'This pairing link has no host.';
export const PAIR_URI_BAD_HOST = 'This pairing link has an invalid host.';
export const PAIR_URI_BAD_PORT = 'This pairing link has an invalid port.';
export const PAIR_URI_BAD_CODE = 'This pairing link has no valid pairing code.';
export const PAIR_URI_BAD_FINGERPRINT = 'This pairing link has an invalid fingerprint.';
export const PAIR_URI_BAD_EXPIRY = 'This pairing link has an invalid expiry.';
export const PAIR_URI_BAD_NAME = 'This pairing link has an invalid name.';

export interface PairUri {
  /** Bare: an IPv6 literal without its brackets. */
  host: string;
  port: number;
  code: string;
  fp?: string;
  /** The code's expiry, Unix seconds. */
  exp?: number;
  name?: string;
}

export type PairUriResult = PairUri | { error: string };

export function isPairUriError(result: PairUriResult): result is { error: string } {
  return 'error' in result;
}

/** The scheme and path "tarvo://pair" in any letter case, then "?" or the end. */
export function looksLikePairUri(text: string): boolean {
  const trimmed = text.trim();
  if (trimmed.length < PAIR_URI_PREFIX.length) return false;
  if (trimmed.slice(0, PAIR_URI_PREFIX.length).toLowerCase() !== PAIR_URI_PREFIX) return false;
  const next = trimmed.charAt(PAIR_URI_PREFIX.length);
  return next === '' || next === '?';
}

/** "sha256:" and exactly 64 hexadecimal digits, letter case free: the only form that is pinned. */
export function isWholeFingerprint(fp: string): boolean {
  return /^sha256:[0-9a-f]{64}$/i.test(fp);
}

const DECIMAL = /^[0-9]+$/;
const NUMERIC_LABEL = /^(?:[0-9]+|0x[0-9a-f]+)$/i;
const HOST_LABEL = /^[a-z0-9](?:[a-z0-9-]*[a-z0-9])?$/i;
const IPV4_OCTET = /^(?:0|[1-9][0-9]{0,2})$/;

function isIpv6(text: string): boolean {
  if (!/^[0-9a-f:.]+$/i.test(text) || !text.includes(':')) return false;
  try {
    return new URL(`http://[${text}]/`).hostname !== '';
  } catch {
    return false;
  }
}

function isDottedIpv4(labels: readonly string[]): boolean {
  return labels.length === 4 && labels.every((l) => IPV4_OCTET.test(l) && Number(l) <= 255);
}

/** The host as the dialler takes it (bare), or null when the link's host is not acceptable. */
export function acceptableHost(host: string): string | null {
  if (host.startsWith('[')) {
    if (!host.endsWith(']')) return null;
    const inner = host.slice(1, -1);
    return isIpv6(inner) ? inner : null;
  }
  if (host.includes(':')) return isIpv6(host) ? host : null;
  const labels = host.split('.');
  if (NUMERIC_LABEL.test(labels[labels.length - 1] ?? '')) {
    return isDottedIpv4(labels) ? host : null;
  }
  return labels.every((l) => HOST_LABEL.test(l)) ? host : null;
}

function field(params: URLSearchParams, key: string): string {
  return (params.get(key) ?? '').trim();
}

/** Reads a pasted link; each rule's failure is its sentence, and nothing after it is read. */
export function parsePairUri(text: string): PairUriResult {
  const trimmed = text.trim();
  if (!looksLikePairUri(trimmed)) return { error: PAIR_URI_NOT_A_LINK };
  const at = trimmed.indexOf('?');
  const params = new URLSearchParams(at < 0 ? '' : trimmed.slice(at + 1));
  // The version first: a newer link's other fields may mean something this build does not know.
  if (params.get('v') !== '1') return { error: PAIR_URI_NEWER_VERSION };

  const rawHost = field(params, 'host');
  if (rawHost === '' || rawHost.length > MAX_FIELD_CHARS) return { error: PAIR_URI_NO_HOST };
  const host = acceptableHost(rawHost);
  if (host === null) return { error: PAIR_URI_BAD_HOST };

  const portText = field(params, 'port');
  let port = PAIR_DEFAULT_PORT;
  if (portText !== '') {
    port = DECIMAL.test(portText) ? Number(portText) : NaN;
    if (!(port >= 1 && port <= 65535)) return { error: PAIR_URI_BAD_PORT };
  }

  const code = field(params, 'code');
  if (code.length !== PAIR_CODE_LENGTH || !DECIMAL.test(code)) return { error: PAIR_URI_BAD_CODE };

  const out: PairUri = { host, port, code };
  const fp = field(params, 'fp');
  if (fp !== '') {
    if (!/^sha256:[0-9a-f]+$/i.test(fp)) return { error: PAIR_URI_BAD_FINGERPRINT };
    out.fp = fp;
  }
  const exp = field(params, 'exp');
  if (exp !== '') {
    if (!DECIMAL.test(exp)) return { error: PAIR_URI_BAD_EXPIRY };
    out.exp = Number(exp);
  }
  const name = field(params, 'name');
  if (name.length > MAX_FIELD_CHARS) return { error: PAIR_URI_BAD_NAME };
  if (name !== '') out.name = name;
  return out;
}

/** As `parsePairUri`, and a whole fingerprint is required: every QR the daemon prints has one. */
export function parseScannedPairUri(text: string): PairUriResult {
  const parsed = parsePairUri(text);
  if (isPairUriError(parsed)) return parsed;
  if (parsed.fp === undefined) return { error: PAIR_URI_NO_FINGERPRINT };
  if (!isWholeFingerprint(parsed.fp)) return { error: PAIR_URI_BAD_FINGERPRINT };
  return parsed;
}

/** What a mint side encodes into a QR; "sha256:" keeps its colon so it reads in terminals. */
export function buildPairUri(uri: PairUri): string {
  const params = new URLSearchParams();
  params.set('v', '1');
  params.set('host', uri.host);
  params.set('port', String(uri.port));
  params.set('code', uri.code);
  if (uri.fp !== undefined && uri.fp !== '') params.set('fp', uri.fp);
  if (uri.exp !== undefined) params.set('exp', String(uri.exp));
  if (uri.name !== undefined && uri.name !== '') params.set('name', uri.name);
  return `${PAIR_URI_PREFIX}?${params.toString().replace(/%3a/gi, ':')}`;
}

/** The digits of a pasted code: white space and dashes removed; "" unless only digits remain. */
export function codeDigitsFrom(text: string): string {
  const joined = text.trim().replace(/[\s-]+/g, '');
  if (joined === '' || !DECIMAL.test(joined)) return '';
  return joined.slice(0, PAIR_CODE_LENGTH);
}

/** A countdown as M:SS; a negative count reads "0:00". */
export function formatRemaining(seconds: number): string {
  const whole = Number.isFinite(seconds) ? Math.max(0, Math.floor(seconds)) : 0;
  const minutes = Math.floor(whole / 60);
  return `${minutes}:${String(whole % 60).padStart(2, '0')}`;
}
