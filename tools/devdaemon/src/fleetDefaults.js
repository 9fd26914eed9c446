// @ts-check
// A fleet member going back to the fleet's defaults ("settings.use_fleet_default" {keys}, from
// 0.534.0, the machine scope): its own values for those keys are dropped, so the tree's
// `settings` shows the defaults in force and `settings_source` says "fleet" for them.

import { defaultKeys, dropOwnSettings, keepableName, treeWithSettings } from './fleetJoin.js';
import { RequestError } from './requests.js';

export const USE_FLEET_DEFAULT_SINCE = '0.534.0';
/** One request names at most this many keys. */
export const MAX_DEFAULT_KEYS = 256;

/** @typedef {import('./control.js').DaemonContext} DaemonContext @typedef {import('./control.js').Connection} Connection */

/** Whether the daemon's version is at least `min`; a development build is. @param {string} version @param {string} min */
export function atLeast(version, min) {
  if (!/^\d+\.\d+\.\d+$/.test(version)) return true;
  const a = version.split('.').map(Number);
  const b = min.split('.').map(Number);
  for (let i = 0; i < 3; i += 1) if ((a[i] ?? 0) !== (b[i] ?? 0)) return (a[i] ?? 0) > (b[i] ?? 0);
  return true;
}

/** @param {Record<string, any>} params @param {DaemonContext} ctx @param {Connection} conn */
function useFleetDefault(params, ctx, conn) {
  if (!atLeast(ctx.version, USE_FLEET_DEFAULT_SINCE))
    throw new RequestError('bad_request', 'unknown request type "settings.use_fleet_default"');
  if (!conn.scopes.includes('machine'))
    throw new RequestError('forbidden', 'going back to the fleet default needs the machine scope');
  const keys = params.keys;
  if (!Array.isArray(keys) || keys.length === 0 || keys.length > MAX_DEFAULT_KEYS)
    throw new RequestError('bad_request', `keys must be a list of 1 to ${MAX_DEFAULT_KEYS} setting names`);
  for (const key of keys) {
    if (!keepableName(key))
      throw new RequestError('bad_request', `keys names a setting this machine does not keep: ${JSON.stringify(key)}`, { key });
  }
  if (ctx.fleet === null) throw new RequestError('invalid_state', 'this machine is in no fleet', { reason: 'not_in_fleet' });
  // A key the record holds no default for keeps the machine's value: dropping it would silently
  // put the built-in in force.
  const defaults = new Set(defaultKeys(ctx));
  const missing = keys.filter((k) => !defaults.has(k));
  if (missing.length > 0)
    throw new RequestError('invalid_state', `the fleet holds no default for ${missing.join(', ')}`, { keys: missing });
  dropOwnSettings(ctx, /** @type {string[]} */ (keys));
  const tree = treeWithSettings(ctx);
  ctx.setTree(tree);
  return { settings: tree.settings ?? {}, settings_source: tree.settings_source ?? {} };
}

/** @type {Record<string, import('./control.js').Handler>} */
export const fleetDefaultHandlers = {
  'settings.use_fleet_default': useFleetDefault,
};
