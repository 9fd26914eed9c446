// The page bridge of artifact pages, served to them as "_tarvo/bridge.js". It gives the page
// `window.tarvo`: the app's theme tokens, the viewer, and the page's data calls, all carried
// by window messages to the app window that frames the page. Self-contained: no imports.
(() => {
  'use strict';
  const MAX_IN_FLIGHT = 8;
  const MAX_ROW_TIME = 8.64e15;
  // App token names, and the stable names a page may style with.
  const STABLE_TOKENS = [
    ['--tarvo-bg', '--color-surface-base'],
    ['--tarvo-surface', '--color-surface-raised'],
    ['--tarvo-border', '--color-surface-border'],
    ['--tarvo-fg', '--color-text-primary'],
    ['--tarvo-muted', '--color-text-muted'],
    ['--tarvo-accent', '--color-accent-primary'],
    ['--tarvo-accent-fg', '--color-text-inverted'],
    ['--tarvo-danger', '--color-accent-danger'],
    ['--tarvo-success', '--color-accent-success'],
    ['--tarvo-warning', '--color-accent-warning'],
    ['--tarvo-font', '--font-sans'],
    ['--tarvo-font-mono', '--font-mono'],
    ['--tarvo-radius', '--radius-md'],
  ];

  const self = window;
  let parentWindow = null;
  try {
    if (self.parent && self.parent !== self) parentWindow = self.parent;
  } catch {
    parentWindow = null;
  }

  const isObject = (v) => typeof v === 'object' && v !== null && !Array.isArray(v);
  const own = (o, k) => Object.prototype.hasOwnProperty.call(o, k);
  const callError = (message, code, data) => {
    const error = new Error(message);
    error.code = code;
    if (data !== undefined) error.data = data;
    return error;
  };
  // Each listener of a snapshot of the list runs; one that throws is reported on its own.
  const notify = (list, value) => {
    for (const listener of list.slice()) {
      try {
        listener(value);
      } catch (error) {
        setTimeout(() => {
          throw error;
        });
      }
    }
  };
  const subscribe = (list, listener) => {
    list.push(listener);
    return () => {
      const at = list.indexOf(listener);
      if (at >= 0) list.splice(at, 1);
    };
  };

  let key = null;
  let counter = 0;
  const queue = [];
  const outstanding = new Map();
  let tokens = {};
  let applying = false;
  let appliedNames = [];
  let viewer = null;
  let viewerText = 'null';
  const themeListeners = [];
  const viewerListeners = [];
  const dataListeners = [];
  let markReady;
  const ready = new Promise((resolve) => {
    markReady = resolve;
  });

  const pump = () => {
    while (key !== null && queue.length > 0 && outstanding.size < MAX_IN_FLIGHT) {
      const call = queue.shift();
      outstanding.set(call.id, call);
      try {
        parentWindow.postMessage(
          { type: 'tarvo.call', id: call.id, method: call.method, params: call.params, key },
          '*',
        );
      } catch (error) {
        outstanding.delete(call.id);
        call.reject(callError(error && error.message ? error.message : String(error), 'bad_request'));
      }
    }
  };

  const call = (method, params) => {
    if (parentWindow === null) return Promise.reject(callError('This page is not open in Tarvo.', 'unavailable'));
    return new Promise((resolve, reject) => {
      counter += 1;
      queue.push({ id: 'x' + counter, method, params: params === undefined ? null : params, resolve, reject });
      pump();
    });
  };

  const pageTokens = (vars, appearance) => {
    const out = {};
    for (const name of Object.keys(vars)) if (typeof vars[name] === 'string') out[name] = vars[name];
    for (const [stable, app] of STABLE_TOKENS) if (own(out, app)) out[stable] = out[app];
    if (appearance === 'dark' || appearance === 'light') out['--tarvo-scheme'] = appearance;
    return out;
  };

  const applyTokens = () => {
    const style = document.documentElement.style;
    const names = Object.keys(tokens).filter((name) => name.startsWith('--'));
    for (const name of appliedNames) if (!names.includes(name)) style.removeProperty(name);
    for (const name of names) style.setProperty(name, tokens[name]);
    appliedNames = names;
    if (own(tokens, '--tarvo-scheme')) style.setProperty('color-scheme', tokens['--tarvo-scheme']);
    else style.removeProperty('color-scheme');
  };

  const setViewer = (next) => {
    const text = JSON.stringify(next);
    if (text === viewerText) return;
    viewerText = text;
    viewer = next;
    notify(viewerListeners, viewer);
  };

  const toRow = (doc) => {
    if (!isObject(doc)) return doc;
    const at = doc.updated_at;
    if (typeof at !== 'number' || !Number.isFinite(at) || Math.abs(at) > MAX_ROW_TIME) return doc;
    return { ...doc, updated_at: new Date(at).toISOString() };
  };
  const withRows = (answer) =>
    isObject(answer) && Array.isArray(answer.docs) ? { ...answer, docs: answer.docs.map(toRow) } : answer;
  const firstResult = (answer) =>
    isObject(answer) && Array.isArray(answer.results) ? answer.results[0] : answer;
  const defined = (params) => {
    const out = {};
    for (const [name, value] of Object.entries(params)) if (value !== undefined) out[name] = value;
    return out;
  };

  self.addEventListener('message', (event) => {
    if (parentWindow === null || event.source !== parentWindow) return;
    const message = event.data;
    if (!isObject(message)) return;
    if (message.type === 'tarvo.result') {
      const pending = outstanding.get(message.id);
      if (pending === undefined) return;
      outstanding.delete(message.id);
      if (typeof message.error === 'string') {
        const code = typeof message.code === 'string' ? message.code : 'error';
        pending.reject(callError(message.error, code, own(message, 'data') ? message.data : undefined));
      } else {
        pending.resolve(message.result);
      }
      pump();
    } else if (message.type === 'tarvo.tokens' && isObject(message.vars)) {
      tokens = pageTokens(message.vars, message.appearance);
      if (key === null && typeof message.key === 'string') key = message.key;
      pump();
      if (applying) applyTokens();
      markReady({ ...tokens });
      notify(themeListeners, { ...tokens });
      if (isObject(message.viewer)) setViewer(message.viewer);
    } else if (message.type === 'tarvo.data.changed' && Array.isArray(message.collections)) {
      notify(dataListeners, message.collections.slice());
    }
  });

  const api = {
    ready,
    theme: Object.freeze({
      tokens: () => ({ ...tokens }),
      onChange: (listener) => subscribe(themeListeners, listener),
      apply: () => {
        applying = true;
        applyTokens();
      },
    }),
    viewer: Object.freeze({
      current: () => viewer,
      onChange: (listener) => subscribe(viewerListeners, listener),
      setName: (name) =>
        call('viewer.setName', { name }).then((answer) => {
          const next = isObject(answer) && own(answer, 'viewer') ? answer.viewer : answer;
          if (isObject(next)) setViewer(next);
          return next;
        }),
    }),
    data: Object.freeze({
      get: (collection, id) =>
        call('data.get', { collection, id }).then((answer) =>
          toRow(isObject(answer) && own(answer, 'doc') ? answer.doc : answer),
        ),
      list: (collection, options = {}) =>
        call('data.list', defined({ collection, cursor: options.cursor, limit: options.limit })).then(withRows),
      query: (collection, options = {}) => {
        let orderBy;
        if (options.orderBy !== undefined)
          orderBy = options.desc ? { field: options.orderBy, dir: 'desc' } : { field: options.orderBy };
        return call(
          'data.query',
          defined({ collection, where: options.where, order_by: orderBy, limit: options.limit }),
        ).then(withRows);
      },
      add: (collection, doc) => call('data.add', { collection, doc }).then(firstResult),
      set: (collection, id, doc, options = {}) =>
        call('data.set', defined({ collection, id, doc, if_rev: options.ifRev })).then(firstResult),
      update: (collection, id, patch, options = {}) =>
        call('data.update', defined({ collection, id, doc: patch, if_rev: options.ifRev })).then(firstResult),
      delete: (collection, id, options = {}) =>
        call('data.delete', defined({ collection, id, if_rev: options.ifRev })).then(firstResult),
      batch: (ops) => {
        if (!Array.isArray(ops) || !ops.every(isObject))
          return Promise.reject(callError('batch takes a list of op objects.', 'bad_request'));
        const sent = ops.map((op) =>
          defined({ op: op.op, collection: op.collection, id: op.id, doc: op.doc, if_rev: op.ifRev }),
        );
        return call('data.batch', { ops: sent }).then((answer) =>
          isObject(answer) && own(answer, 'results') ? answer.results : answer,
        );
      },
      onChange: (listener) => subscribe(dataListeners, listener),
    }),
    agent: Object.freeze({
      notify: (options = {}) => call('agent.notify', { collection: options.collection, ids: options.ids }),
    }),
  };
  Object.defineProperty(self, 'tarvo', { value: Object.freeze(api), configurable: false, writable: false });

  if (parentWindow !== null) parentWindow.postMessage({ type: 'tarvo.ready' }, '*');
  else markReady({});
})();
