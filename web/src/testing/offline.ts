// Unit tests run without a network: a fetch of anything but this machine fails at once, as it
// does offline, instead of looking the update server up. Tests that answer fetches stub it.
const localFetch = globalThis.fetch;
const LOCAL_HOSTS = new Set(['127.0.0.1', 'localhost', '[::1]']);

globalThis.fetch = (input: RequestInfo | URL, init?: RequestInit) => {
  const href = input instanceof Request ? input.url : String(input);
  let host = '';
  try {
    host = new URL(href, 'http://localhost/').hostname;
  } catch {
    // An address that does not parse fails below, as fetch would.
  }
  if (LOCAL_HOSTS.has(host)) return localFetch(input, init);
  return Promise.reject(new TypeError(`fetch failed: no network in unit tests (${href})`));
};
