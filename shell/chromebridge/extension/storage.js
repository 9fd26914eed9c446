// Local storage entries written into a tab of their origin, each origin on its own.

export const LOAD_TIMEOUT_MS = 15000;

/** The host (without IPv6 brackets) of a text that is exactly a web origin, else null. */
export function exactOriginHost(text) {
  if (typeof text !== 'string') return null;
  let url;
  try {
    url = new URL(text);
  } catch {
    return null;
  }
  if (url.protocol !== 'https:' && url.protocol !== 'http:') return null;
  if (url.origin !== text) return null;
  return url.hostname.replace(/^\[(.*)\]$/, '$1');
}

function originOf(url) {
  try {
    return new URL(url).origin;
  } catch {
    return null;
  }
}

function waitForLoad(tabs, tabId) {
  return new Promise((resolve) => {
    let done = false;
    const finish = () => {
      if (done) return;
      done = true;
      tabs.onUpdated.removeListener(listener);
      clearTimeout(timer);
      resolve();
    };
    const listener = (id, change) => {
      if (id === tabId && change.status === 'complete') finish();
    };
    const timer = setTimeout(finish, LOAD_TIMEOUT_MS);
    tabs.onUpdated.addListener(listener);
  });
}

// Runs in the page: writes only when the page is still of the expected origin.
function writeItems(items, expectedOrigin) {
  if (window.location.origin !== expectedOrigin) return false;
  for (const [key, value] of Object.entries(items)) window.localStorage.setItem(key, value);
  return true;
}

/** The number of origins written. */
export async function applyLocalStorage(api, localStorage) {
  let written = 0;
  for (const [origin, items] of Object.entries(localStorage)) {
    if (exactOriginHost(origin) === null) continue;
    let opened = null;
    try {
      // Match patterns ignore the port, so the tabs found are filtered by exact origin.
      const found = await api.tabs.query({ url: `${origin}/*` });
      let tab = found.find((t) => originOf(t.url) === origin);
      if (tab === undefined) {
        tab = await api.tabs.create({ url: origin, active: false });
        opened = tab;
        await waitForLoad(api.tabs, tab.id);
      }
      const current = await api.tabs.get(tab.id);
      if (originOf(current.url) !== origin) continue;
      const [result] = await api.scripting.executeScript({
        target: { tabId: tab.id },
        func: writeItems,
        args: [items, origin],
      });
      if (result?.result === true) written += 1;
    } catch {
      // The next origin is tried.
    } finally {
      if (opened !== null) {
        try {
          await api.tabs.remove(opened.id);
        } catch {
          // A tab that is already gone.
        }
      }
    }
  }
  return written;
}
