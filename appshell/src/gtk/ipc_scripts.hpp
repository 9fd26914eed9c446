#pragma once
// Page-side halves of the invoke channel.
//
// The channel has two scripts, both injected into the top frame only:
// - the page script (the page's own script world) defines `window.__TARVO_IPC__`. It talks
//   to the bridge through DOM events on the top document, carrying JSON text.
// - the bridge script runs in an isolated script world, where page code cannot reach it. It
//   alone can post to the native message handler, and it reports its frame's own origin.
// Child frames get neither script. A cross-origin child cannot touch the top document, so
// nothing below the app's own top frame can reach native code.
namespace tarvo::appshell::gtk {

inline constexpr const char* kIpcWorld = "tarvo-ipc";
inline constexpr const char* kIpcHandler = "tarvo";

inline constexpr const char* kPageScript = R"JS((() => {
  if (window.top !== window || window.__TARVO_IPC__) return;
  const REQUEST = 'tarvo-ipc:request';
  const MESSAGE = 'tarvo-ipc:message';
  const dispatch = document.dispatchEvent.bind(document);
  const Custom = CustomEvent;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const pending = new Map();
  const listeners = new Map();
  let nextCall = 1;
  let nextListener = 1;
  const send = (message) => dispatch(new Custom(REQUEST, { detail: stringify(message) }));
  document.addEventListener(MESSAGE, (event) => {
    if (typeof event.detail !== 'string') return;
    let m;
    try { m = parse(event.detail); } catch { return; }
    if (m && m.t === 'reply') {
      const call = pending.get(m.id);
      if (!call) return;
      pending.delete(m.id);
      if (m.ok) call.resolve(m.value); else call.reject(m.value);
    } else if (m && m.t === 'event') {
      for (const l of Array.from(listeners.values())) {
        if (l.event !== m.event) continue;
        try { l.handler(m.payload); } catch (err) { setTimeout(() => { throw err; }); }
      }
    }
  });
  const call = (message) => new Promise((resolve, reject) => {
    const id = nextCall++;
    pending.set(id, { resolve, reject });
    try { send({ ...message, id }); } catch (err) { pending.delete(id); reject(String(err)); }
  });
  const toBase64 = (bytes) => {
    let s = '';
    for (let i = 0; i < bytes.length; i += 0x8000) {
      s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(s);
  };
  const ipc = Object.freeze({
    invoke(command, args) {
      return call({ t: 'invoke', command: String(command), args: args === undefined ? {} : args });
    },
    invokeRaw(command, body, headers) {
      const bytes = body instanceof Uint8Array ? body : new Uint8Array(body);
      const h = {};
      for (const [k, v] of Object.entries(headers || {})) h[String(k)] = String(v);
      return call({ t: 'raw', command: String(command), body: toBase64(bytes), headers: h });
    },
    listen(event, handler) {
      const id = nextListener++;
      listeners.set(id, { event: String(event), handler });
      call({ t: 'invoke', command: 'plugin:event|listen', args: { event: String(event), handler: id } })
        .catch(() => listeners.delete(id));
      return id;
    },
    unlisten(id) {
      const l = listeners.get(id);
      if (!l) return;
      listeners.delete(id);
      call({ t: 'invoke', command: 'plugin:event|unlisten', args: { event: l.event, eventId: id } }).catch(() => {});
    },
  });
  Object.defineProperty(window, '__TARVO_IPC__', { value: ipc, writable: false, configurable: false });
})();)JS";

inline constexpr const char* kBridgeScript = R"JS((() => {
  if (window.top !== window) return;
  const handler = window.webkit.messageHandlers.tarvo;
  document.addEventListener('tarvo-ipc:request', (event) => {
    if (typeof event.detail !== 'string') return;
    handler.postMessage(JSON.stringify({ origin: location.origin, href: location.href, message: event.detail }));
  });
  window.__tarvoDeliver = (text) => {
    document.dispatchEvent(new CustomEvent('tarvo-ipc:message', { detail: text }));
  };
})();)JS";

}  // namespace tarvo::appshell::gtk
