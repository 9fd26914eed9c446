// The link to the bridge program over Chrome's native messaging port, with a doubling back-off
// between attempts. The timer function is passed in so the link can be driven without a browser.
import { handleDeliver } from './messages.js';

export const HOST = 'app.mube.tarvo.bridge';
export const MIN_DELAY = 1000;
export const MAX_DELAY = 60000;

export function createBridge({ chrome, userAgent, setTimeout }) {
  let port = null;
  let delay = MIN_DELAY;
  let pending = false;

  function scheduleReconnect() {
    if (pending) return;
    pending = true;
    const wait = delay;
    delay = Math.min(delay * 2, MAX_DELAY);
    setTimeout(() => {
      pending = false;
      connect();
    }, wait);
  }

  async function onMessage(from, message) {
    delay = MIN_DELAY;
    if (typeof message !== 'object' || message === null) return;
    if (message.type === 'status') {
      await chrome.storage.session.set({
        bridgeStatus: { connected: message.connected === true, reason: message.reason },
      });
    } else if (message.type === 'deliver') {
      const reply = await handleDeliver(message, chrome);
      if (port === from) {
        try {
          from.postMessage(reply);
        } catch {
          // The port closed meanwhile; the host asks again after reconnecting.
        }
      }
    }
  }

  function connect() {
    if (port !== null) return;
    let opened;
    try {
      opened = chrome.runtime.connectNative(HOST);
    } catch {
      port = null;
      scheduleReconnect();
      return;
    }
    port = opened;
    opened.onMessage.addListener((message) => void onMessage(opened, message));
    opened.onDisconnect.addListener(() => {
      if (port === opened) port = null;
      scheduleReconnect();
    });
    opened.postMessage({
      type: 'hello',
      browser: 'chrome',
      extension_version: chrome.runtime.getManifest().version,
      user_agent: userAgent,
    });
  }

  return { connect };
}
