// @ts-check
// Fleet tools for Claude started outside Tarvo on this machine (from 0.705.0, the machine scope):
// while on, the daemon has the Claude CLI install every loaded shared plugin and hook from its
// "tarvo-fleet" marketplace, and all loaded skills as one generated plugin, "tarvo-fleet-skills".
// The tree's `fleet_outside` says how that stands; each step takes a while, so an item reads
// "installing" (or "updating", "removing") before it is "installed" (or gone), and the whole
// "working" before "ok". Turning it off uninstalls everything it installed.
//
// A test or the demo scripts the CLI with `outside` in the script: `unavailable` (why the CLI
// cannot be used here), `error` (a problem the CLI reports on its next run), `failed` ({plugin:
// message}: installs that fail), `removed` (plugins a person uninstalled with Claude's own
// commands; applied when the script is set, and never put back on their own), `cli_version`;
// `outsidePaceMs` is how long one run of the CLI takes.

import { createHash } from 'node:crypto';
import { atLeast } from './fleetDefaults.js';
import { capabilityReport } from './fleetReports.js';
import { RequestError } from './requests.js';

export const OUTSIDE_SINCE = '0.705.0';
export const SKILLS_PLUGIN = 'tarvo-fleet-skills';
const PACE_MS = 400;
const CLI_VERSION = '2.1.0';

/**
 * @typedef {{ unavailable?: string, error?: string, failed?: Record<string, string>, removed?: string[], cli_version?: string }} CliScript
 * @typedef {{ outside?: CliScript, outsidePaceMs?: number }} OutsideScript
 * @typedef {{ name: string, state: string, key?: string, digest?: string, message?: string, at: number }} Item
 * @typedef {{ on: boolean, state: string, reason?: string, checkedAt?: number, items: Item[], timer: ReturnType<typeof setTimeout> | null }} Outside
 * @typedef {import('./control.js').DaemonContext & { outside?: Outside }} Ctx
 */

/** @param {Ctx} ctx @returns {CliScript} */
const cliScript = (ctx) => {
  const s = /** @type {OutsideScript} */ (ctx.script).outside;
  return typeof s === 'object' && s !== null ? s : {};
};
/** @param {Ctx} ctx */
const paceOf = (ctx) => {
  const pace = /** @type {OutsideScript} */ (ctx.script).outsidePaceMs;
  return typeof pace === 'number' && pace >= 0 ? pace : PACE_MS;
};
const seconds = () => Math.floor(Date.now() / 1000);

/** @param {Ctx} ctx @returns {Outside} */
const outsideOf = (ctx) => (ctx.outside ??= { on: false, state: 'off', items: [], timer: null });

/** Why the Claude CLI cannot be used here, or null. @param {Ctx} ctx */
function unavailable(ctx) {
  const scripted = cliScript(ctx).unavailable;
  if (typeof scripted === 'string' && scripted !== '') return scripted;
  const missing = ctx.tree.catalog?.claude?.command?.missing === true || (ctx.script.missingClis ?? []).includes('claude');
  return missing ? 'the Claude CLI is not installed on this machine' : null;
}

/**
 * What should be installed for the report as it stands: each loaded shared plugin (a hook is one),
 * in the version this machine runs, and one plugin holding every loaded skill.
 * @param {Record<string, any>[]} report @returns {{ name: string, key?: string, digest: string }[]}
 */
function wanted(report) {
  const plugins = report
    .filter((e) => e.kind === 'plugin' && e.state === 'loaded' && typeof e.digest === 'string')
    .map((e) => ({ name: String(e.name), key: String(e.key), digest: typeof e.adapted?.digest === 'string' ? e.adapted.digest : e.digest }));
  const skills = report.filter((e) => e.kind === 'skill' && e.state === 'loaded' && typeof e.digest === 'string');
  if (skills.length === 0) return plugins;
  const lines = skills.map((e) => `${e.name}\u0000${e.digest}`).sort();
  const digest = createHash('sha256').update(lines.join('\n'), 'utf8').digest('hex');
  return [...plugins, { name: SKILLS_PLUGIN, digest }];
}

const IN_FLIGHT = new Set(['installing', 'updating', 'removing']);

/** The tree's value: none outside a fleet or below the version. @param {Ctx} ctx */
function treeValue(ctx) {
  if (ctx.fleet === null || !atLeast(ctx.version, OUTSIDE_SINCE)) return undefined;
  const o = outsideOf(ctx);
  /** @type {Record<string, unknown>} */
  const value = { on: o.on, state: o.state };
  if (o.reason !== undefined) value.reason = o.reason;
  if (o.state !== 'unavailable' && o.checkedAt !== undefined) value.cli_version = cliScript(ctx).cli_version ?? CLI_VERSION;
  if (o.checkedAt !== undefined) value.checked_at = o.checkedAt;
  value.items = o.items.map((i) => ({ ...i }));
  return value;
}

/** Puts `fleet_outside` into the tree when it changed. @param {Ctx} ctx */
function push(ctx) {
  const value = treeValue(ctx);
  if (JSON.stringify(value) === JSON.stringify(ctx.tree.fleet_outside)) return;
  const tree = { ...ctx.tree };
  if (value === undefined) delete tree.fleet_outside;
  else tree.fleet_outside = value;
  ctx.setTree(tree);
}

/** One run of the CLI later, everything in flight lands. @param {Ctx} ctx */
function schedule(ctx) {
  const o = outsideOf(ctx);
  o.state = 'working';
  delete o.reason;
  if (o.timer !== null) return;
  o.timer = setTimeout(() => settle(ctx), paceOf(ctx));
  o.timer.unref?.();
}

/** @param {Ctx} ctx */
function settle(ctx) {
  const o = outsideOf(ctx);
  o.timer = null;
  if (ctx.fleet === null) return;
  const at = seconds();
  const why = unavailable(ctx);
  const script = cliScript(ctx);
  if (why !== null) {
    // Nothing can be installed or removed without the CLI; what was there stays as it was.
    o.items = o.items.flatMap((i) => (i.state === 'installing' ? [] : [{ ...i, state: IN_FLIGHT.has(i.state) ? 'installed' : i.state }]));
    Object.assign(o, { state: o.on ? 'unavailable' : 'error', reason: why });
    return push(ctx);
  }
  if (typeof script.error === 'string' && script.error !== '') {
    o.items = o.items.map((i) =>
      i.state === 'removing' ? { ...i, state: 'installed', at } : IN_FLIGHT.has(i.state) ? { ...i, state: 'failed', message: String(script.error), at } : i,
    );
    Object.assign(o, { state: 'error', reason: script.error, checkedAt: at });
    return push(ctx);
  }
  const failed = typeof script.failed === 'object' && script.failed !== null ? script.failed : {};
  o.items = o.items.flatMap((i) => {
    if (i.state === 'removing') return [];
    if (i.state !== 'installing' && i.state !== 'updating') return [i];
    const message = failed[i.name];
    if (typeof message === 'string') return [{ ...i, state: 'failed', message, at }];
    const { message: _dropped, ...rest } = i;
    return [{ ...rest, state: 'installed', at }];
  });
  o.state = o.on ? 'ok' : 'off';
  if (o.on) o.checkedAt = at;
  else delete o.checkedAt;
  delete o.reason;
  push(ctx);
}

/**
 * Follows the member's report: while on, what became loaded is installed, a new version updated,
 * and what is no longer loaded removed. An item removed outside Tarvo or failed is left as it is.
 * @param {Ctx} ctx @param {Record<string, any>[]} report
 */
export function followReport(ctx, report) {
  if (ctx.fleet === null) {
    if (ctx.outside?.timer) clearTimeout(ctx.outside.timer);
    delete ctx.outside;
    return push(ctx);
  }
  const o = outsideOf(ctx);
  const usable = unavailable(ctx) === null;
  if (o.on && (o.state !== 'unavailable' || usable)) {
    const want = wanted(report);
    const at = seconds();
    let moved = false;
    /** @type {Item[]} */
    const next = [];
    for (const item of o.items) {
      const w = want.find((x) => x.name === item.name);
      if (w === undefined) {
        // Not loaded any more: uninstalled, unless it is gone already.
        if (item.state === 'removed_outside' || item.state === 'failed') moved = true;
        else if (item.state !== 'removing') {
          next.push({ ...item, state: 'removing', at });
          moved = true;
        } else next.push(item);
      } else if (w.digest !== item.digest && item.state !== 'removed_outside') {
        next.push({ ...item, ...(w.key === undefined ? {} : { key: w.key }), digest: w.digest, state: item.state === 'installed' ? 'updating' : 'installing', at });
        moved = true;
      } else next.push(item);
    }
    for (const w of want)
      if (!o.items.some((i) => i.name === w.name)) {
        next.push({ name: w.name, ...(w.key === undefined ? {} : { key: w.key }), digest: w.digest, state: 'installing', at });
        moved = true;
      }
    o.items = next;
    // Once the CLI can be used again, it is checked again even with nothing to install.
    if (moved || o.state === 'unavailable') schedule(ctx);
  }
  push(ctx);
}

/** Marks the plugins the script says a person removed with Claude's own commands. @param {Ctx} ctx */
export function followOutsideScript(ctx) {
  const removed = cliScript(ctx).removed;
  const o = ctx.outside;
  if (o === undefined || !Array.isArray(removed)) return;
  const at = seconds();
  o.items = o.items.map((i) => (removed.includes(i.name) && i.state === 'installed' ? { ...i, state: 'removed_outside', at } : i));
  push(ctx);
}

/**
 * Known from 0.705.0, needs the machine scope and a fleet.
 * @param {Ctx} ctx @param {import('./control.js').Connection} conn @param {string} type
 */
function gate(ctx, conn, type) {
  if (!atLeast(ctx.version, OUTSIDE_SINCE)) throw new RequestError('bad_request', `unknown request type ${JSON.stringify(type)}`);
  if (!conn.scopes.includes('machine')) throw new RequestError('forbidden', 'this device may not administer this machine');
  if (ctx.fleet === null) throw new RequestError('invalid_state', 'this machine is in no fleet', { reason: 'not_in_fleet' });
}

/** @param {Record<string, unknown>} params @param {Ctx} ctx */
function turn(params, ctx) {
  if (typeof params.on !== 'boolean') throw new RequestError('bad_request', 'on must be true or false', { field: 'on' });
  const o = outsideOf(ctx);
  const on = params.on;
  if (on === o.on && o.state !== 'working') {
    // Asked again: the CLI is checked once more, nothing else changes.
    if (on) schedule(ctx);
    push(ctx);
    return { on };
  }
  o.on = on;
  const at = seconds();
  if (on) {
    // What was being removed is kept; the rest follows the report.
    o.items = o.items.map((i) => (i.state === 'removing' ? { ...i, state: 'installed', at } : i));
    schedule(ctx);
    followReport(ctx, capabilityReport(ctx));
  } else {
    o.items = o.items.flatMap((i) => (i.state === 'removed_outside' ? [] : [{ ...i, state: 'removing', at }]));
    schedule(ctx);
    push(ctx);
  }
  return { on };
}

/** @param {Record<string, unknown>} params @param {Ctx} ctx */
function reinstall(params, ctx) {
  const name = params.name;
  if (typeof name !== 'string' || name === '') throw new RequestError('bad_request', 'name is required', { field: 'name' });
  const o = outsideOf(ctx);
  if (!o.on) throw new RequestError('invalid_state', 'fleet tools for Claude outside Tarvo are off here', { reason: 'off' });
  if (o.state === 'unavailable') throw new RequestError('invalid_state', `the Claude CLI cannot be used here: ${o.reason ?? ''}`, { reason: 'unavailable' });
  const item = o.items.find((i) => i.name === name);
  if (item === undefined) throw new RequestError('not_found', `${name} is not installed from the tarvo-fleet marketplace`);
  if (IN_FLIGHT.has(item.state)) throw new RequestError('invalid_state', `${name} is ${item.state} already`, { reason: 'busy' });
  o.items = o.items.map((i) => {
    if (i !== item) return i;
    const { message: _dropped, ...rest } = i;
    return { ...rest, state: 'installing', at: seconds() };
  });
  schedule(ctx);
  push(ctx);
  return { name, state: 'installing' };
}

/** @type {Record<string, import('./control.js').Handler>} */
export const outsideHandlers = {
  'fleet.capability.outside': (params, ctx, conn) => {
    gate(ctx, conn, 'fleet.capability.outside');
    return turn(params, /** @type {Ctx} */ (ctx));
  },
  'fleet.capability.outside.reinstall': (params, ctx, conn) => {
    gate(ctx, conn, 'fleet.capability.outside.reinstall');
    return reinstall(params, /** @type {Ctx} */ (ctx));
  },
};
