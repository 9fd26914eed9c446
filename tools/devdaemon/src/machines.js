// @ts-check
// The machine requests of the control channel: the client's report of the other machines it
// knows ("client.machines.report"), the machine's name ("machine.rename") and its settings
// ("settings.update", a partial patch by top-level field), and a daemon update or restart played
// at a scripted pace ("daemon.update", "daemon.restart"), after which every connection closes
// and the daemon answers again.

import { localSettings, recordOwnSettings, treeWithSettings } from './fleetJoin.js';
import { endMaintenance, opIdOf, startMaintenance } from './maintenance.js';
import { applyProviderProfiles } from './providerProfiles.js';
import { applyLoginUsage, applyProviders } from './providerSettings.js';
import { RequestError } from './requests.js';

export const MAX_REPORTED_MACHINES = 64;
export const MAX_MACHINE_NAME = 64;
/** Accepted reports kept for tests to read back; older ones fall off. */
export const REPORT_LOG = 1000;
export const DEFAULT_UPDATE_PACE_MS = 100;
/** The size a scripted download reports, in bytes. */
export const UPDATE_BYTES = 48 * 1024 * 1024;

const MACHINE_ID = /^m_[0-9a-f]{32}$/;
// The characters no card may draw: control and format characters, the line and paragraph
// separators, and the ones that draw as blank space without being space.
const UNSAFE =
  /[\p{Cc}\p{Cf}\u2028\u2029\u115F\u1160\u3164\uFFA0\u2800\u034F\u17B4\u17B5\u180B-\u180D\u180F\uFE00-\uFE0F\u{E0100}-\u{E01EF}]/u;

/**
 * @typedef {import('./control.js').DaemonContext} DaemonContext
 * @typedef {import('./control.js').Connection} Connection
 */

/** Why a reported name would be refused, or null. @param {unknown} name */
export function nameProblem(name) {
  if (typeof name !== 'string') return 'is not a text';
  const trimmed = name.trim();
  if (trimmed === '' || trimmed !== name) return 'is blank or has blanks around it';
  if ([...name].length > MAX_MACHINE_NAME) return `is longer than ${MAX_MACHINE_NAME} characters`;
  if (UNSAFE.test(name)) return 'holds control or invisible characters';
  return null;
}

/** @param {Record<string, any>} params @param {DaemonContext} ctx @param {Connection} conn */
function machinesReport(params, ctx, conn) {
  const { machines } = params;
  if (!Array.isArray(machines) || machines.length > MAX_REPORTED_MACHINES) {
    throw new RequestError('bad_request', `machines must be a list of at most ${MAX_REPORTED_MACHINES}`);
  }
  /** @type {{ machine_id: string, name: string }[]} */
  const accepted = [];
  machines.forEach((entry, i) => {
    if (typeof entry !== 'object' || entry === null || Array.isArray(entry)) {
      throw new RequestError('bad_request', `machines[${i}] is not an object`);
    }
    if (typeof entry.machine_id !== 'string' || !MACHINE_ID.test(entry.machine_id)) {
      throw new RequestError('bad_request', `machines[${i}].machine_id is not a machine id`);
    }
    if (entry.machine_id === ctx.machineId) {
      throw new RequestError('bad_request', `machines[${i}] names this machine`);
    }
    const problem = nameProblem(entry.name);
    if (problem !== null) throw new RequestError('bad_request', `machines[${i}].name ${problem}`);
    accepted.push({ machine_id: entry.machine_id, name: entry.name });
  });
  ctx.reports.push({ connection: conn.id, machines: accepted });
  if (ctx.reports.length > REPORT_LOG) ctx.reports.splice(0, ctx.reports.length - REPORT_LOG);
  return {};
}

/**
 * Renames the machine: the tree's `machine.name` (and so the next hello's `name`), held to the
 * rule reported names follow.
 * @param {Record<string, any>} params @param {DaemonContext} ctx
 */
function machineRename(params, ctx) {
  const problem = nameProblem(params.name);
  if (problem !== null) throw new RequestError('bad_request', `name ${problem}`);
  ctx.setTree({ ...ctx.tree, machine: { ...ctx.tree.machine, name: params.name } });
  return {};
}

/** @param {unknown} v */
const isBool = (v) => typeof v === 'boolean';
/** @param {unknown} v @param {number} min @param {number} max */
const wholeIn = (v, min, max) => Number.isSafeInteger(v) && /** @type {number} */ (v) >= min && /** @type {number} */ (v) <= max;

/** The babysit limits, their ranges and defaults; the backoff and quiet defaults follow the interval. */
export const BABYSIT_RANGES = {
  pr_interval_s: [60, 3600],
  backoff_max_s: [60, 7200],
  quiet_max_s: [60, 3600],
  batch_s: [0, 600],
  cooldown_s: [0, 3600],
  max_wakeups: [1, 200],
  max_wakeups_per_hour: [1, 60],
  max_hours: [1, 720],
};

/** Every babysit value in force, as a save answers it. @param {Record<string, any>} stored */
export function effectiveBabysit(stored) {
  const interval = stored.pr_interval_s ?? 180;
  return {
    pr_interval_s: interval,
    backoff_max_s: stored.backoff_max_s ?? Math.max(1800, interval),
    quiet_max_s: stored.quiet_max_s ?? Math.max(3600, interval),
    batch_s: stored.batch_s ?? 60,
    cooldown_s: stored.cooldown_s ?? 300,
    max_wakeups: stored.max_wakeups ?? 100,
    max_wakeups_per_hour: stored.max_wakeups_per_hour ?? 6,
    max_hours: stored.max_hours ?? 24,
    lifetime: stored.lifetime ?? 'until_done',
    gh_command: typeof stored.gh_command === 'string' ? stored.gh_command : '',
  };
}

const REFUSED_CHARS = new Set('|&;<>()$`\\"\'*?[]{}!#~');
/** @param {string} word */
const badChars = (word) => [...word].some((ch) => ch.codePointAt(0) < 0x20 || ch.codePointAt(0) === 0x7f || /\s/u.test(ch) || REFUSED_CHARS.has(ch));

/** The GitHub CLI command rule: a program (one word or an absolute path) and its arguments. @param {string} line */
export function validGhCommand(line) {
  if (line === '' || Buffer.byteLength(line, 'utf8') > 512) return false;
  if (!/^[\p{L}\p{M}\p{N}\p{P}\p{S} ]*$/u.test(line)) return false;
  const [program, ...args] = line.split(' ');
  if (program === undefined || program === '' || program.length > 512 || program === '.' || program === '..') return false;
  if (program.startsWith('-') || (program.includes('/') && !program.startsWith('/')) || badChars(program)) return false;
  return args.every((arg) => arg !== '' && !badChars(arg));
}

/**
 * A babysit patch, checked against the values in force; the empty patch changes nothing and only
 * answers them. One field is checked against the others as they stand (the page saves each number
 * on its own); several at once, as a join's kept limits come, are checked as they end up together.
 * @param {unknown} patch @param {Record<string, any>} stored
 */
function babysitPatch(patch, stored) {
  if (typeof patch !== 'object' || patch === null || Array.isArray(patch)) throw new RequestError('bad_request', 'babysit must be an object');
  const entries = Object.entries(patch);
  if (entries.length === 1) return babysitField(entries[0][0], entries[0][1], stored, true);
  let next = stored;
  for (const [field, value] of entries) next = babysitField(field, value, next, false);
  const now = effectiveBabysit(next);
  for (const field of /** @type {const} */ (['backoff_max_s', 'quiet_max_s'])) {
    if (now[field] < now.pr_interval_s) throw new RequestError('bad_request', `${field} cannot be below the check interval (${now.pr_interval_s} s)`);
  }
  return next;
}

/**
 * One babysit field set over `stored`; `cross` checks it against the interval and ceilings in force.
 * @param {string} field @param {unknown} value @param {Record<string, any>} stored @param {boolean} cross
 */
function babysitField(field, value, stored, cross) {
  const now = effectiveBabysit(stored);
  if (field === 'lifetime') {
    if (value !== 'until_done' && value !== 'limited') throw new RequestError('bad_request', 'lifetime must be until_done or limited');
    return { ...stored, lifetime: value };
  }
  if (field === 'gh_command') {
    if (typeof value !== 'string') throw new RequestError('bad_request', 'gh_command must be a text');
    if (value === '') {
      const { gh_command: _gone, ...rest } = stored;
      return rest;
    }
    if (!validGhCommand(value)) throw new RequestError('bad_request', 'gh_command is not a program and its arguments');
    return { ...stored, gh_command: value };
  }
  const range = Object.hasOwn(BABYSIT_RANGES, field) ? BABYSIT_RANGES[/** @type {keyof typeof BABYSIT_RANGES} */ (field)] : undefined;
  if (range === undefined) throw new RequestError('bad_request', `unknown babysit field ${JSON.stringify(field)}`);
  if (!wholeIn(value, range[0], range[1])) throw new RequestError('bad_request', `${field} must be a whole number from ${range[0]} to ${range[1]}`);
  const n = /** @type {number} */ (value);
  if (cross && (field === 'backoff_max_s' || field === 'quiet_max_s') && n < now.pr_interval_s) {
    throw new RequestError('bad_request', `${field} cannot be below the check interval (${now.pr_interval_s} s)`);
  }
  if (cross && field === 'pr_interval_s' && (n > now.quiet_max_s || n > now.backoff_max_s)) {
    throw new RequestError('bad_request', 'the check interval cannot be above the quiet limit or the backoff ceiling');
  }
  return { ...stored, [field]: n };
}

/** A relative folder of 1 to 4 plain segments, none of them ".", ".." or ".git". @param {string} entry */
function disposableFolder(entry) {
  if (entry.length < 1 || entry.length > 100) return false;
  const segments = entry.split('/');
  return segments.length <= 4 && segments.every((seg) => /^[A-Za-z0-9_.-]+$/.test(seg) && !['.', '..', '.git'].includes(seg));
}

const PROFILE_REFUSED = /[\\/:*?"<>|\p{Cc}]/u;

/**
 * The settings this daemon keeps: each checks its value (and the scope it needs) and sets it on
 * the settings tree. A patch naming another field is refused whole, so nothing is half applied.
 * @type {Record<string, { scope?: string, apply: (value: unknown, settings: Record<string, any>, ctx: DaemonContext) => void }>}
 */
const SETTINGS = {
  cross_machine_agents: { apply: (v, s) => void (s.cross_machine_agents = need(isBool(v), 'cross_machine_agents must be true or false') && v) },
  // The empty text asks for the machine's default folder under its home.
  projects_root: {
    scope: 'machine',
    apply: (v, s) => {
      need(typeof v === 'string' && (v === '' || v.startsWith('/')), 'projects_root must be an absolute folder or empty');
      if (v === '') delete s.projects_root;
      else s.projects_root = v;
    },
  },
  auto_restart: { apply: (v, s) => void (s.auto_restart = need(isBool(v), 'auto_restart must be true or false') && v) },
  terminal_history: { apply: (v, s) => void (s.terminal_history = need(isBool(v), 'terminal_history must be true or false') && v) },
  artifacts_no_upload: { scope: 'machine', apply: (v, s) => void (s.artifacts_no_upload = need(isBool(v), 'artifacts_no_upload must be true or false') && v) },
  worktree_cleanup: { scope: 'machine', apply: (v, s) => void (s.worktree_cleanup = need(isBool(v), 'worktree_cleanup must be true or false') && v) },
  // Settling idle sessions by themselves, after a number of days or when their pull request merges.
  auto_settle: { scope: 'machine', apply: (v, s) => void (s.auto_settle = need(isBool(v), 'auto_settle must be true or false') && v) },
  auto_settle_days: {
    scope: 'machine',
    apply: (v, s) => void (s.auto_settle_days = need(Number.isInteger(v) && /** @type {number} */ (v) >= 1 && /** @type {number} */ (v) <= 3650, 'auto_settle_days must be a whole number from 1 to 3650') && v),
  },
  settle_on_merge: { scope: 'machine', apply: (v, s) => void (s.settle_on_merge = need(isBool(v), 'settle_on_merge must be true or false') && v) },
  // What happens to sessions that stay settled: off, archive after `days`, or delete after `days`.
  settled_retention: {
    scope: 'machine',
    apply: (v, s, ctx) => {
      need(typeof v === 'object' && v !== null && !Array.isArray(v), 'settled_retention must be an object');
      const { action, days, delete_unsupported: unsupported, ...rest } = /** @type {Record<string, unknown>} */ (v);
      need(Object.keys(rest).length === 0, `settled_retention takes no ${Object.keys(rest)[0]}`);
      if (action === 'off') {
        need(days === undefined && unsupported === undefined, 'an off policy takes no days');
        s.settled_retention = { action };
        return;
      }
      need(action === 'archive' || action === 'delete', 'action must be off, archive or delete');
      need(wholeIn(days, 1, 3650), 'days must be a whole number from 1 to 3650');
      if (action === 'archive') {
        need(unsupported === undefined, 'an archive policy takes no delete_unsupported');
        s.settled_retention = { action, days };
        return;
      }
      const vendors = ctx.tree.machine?.retention?.delete_vendors ?? [];
      if (vendors.length === 0) throw new RequestError('invalid_state', 'no vendor here can delete a saved conversation');
      need(unsupported === 'archive' || unsupported === 'keep', 'delete_unsupported must be archive or keep');
      s.settled_retention = { action, days, delete_unsupported: unsupported };
    },
  },
  // A list of relative folders, or null for the built-in list.
  worktree_disposable: {
    scope: 'machine',
    apply: (v, s) => {
      if (v === null) {
        delete s.worktree_disposable;
        return;
      }
      need(Array.isArray(v) && v.length <= 100, 'worktree_disposable must be a list of at most 100 folders or null');
      const list = /** @type {unknown[]} */ (v);
      for (const entry of list) need(typeof entry === 'string' && disposableFolder(entry), `${JSON.stringify(entry)} is not a relative folder`);
      need(new Set(list).size === list.length, 'worktree_disposable names a folder twice');
      s.worktree_disposable = list;
    },
  },
  cache_ttl: {
    apply: (v, s) => {
      need(v === 'auto' || v === '5m' || v === '1h', 'cache_ttl must be auto, 5m or 1h');
      if (v === 'auto') delete s.cache_ttl;
      else s.cache_ttl = v;
    },
  },
  max_panes: {
    scope: 'machine',
    apply: (v, s, ctx) => {
      need(wholeIn(v, 8, 256), 'max_panes must be a whole number from 8 to 256');
      s.max_panes = v;
      const panes = ctx.tree.machine?.panes;
      if (panes) ctx.tree = { ...ctx.tree, machine: { ...ctx.tree.machine, panes: { ...panes, max: v } } };
    },
  },
  // The machine's endpoint profiles, sent whole.
  provider_profiles: { scope: 'machine', apply: applyProviderProfiles },
  // Each CLI's command and cost display, and the Claude login usage read.
  providers: { scope: 'machine', apply: applyProviders },
  claude_login_usage: { scope: 'machine', apply: applyLoginUsage },
  babysit: { scope: 'machine', apply: (v, s) => void (s.babysit = babysitPatch(v, s.babysit ?? {})) },
  chrome_work: {
    scope: 'machine',
    apply: (v, s) => {
      need(typeof v === 'object' && v !== null && !Array.isArray(v), 'chrome_work must be an object');
      const patch = /** @type {Record<string, unknown>} */ (v);
      const next = { ...(s.chrome_work ?? {}) };
      for (const [key, value] of Object.entries(patch)) {
        if (key === 'profile') {
          need(typeof value === 'string' && value.length <= 100 && value !== '.' && value !== '..' && !PROFILE_REFUSED.test(value), 'profile must be a Chrome profile folder name');
          if (value === '') delete next.profile;
          else next.profile = value;
        } else if (key === 'declared') {
          next.declared = need(isBool(value), 'declared must be true or false') && value;
        } else throw new RequestError('bad_request', `unknown chrome_work field ${JSON.stringify(key)}`);
      }
      s.chrome_work = next;
    },
  },
};

/** Refuses with the daemon's words unless `ok`. @param {boolean} ok @param {string} words @returns {true} */
function need(ok, words) {
  if (!ok) throw new RequestError('bad_request', words);
  return true;
}

/** @param {Record<string, any>} params @param {DaemonContext} ctx @param {Connection} conn */
function settingsUpdate(params, ctx, conn) {
  const { id: _id, type: _type, ...patch } = params;
  const fields = Object.keys(patch);
  if (fields.length === 0) throw new RequestError('bad_request', 'settings.update needs a field to set');
  // On a fleet member the patch lands on its own values, which then stand over the defaults.
  const settings = localSettings(ctx);
  const before = ctx.tree;
  try {
    for (const field of fields) {
      const setting = Object.hasOwn(SETTINGS, field) ? SETTINGS[field] : undefined;
      if (setting === undefined) throw new RequestError('bad_request', `unknown setting ${JSON.stringify(field)}`);
      if (setting.scope !== undefined && !conn.scopes.includes(setting.scope)) {
        throw new RequestError('forbidden', `changing ${field} needs the ${setting.scope} scope`);
      }
      setting.apply(patch[field], settings, ctx);
    }
  } catch (error) {
    ctx.tree = before;
    throw error;
  }
  if (ctx.fleet === null) ctx.tree = { ...ctx.tree, settings };
  else recordOwnSettings(ctx, settings, fields);
  const tree = treeWithSettings(ctx);
  ctx.setTree(tree);
  const inForce = tree.settings ?? {};
  return fields.includes('babysit') ? { settings: inForce, babysit: effectiveBabysit(inForce.babysit ?? {}) } : { settings: inForce };
}

/**
 * Plays the phases of an update (or only the restart), then closes every connection.
 * @param {DaemonContext} ctx @param {boolean} download @param {string | undefined} opId
 */
function playUpdate(ctx, download, opId) {
  const pace = ctx.script.updatePaceMs ?? DEFAULT_UPDATE_PACE_MS;
  const failure = ctx.script.updateFailure;
  /** @type {Record<string, unknown>[]} */
  const phases = download
    ? [
        { phase: 'downloading', downloaded: 0, total: UPDATE_BYTES },
        ...(typeof failure === 'string' ? [{ phase: 'failed', message: failure }] : []),
        { phase: 'downloading', downloaded: UPDATE_BYTES / 2, total: UPDATE_BYTES },
        { phase: 'downloading', downloaded: UPDATE_BYTES, total: UPDATE_BYTES },
        { phase: 'verifying' },
        { phase: 'staging' },
        { phase: 'restarting' },
      ]
    : [{ phase: 'restarting' }];
  const step = (/** @type {number} */ i) => {
    const phase = phases[i];
    if (phase === undefined) {
      ctx.updating = false;
      const version = ctx.script.updateVersion;
      if (download && typeof version === 'string' && version !== '') ctx.version = version;
      endMaintenance(ctx, opId, { version: ctx.version });
      ctx.restart();
      return;
    }
    ctx.broadcast({ type: 'event', event: 'daemon.update', ...phase });
    if (phase.phase === 'failed') {
      ctx.updating = false;
      endMaintenance(ctx, opId, { message: String(phase.message) });
      return;
    }
    setTimeout(() => step(i + 1), pace);
  };
  setTimeout(() => step(0), pace);
}

/** @param {boolean} download */
function updateHandler(download) {
  const type = download ? 'daemon.update' : 'daemon.restart';
  /** @param {Record<string, any>} params @param {DaemonContext} ctx @param {Connection} conn */
  return (params, ctx, conn) => {
    if (conn.protocol < 2) throw new RequestError('bad_request', `${type} requires protocol 2`);
    if (params.confirm !== true) throw new RequestError('bad_request', `${type} needs confirm: true`);
    const opId = opIdOf(params);
    if (ctx.updating) throw new RequestError('invalid_state', 'an update or restart is already running');
    ctx.updating = true;
    startMaintenance(ctx, opId, { kind: 'daemon', from_version: ctx.version });
    playUpdate(ctx, download, opId);
    return {};
  };
}

/** @type {Record<string, import('./control.js').Handler>} */
export const machineHandlers = {
  'client.machines.report': machinesReport,
  'machine.rename': machineRename,
  'settings.update': settingsUpdate,
  'daemon.update': updateHandler(true),
  'daemon.restart': updateHandler(false),
};
