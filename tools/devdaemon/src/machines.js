// @ts-check
// The machine requests of the control channel: the client's report of the other machines it
// knows ("client.machines.report"), the machine's name ("machine.rename") and its settings
// ("settings.update", a partial patch by top-level field), and a daemon update or restart played
// at a scripted pace ("daemon.update", "daemon.restart"), after which every connection closes
// and the daemon answers again.

import { endMaintenance, opIdOf, startMaintenance } from './maintenance.js';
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

/**
 * The settings this daemon keeps, each with its check. A patch naming another field is refused
 * whole, so nothing is half applied.
 * @type {Record<string, (value: unknown) => boolean>}
 */
const SETTINGS = {
  cross_machine_agents: (value) => typeof value === 'boolean',
  // The empty text asks for the machine's default folder under its home.
  projects_root: (value) => typeof value === 'string' && (value === '' || value.startsWith('/')),
};

/** @param {Record<string, any>} params @param {DaemonContext} ctx */
function settingsUpdate(params, ctx) {
  const { id: _id, type: _type, ...patch } = params;
  const fields = Object.keys(patch);
  if (fields.length === 0) throw new RequestError('bad_request', 'settings.update needs a field to set');
  for (const field of fields) {
    const check = Object.hasOwn(SETTINGS, field) ? SETTINGS[field] : undefined;
    if (check === undefined) throw new RequestError('bad_request', `unknown setting ${JSON.stringify(field)}`);
    if (!check(patch[field])) throw new RequestError('bad_request', `${field} has the wrong type`);
  }
  const settings = { ...ctx.tree.settings, ...patch };
  if (settings.projects_root === '') delete settings.projects_root;
  ctx.setTree({ ...ctx.tree, settings });
  return { settings };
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
