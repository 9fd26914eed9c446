// @ts-check
// The machine settings of each agent CLI ("settings.update" `providers`: the command the machine
// starts it with, and whether its own login's dollar amounts show) and the Claude login usage read
// (`claude_login_usage`, and "account.refresh", which reads the limits again and moves the tree's
// `account_check.claude.checked_at`). The script's `clockSkewS` sets this daemon's clock ahead
// of (or behind) the client's, and `loginCheckStatus` the status a read ends in.

import { RequestError } from './requests.js';

export const MAX_COMMAND = 512;
/** The characters a command may not hold: a shell would read each of them. */
const COMMAND_REFUSED = /[|&;<>()$`\\"'*?[\]{}!#~\s\u0000-\u001f\u007f]/u;
/** How soon after a read the next may run, on the daemon's own clock. */
export const LOGIN_COOLDOWN_S = 60;
const VENDOR = /^[a-z0-9][a-z0-9_-]*$/i;
const CHECK_STATUSES = ['ok', 'no_login', 'expired', 'failed', 'unsupported'];

/** Refuses with the daemon's words unless `ok`. @param {boolean} ok @param {string} words */
function need(ok, words) {
  if (!ok) throw new RequestError('bad_request', words);
}

/** Whether the machine would start the CLI as `value`: one word or one absolute path. @param {string} value */
export function validCommand(value) {
  if (value === '' || value.length > MAX_COMMAND || value === '.' || value === '..') return false;
  if (value.startsWith('-')) return false;
  if (value.includes('/') && !value.startsWith('/')) return false;
  return !COMMAND_REFUSED.test(value);
}

/** This daemon's clock in unix seconds, the script's skew laid over it. @param {import('./control.js').DaemonContext} ctx */
export function daemonNowS(ctx) {
  const skew = /** @type {{ clockSkewS?: unknown }} */ (ctx.script).clockSkewS;
  return Math.floor(Date.now() / 1000) + (typeof skew === 'number' && Number.isFinite(skew) ? Math.trunc(skew) : 0);
}

/**
 * `providers`: {vendor: {command?, hide_cost_footer?, hide_cost_sidebar?}} for vendors of the
 * catalog; the empty command removes the override.
 * @param {unknown} value @param {Record<string, any>} settings @param {import('./control.js').DaemonContext} ctx
 */
export function applyProviders(value, settings, ctx) {
  need(typeof value === 'object' && value !== null && !Array.isArray(value), 'providers must be an object of CLIs');
  const next = { ...(settings.providers ?? {}) };
  for (const [vendor, patch] of Object.entries(/** @type {Record<string, unknown>} */ (value))) {
    need(VENDOR.test(vendor), `${JSON.stringify(vendor)} is not a CLI name`);
    if (!Object.hasOwn(ctx.tree.catalog ?? {}, vendor)) throw new RequestError('not_found', `no ${vendor} CLI on this machine`);
    need(typeof patch === 'object' && patch !== null && !Array.isArray(patch), `providers.${vendor} must be an object`);
    const block = { ...(next[vendor] ?? {}) };
    for (const [field, v] of Object.entries(/** @type {Record<string, unknown>} */ (patch))) {
      if (field === 'command') {
        need(typeof v === 'string', 'command must be a text');
        const command = /** @type {string} */ (v).trim();
        if (command === '') delete block.command;
        else {
          need(validCommand(command), 'command must be one word or one absolute path, without spaces or shell characters');
          block.command = command;
        }
      } else if (field === 'hide_cost_footer' || field === 'hide_cost_sidebar') {
        need(typeof v === 'boolean', `${field} must be true or false`);
        block[field] = v;
      } else throw new RequestError('bad_request', `unknown providers field ${JSON.stringify(field)}`);
    }
    if (Object.keys(block).length === 0) delete next[vendor];
    else next[vendor] = block;
  }
  settings.providers = next;
}

/** @param {unknown} value @param {Record<string, any>} settings */
export function applyLoginUsage(value, settings) {
  need(typeof value === 'boolean', 'claude_login_usage must be true or false');
  settings.claude_login_usage = value;
}

/** The status a read ends in: the script's, else whether Claude is signed in here. @param {import('./control.js').DaemonContext} ctx */
function readStatus(ctx) {
  const scripted = /** @type {{ loginCheckStatus?: unknown }} */ (ctx.script).loginCheckStatus;
  if (typeof scripted === 'string' && CHECK_STATUSES.includes(scripted)) return scripted;
  return ctx.tree.catalog?.claude?.auth?.signed_in === false ? 'no_login' : 'ok';
}

/** @type {Record<string, import('./control.js').Handler>} */
export const providerSettingHandlers = {
  'account.refresh': (params, ctx) => {
    const { vendor } = params;
    need(typeof vendor === 'string' && VENDOR.test(vendor), 'vendor must be a CLI name');
    if (vendor !== 'claude') throw new RequestError('bad_request', `the login usage read is for claude, not ${vendor}`);
    if (ctx.tree.settings?.claude_login_usage === false) throw new RequestError('invalid_state', 'the Claude login usage read is off on this machine');
    const now = daemonNowS(ctx);
    const last = ctx.tree.account_check?.claude?.checked_at;
    if (typeof last === 'number' && now - last < LOGIN_COOLDOWN_S) throw new RequestError('busy', 'the limits were read less than a minute ago');
    const check = { status: readStatus(ctx), checked_at: now };
    ctx.setTree({ ...ctx.tree, account_check: { ...(ctx.tree.account_check ?? {}), claude: check } });
    return { account_check: check };
  },
};
