// Cookies as the daemon sends them, made into Chrome's cookie details and set one by one.
// Nothing of a cookie is ever logged or put into an error.

/** The URL a cookie is set under, or undefined when its domain or path cannot make one. */
export function cookieUrl(cookie) {
  const path = typeof cookie.path === 'string' && cookie.path !== '' ? cookie.path : '/';
  if (!path.startsWith('/')) return undefined;
  if (typeof cookie.domain !== 'string') return undefined;
  let host = cookie.domain.startsWith('.') ? cookie.domain.slice(1) : cookie.domain;
  host = host.toLowerCase();
  if (host === '' || host.startsWith('.')) return undefined;
  const text = (cookie.secure === true ? 'https://' : 'http://') + host + path;
  let url;
  try {
    url = new URL(text);
  } catch {
    return undefined;
  }
  // The host must read back as given: no port, no user, no other spelling of it.
  if (url.host !== host || url.hostname !== host || url.username !== '' || url.password !== '') {
    return undefined;
  }
  return text;
}

const SAME_SITE = { strict: 'strict', lax: 'lax', none: 'no_restriction' };

export function cookieToDetails(cookie) {
  const url = cookieUrl(cookie);
  if (url === undefined) throw new Error('a cookie without a valid URL');
  const details = {
    url,
    name: cookie.name,
    value: cookie.value,
    path: typeof cookie.path === 'string' && cookie.path !== '' ? cookie.path : '/',
    secure: cookie.secure === true,
    httpOnly: cookie.http_only === true,
    sameSite: Object.hasOwn(SAME_SITE, cookie.same_site) ? SAME_SITE[cookie.same_site] : 'unspecified',
  };
  if (cookie.host_only !== true) details.domain = cookie.domain;
  if (typeof cookie.expires === 'number' && cookie.expires > 0) details.expirationDate = cookie.expires;
  if (typeof cookie.partition_key === 'string') {
    details.partitionKey = { topLevelSite: cookie.partition_key };
  }
  return details;
}

/** The number of cookies the browser accepted. */
export async function applyCookies(cookiesApi, cookies) {
  let applied = 0;
  for (const cookie of cookies) {
    try {
      const set = await cookiesApi.set(cookieToDetails(cookie));
      if (set) applied += 1;
    } catch {
      // One refused cookie does not stop the rest.
    }
  }
  return applied;
}
