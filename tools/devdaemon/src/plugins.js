// @ts-check
// The development daemon's one plugin, "board": a plugin pane whose page is the bundle in
// `src/fixtures/plugin-pane`, the calls that page makes, and a vault that opens with one
// master password, asked for field by field as a plugin's unlock does.

import { readdirSync, readFileSync } from 'node:fs';
import { RequestError, idParam } from './control.js';
import { findPaneInTree } from './tree.js';

export const PLUGIN_ID = 'board';
export const PANE_NAME = 'main';
/** The value that opens the board's vault. */
export const MASTER_PASSWORD = 'open sesame';
export const AUDIT_WARNING = 'The board could not write its audit log';

const BUNDLE_DIR = new URL('./fixtures/plugin-pane/', import.meta.url);
const TYPES = /** @type {Record<string, string>} */ ({
  html: 'text/html',
  js: 'text/javascript',
  css: 'text/css',
});

/** Where the bundle's page tries to reach, unless the daemon was given another address. */
export const DEFAULT_AWAY = 'http://127.0.0.2:8099';

/**
 * The bundle's files as the daemon sends them: path, type and base64 bytes, with the page
 * aimed at `away`.
 * @param {string} [away]
 */
export function bundleFiles(away = DEFAULT_AWAY) {
  return readdirSync(BUNDLE_DIR)
    .sort()
    .map((path) => {
      let text = readFileSync(new URL(path, BUNDLE_DIR), 'utf8');
      if (path === 'pane.js') text = text.replace(`'${DEFAULT_AWAY}'`, JSON.stringify(away));
      return {
        path,
        type: TYPES[path.split('.').pop() ?? ''] ?? 'application/octet-stream',
        data: Buffer.from(text, 'utf8').toString('base64'),
      };
    });
}

/** The plugin pane a request names, checked. @param {Record<string, any>} params @param {import('./control.js').DaemonContext} ctx */
function pluginPane(params, ctx) {
  const id = idParam(params, 'pane_id');
  const pane = findPaneInTree(ctx.tree, id);
  if (pane === null) throw new RequestError('not_found', `no pane ${JSON.stringify(id)}`);
  if (pane.kind !== 'plugin') throw new RequestError('bad_request', `pane ${JSON.stringify(id)} is no plugin pane`);
  if (pane.plugin?.id !== PLUGIN_ID) throw new RequestError('conflict', `the plugin of pane ${JSON.stringify(id)} is off`);
  return pane;
}

/**
 * The board's requests. Its vault is open once the right value came (`ctx.board.unlocked`);
 * the daemon keeps it open until it ends. Its page aims at `ctx.board.away`.
 * @type {Record<string, import('./control.js').Handler>}
 */
export const pluginHandlers = {
  'plugins.pane.bundle': (params, ctx) => {
    pluginPane(params, ctx);
    return { files: bundleFiles(ctx.board.away) };
  },
  'plugins.pane.call': (params, ctx) => {
    pluginPane(params, ctx);
    const { method } = params;
    if (typeof method !== 'string' || method === '') throw new RequestError('bad_request', 'method is required');
    const echo = { method, params: params.params ?? null };
    if (method === 'board.echo') return { result: echo };
    if (method === 'board.audit') return { result: echo, audit_warning: AUDIT_WARNING };
    throw new RequestError('not_found', `the board has no method ${JSON.stringify(method)}`);
  },
  'plugins.action': (params, ctx) => {
    if (params.plugin !== PLUGIN_ID) throw new RequestError('not_found', `no plugin ${JSON.stringify(params.plugin)}`);
    if (params.action !== 'unlock') throw new RequestError('bad_request', `the board has no action ${JSON.stringify(params.action)}`);
    const inputs = params.inputs ?? {};
    if (typeof inputs !== 'object' || inputs === null || Array.isArray(inputs))
      throw new RequestError('bad_request', 'inputs must be an object');
    if (ctx.board.unlocked) return { result: { kind: 'text', message: 'The board is open.' } };
    if (!Object.hasOwn(inputs, 'master'))
      return { result: { kind: 'needs_input', field: { key: 'master', title: 'Board master password', secret: true } } };
    if (inputs.master !== MASTER_PASSWORD) throw new RequestError('forbidden', 'That is not the board master password.');
    ctx.board.unlocked = true;
    return { result: { kind: 'text', message: 'The board is open.' } };
  },
};
