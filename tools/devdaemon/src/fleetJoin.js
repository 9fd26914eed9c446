// @ts-check
// Making and joining a fleet as a daemon does it, and the settings in force on a member.
// "fleet.set" without a carry on a daemon in no fleet either creates a fleet (no id: this daemon
// mints it and stamps every sent field itself) or joins one (an id: the stamps are taken as sent,
// and `keep` records the named settings as this member's own values in the same step). Every
// field is checked before anything is written, so a refused join leaves the daemon as it was.
//
// On a member, a setting's value in force is its own value when one is recorded (by `keep` or
// "settings.update"), else the fleet's "default.<key>", else the value it held before joining
// (the built-in where it never set one). The tree's `settings` shows the values in force and
// `settings_source` says "machine" or "fleet" for each key the record holds a default for.

import { RequestError } from './requests.js';

/**
 * @typedef {import('./control.js').DaemonContext} DaemonContext
 * @typedef {import('./control.js').Connection} Connection
 * @typedef {import('./records.js').Stamp} Stamp
 * @typedef {{ local: Record<string, any>, own: Set<string> }} MemberSettings
 */

/** The settings "settings.update" takes at the top level, which a join's `keep` may name. */
export const KEEPABLE_SETTINGS = Object.freeze([
  'auto_restart',
  'auto_settle',
  'auto_settle_days',
  'babysit',
  'cache_ttl',
  'claude_login_usage',
  'cross_machine_agents',
  'max_panes',
  'provider_profiles',
  'settle_on_merge',
  'settled_retention',
  'terminal_history',
  'worktree_cleanup',
  'worktree_disposable',
]);

const VENDOR = '[a-z0-9][a-z0-9_-]{0,63}';
const KEEPABLE_NAMES = [
  new RegExp(`^providers\\.${VENDOR}\\.(?:hide_cost_footer|hide_cost_sidebar)$`),
  new RegExp(`^plugins\\.${VENDOR}\\.enabled$`),
  new RegExp(`^plugins\\.${VENDOR}\\.tools\\.[A-Za-z0-9_-]{1,64}\\.policy$`),
];
const TOOL_NAME = /^claude_tools\.(?:servers|plugins)\.(.+)$/su;
const REFUSED_IN_NAME = /[\p{Cc}\p{Cf}\u2028\u2029]/u;
/** A join's `keep` holds at most this many names. */
export const MAX_KEEP = 256;

/** Whether a join's `keep` may name this setting. @param {unknown} name */
export function keepableName(name) {
  if (typeof name !== 'string') return false;
  if (KEEPABLE_SETTINGS.includes(name)) return true;
  if (KEEPABLE_NAMES.some((re) => re.test(name))) return true;
  const tool = TOOL_NAME.exec(name);
  const rest = tool?.[1];
  return rest !== undefined && [...rest].length <= 200 && !REFUSED_IN_NAME.test(rest);
}

/** @param {unknown} value @returns {value is Record<string, any>} */
const isObject = (value) => typeof value === 'object' && value !== null && !Array.isArray(value);

/** The version this daemon reports, compared as x.y.z; a development build counts as current. */
export function atLeast(/** @type {string} */ version, /** @type {string} */ min) {
  if (!/^\d+\.\d+\.\d+$/.test(version)) return true;
  const a = version.split('.').map(Number);
  const b = min.split('.').map(Number);
  for (let i = 0; i < 3; i += 1) if ((a[i] ?? 0) !== (b[i] ?? 0)) return (a[i] ?? 0) > (b[i] ?? 0);
  return true;
}

/** The first daemon that applies a device entry's `extra`. */
export const EXTRA_SINCE = '0.583.0';

/** Whether a daemon of this version applies a device entry's `extra`. @param {string} version */
export const appliesExtra = (version) => atLeast(version, EXTRA_SINCE);

// ---- settings in force -------------------------------------------------------------------------

/** @param {DaemonContext} ctx @returns {MemberSettings} */
function memberSettings(ctx) {
  const held = /** @type {{ memberSettings?: MemberSettings }} */ (ctx).memberSettings;
  if (held !== undefined) return held;
  const fresh = { local: { ...(ctx.tree.settings ?? {}) }, own: new Set() };
  /** @type {{ memberSettings?: MemberSettings }} */ (ctx).memberSettings = fresh;
  return fresh;
}

/**
 * The settings "settings.update" patches: outside a fleet the tree's own; on a member the values
 * it holds for itself, before the fleet's defaults lay over them.
 * @param {DaemonContext} ctx
 */
export function localSettings(ctx) {
  return ctx.fleet === null ? { ...(ctx.tree.settings ?? {}) } : { ...memberSettings(ctx).local };
}

/** The live "default." values of the record by setting key (null means none). @param {DaemonContext} ctx */
function fleetDefaults(ctx) {
  /** @type {Record<string, unknown>} */
  const out = {};
  for (const [field, stamp] of Object.entries(ctx.fleet?.fields ?? {})) {
    if (!field.startsWith('default.') || !isObject(stamp) || stamp.value === null || stamp.value === undefined) continue;
    out[field.slice(8)] = stamp.value;
  }
  return out;
}

/**
 * A default as the tree shows it: the babysit limits over the built-ins (the machine's own
 * GitHub command stays), the automatic cache lifetime as no key.
 * @param {string} key @param {unknown} value @param {Record<string, any>} local
 */
function inForce(key, value, local) {
  if (key === 'babysit' && isObject(value)) {
    const gh = isObject(local.babysit) && typeof local.babysit.gh_command === 'string' ? { gh_command: local.babysit.gh_command } : {};
    return { ...structuredClone(value), ...gh };
  }
  return structuredClone(value);
}

/**
 * Puts the settings in force and their sources into the tree (without pushing it); outside a
 * fleet the machine's own settings come back and `settings_source` goes.
 * @param {DaemonContext} ctx @returns {Record<string, any>} the tree to push
 */
export function treeWithSettings(ctx) {
  const tree = { ...ctx.tree };
  const holder = /** @type {{ memberSettings?: MemberSettings }} */ (ctx);
  if (ctx.fleet === null) {
    if (holder.memberSettings !== undefined) {
      tree.settings = { ...holder.memberSettings.local };
      holder.memberSettings = undefined;
    }
    delete tree.settings_source;
    return withPaneLimit(tree);
  }
  const { local, own } = memberSettings(ctx);
  const settings = { ...local };
  /** @type {Record<string, 'machine' | 'fleet'>} */
  const source = {};
  for (const [key, value] of Object.entries(fleetDefaults(ctx))) {
    source[key] = own.has(key) ? 'machine' : 'fleet';
    if (own.has(key) || !KEEPABLE_SETTINGS.includes(key)) continue;
    if (key === 'cache_ttl' && value === 'auto') delete settings.cache_ttl;
    else settings[key] = inForce(key, value, local);
  }
  tree.settings = settings;
  tree.settings_source = source;
  return withPaneLimit(tree);
}

/** The machine's pane block follows the pane limit in force. @param {Record<string, any>} tree */
function withPaneLimit(tree) {
  const max = tree.settings?.max_panes;
  const panes = tree.machine?.panes;
  if (typeof max !== 'number' || !isObject(panes) || panes.max === max) return tree;
  return { ...tree, machine: { ...tree.machine, panes: { ...panes, max } } };
}

/**
 * "settings.update" on a member: the patched settings become its own values for those keys.
 * @param {DaemonContext} ctx @param {Record<string, any>} patched @param {string[]} keys
 */
export function recordOwnSettings(ctx, patched, keys) {
  if (ctx.fleet === null) return;
  const held = memberSettings(ctx);
  held.local = { ...patched };
  for (const key of keys) held.own.add(key);
}

// ---- creating and joining -------------------------------------------------------------------------

/**
 * The sorted `keep` of a join, refused whole when it is not a list of names this daemon keeps.
 * @param {unknown} keep @returns {string[] | null}
 */
export function keepOf(keep) {
  if (keep === undefined) return null;
  if (!Array.isArray(keep) || keep.length > MAX_KEEP)
    throw new RequestError('bad_request', `keep must be a list of at most ${MAX_KEEP} setting names`);
  for (const name of keep) {
    if (!keepableName(name)) throw new RequestError('bad_request', `keep names a setting this machine does not keep: ${JSON.stringify(name)}`, { keep: name });
  }
  return [...new Set(/** @type {string[]} */ (keep))].sort();
}

/**
 * The device entries of a join this daemon cannot apply, by field: an `extra` for this machine on
 * a daemon too old to apply one, or one the script names.
 * @param {DaemonContext} ctx @param {Record<string, Stamp>} fields @returns {Record<string, string>}
 */
export function unappliedDevices(ctx, fields) {
  /** @type {Record<string, string>} */
  const refused = {};
  const scripted = /** @type {{ refuseJoinDevice?: unknown }} */ (ctx.script).refuseJoinDevice;
  for (const [field, stamp] of Object.entries(fields)) {
    if (!field.startsWith('device.')) continue;
    if (scripted === field) {
      refused[field] = 'this machine cannot apply that device entry';
      continue;
    }
    const extra = isObject(stamp.value) && isObject(stamp.value.extra) ? stamp.value.extra[ctx.machineId] : undefined;
    if (Array.isArray(extra) && extra.length > 0 && !appliesExtra(ctx.version))
      refused[field] = `this daemon applies extra scopes from ${EXTRA_SINCE}`;
  }
  return refused;
}

/**
 * After a create or a join: this member's own settings are the kept ones (their values as held
 * now); every other setting follows the fleet's defaults where the record holds one.
 * @param {DaemonContext} ctx @param {string[]} keep
 */
export function startMemberSettings(ctx, keep) {
  const holder = /** @type {{ memberSettings?: MemberSettings }} */ (ctx);
  holder.memberSettings = { local: { ...(ctx.tree.settings ?? {}) }, own: new Set(keep) };
}

/**
 * A member's own entry when the daemon has no remote listener to list: its name alone, stamped
 * by itself.
 * @param {DaemonContext} ctx
 */
export function stampBareMember(ctx) {
  if (ctx.fleet === null) return;
  const field = `member.${ctx.machineId}`;
  const held = ctx.fleet.fields[field];
  const name = ctx.tree.machine?.name ?? 'devdaemon';
  if (isObject(held) && isObject(held.value) && held.value.asking !== true && held.machine_id === ctx.machineId) return;
  const at = Math.max(Date.now(), typeof held?.updated_at === 'number' ? held.updated_at + 1 : 0);
  ctx.fleet.fields[field] = { value: { name }, updated_at: at, machine_id: ctx.machineId };
}


/**
 * "settings.use_fleet_default": the member's own values for these keys go, so the fleet's
 * defaults are in force again (the tree is to be rebuilt with `treeWithSettings`).
 * @param {DaemonContext} ctx @param {readonly string[]} keys
 */
export function dropOwnSettings(ctx, keys) {
  const held = memberSettings(ctx);
  const local = { ...held.local };
  for (const key of keys) {
    held.own.delete(key);
    delete local[key];
  }
  held.local = local;
}

/** The keys the record holds a live default for. @param {DaemonContext} ctx */
export function defaultKeys(ctx) {
  return Object.keys(fleetDefaults(ctx));
}
