// Records the failures that happen before the app has started (a bundle that fails to load or
// to parse, a throw at module start) into the same store the app keeps its incidents in. A
// classic script of its own because the page's content policy allows scripts from its origin only.
(function () {
  'use strict';
  if (window.__TARVO_BOOT_DIAG__) return;
  window.__TARVO_BOOT_DIAG__ = true;

  var KEY = 'tarvo.diagnostics.v1';
  var LIMIT = 50;
  var MAX_CHARS = 32768;
  var ERROR_NAMES = ['Error', 'TypeError', 'ReferenceError', 'RangeError', 'SyntaxError', 'URIError', 'AggregateError'];
  var RUN = /^[0-9a-z]{8}$/;
  var VERSION = /^\d+\.\d+\.\d+(?:-[0-9A-Za-z.-]{1,32})?$/;
  var LABEL = /^[A-Za-z0-9_-]{1,32}$/;
  var BUNDLE = /^[A-Za-z0-9_-]{1,40}-[A-Za-z0-9_-]{8}\.(?:js|mjs)$/;
  var ALPHABET = '0123456789abcdefghijklmnopqrstuvwxyz';

  function token(length) {
    var bytes = new Uint8Array(length);
    if (window.crypto && window.crypto.getRandomValues) window.crypto.getRandomValues(bytes);
    else for (var i = 0; i < length; i++) bytes[i] = Math.floor(Math.random() * 256);
    var out = '';
    for (var j = 0; j < length; j++) out += ALPHABET.charAt(bytes[j] % 36);
    return out;
  }

  if (typeof window.__TARVO_RUN__ !== 'string' || !RUN.test(window.__TARVO_RUN__)) window.__TARVO_RUN__ = token(8);

  function clientVersion() {
    var meta = document.querySelector('meta[name="tarvo-version"]');
    var content = meta && meta.getAttribute('content');
    return content && VERSION.test(content) ? content : 'unknown';
  }

  function windowLabel() {
    var ipc = window.__TARVO_IPC__;
    if (ipc === undefined) return 'browser';
    return ipc && typeof ipc.label === 'string' && LABEL.test(ipc.label) ? ipc.label : 'unknown';
  }

  function bundleName(url) {
    if (typeof url !== 'string') return null;
    var name = url.split(/[?#]/)[0].split('/').pop() || '';
    return BUNDLE.test(name) ? name : null;
  }

  function save(incident) {
    try {
      var list = [];
      var text = window.localStorage.getItem(KEY);
      if (text) {
        var parsed = JSON.parse(text);
        if (Array.isArray(parsed)) list = parsed;
      }
      list.push(incident);
      list = list.slice(-LIMIT);
      text = JSON.stringify(list);
      while (text.length > MAX_CHARS && list.length > 0) {
        list.shift();
        text = JSON.stringify(list);
      }
      window.localStorage.setItem(KEY, text);
    } catch (e) {
      // A refused or garbled storage: nothing more can be kept.
    }
  }

  function record(category, code, error, filename, line) {
    if (window.__TARVO_DIAG_READY__) return;
    var name = error && typeof error === 'object' ? error.name : undefined;
    var incident = {
      id: 'inc_' + token(10),
      at: new Date().toISOString(),
      severity: 'error',
      category: category,
      code: code,
      stage: 'bootstrap',
      errorType: ERROR_NAMES.indexOf(name) === -1 ? 'unknown' : name,
      window: { label: windowLabel(), run: window.__TARVO_RUN__ },
      versions: { client: clientVersion() },
    };
    var bundle = bundleName(filename);
    if (bundle) incident.bundle = bundle;
    if (typeof line === 'number' && line % 1 === 0 && line >= 1 && line <= 999999) incident.line = line;
    save(incident);
  }

  window.addEventListener(
    'error',
    function (event) {
      var target = event.target;
      if (target && target !== window && target.tagName) {
        // A script or style sheet that failed to load: such errors do not bubble.
        var tag = String(target.tagName).toLowerCase();
        var rel = tag === 'link' ? String(target.getAttribute('rel') || '').toLowerCase().split(/\s+/) : [];
        if (tag === 'script') record('window', 'uncaught', undefined, target.src);
        else if (tag === 'link' && rel.indexOf('stylesheet') !== -1) record('window', 'uncaught', undefined, target.href);
        return;
      }
      record('window', 'uncaught', event.error, event.filename, event.lineno);
    },
    true,
  );
  window.addEventListener('unhandledrejection', function (event) {
    record('promise', 'unhandled', event.reason);
  });
})();
