// The checks of a delivery from the bridge program and its handling: the cookies, then the
// local storage, and the "applied" reply.
import { applyCookies, cookieUrl } from './cookies.js';
import { applyLocalStorage, exactOriginHost } from './storage.js';

export const MAX_COOKIES = 500;
export const MAX_BYTES = 1024 * 1024;

/** Whether the host, lower-cased and without one leading and one trailing dot, lies in the site. */
export function inSite(host, site) {
  let h = String(host).toLowerCase();
  if (h.startsWith('.')) h = h.slice(1);
  if (h.endsWith('.')) h = h.slice(0, -1);
  return h === site || h.endsWith(`.${site}`);
}

// There is no public-suffix list here: this only stops the crudest sites, such as a bare "com".
function registrable(site) {
  if (typeof site !== 'string' || site === '' || site !== site.toLowerCase()) return false;
  if (site === 'localhost' || /^[0-9.]+$/.test(site) || site.includes(':')) return true;
  const labels = site.split('.');
  return labels.length >= 2 && labels.every((label) => label !== '');
}

function isPlainObject(value) {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** The reason a delivery is refused, or undefined when it passes. */
export function validateDeliver(message) {
  if (!isPlainObject(message)) return 'invalid message';
  if (typeof message.handover_id !== 'string' || message.handover_id === '') return 'invalid handover_id';
  const { site } = message;
  if (!registrable(site)) return 'invalid site';
  const originHost = exactOriginHost(message.origin);
  if (originHost === null || !inSite(originHost, site)) return 'origin outside the site';
  const { cookies } = message;
  if (!Array.isArray(cookies)) return 'cookies must be an array';
  if (cookies.length > MAX_COOKIES) return 'too many cookies';
  for (const cookie of cookies) {
    if (
      !isPlainObject(cookie) ||
      typeof cookie.name !== 'string' ||
      typeof cookie.value !== 'string' ||
      typeof cookie.domain !== 'string' ||
      cookie.domain === ''
    ) {
      return 'invalid cookie';
    }
  }
  for (const cookie of cookies) {
    const url = cookieUrl(cookie);
    if (url === undefined) return 'invalid cookie';
    if (!inSite(new URL(url).hostname, site)) return 'cookie outside the site';
  }
  const storage = message.local_storage;
  if (storage !== undefined && storage !== null) {
    if (!isPlainObject(storage)) return 'invalid local_storage';
    for (const [origin, items] of Object.entries(storage)) {
      if (!isPlainObject(items) || !Object.values(items).every((v) => typeof v === 'string')) {
        return 'invalid local_storage';
      }
      const host = exactOriginHost(origin);
      if (host === null || !inSite(host, site)) return 'local_storage outside the site';
    }
  }
  if (JSON.stringify([cookies, storage ?? null]).length > MAX_BYTES) return 'payload too large';
  return undefined;
}

/** The "applied" reply to a delivery; a refused one changes nothing in the browser. */
export async function handleDeliver(message, api) {
  const handoverId =
    isPlainObject(message) && typeof message.handover_id === 'string' ? message.handover_id : '';
  const refusal = validateDeliver(message);
  if (refusal !== undefined) {
    return { type: 'applied', handover_id: handoverId, applied: 0, error: refusal };
  }
  const applied = await applyCookies(api.cookies, message.cookies);
  if (message.local_storage !== undefined && message.local_storage !== null) {
    await applyLocalStorage(api, message.local_storage);
  }
  const reply = { type: 'applied', handover_id: handoverId, applied };
  if (applied < message.cookies.length) {
    reply.error = `applied ${applied} of ${message.cookies.length} cookies`;
  }
  return reply;
}
