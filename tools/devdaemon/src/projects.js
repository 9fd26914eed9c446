// @ts-check
// The record a shared workspace carries on this daemon: `workspace.project.get` reads it and
// `workspace.project.set` takes the stamps that stand over the ones held, each field under the
// scope its write needs. The tree's `project` {id, digest} names it; its fields start as the
// script's `projectFields` of that workspace, and every change writes the new digest into the tree.

import { randomBytes } from 'node:crypto';
import { idParam, RequestError } from './requests.js';
import { canonicalJson, compareBytes, digestOf } from './records.js';

const PROJECT_ID = /^p_[0-9a-f]{32}$/;
const MACHINE_ID = /^m_[0-9a-f]{32}$/;
const WORKSPACE_FIELDS = new Set(['name', 'quillet', 'needs_gpu', 'needs_windows_chrome', 'fixed_machine']);
const MAX_FIELDS = 600;

/**
 * @typedef {import('./records.js').Stamp} Stamp
 * @typedef {import('./control.js').DaemonContext} DaemonContext
 */

/** The scope a write of one field needs. @param {string} field @param {unknown} value */
export function projectFieldScope(field, value) {
  if (WORKSPACE_FIELDS.has(field)) return 'workspace';
  if (field === 'artifacts_no_upload') return value === true ? 'workspace' : 'machine';
  return 'machine';
}

/**
 * The fields a new member brings with it (a create or a join): each must be a stamp, and each
 * one this device may not write here is refused, so no rule lands without its scope.
 * @param {Record<string, any>} fields @param {{ scopes: string[] }} conn
 */
export function checkCarriedFields(fields, conn) {
  for (const [field, raw] of Object.entries(fields)) {
    if (typeof raw !== 'object' || raw === null || !Object.hasOwn(raw, 'value') || !Number.isSafeInteger(raw.updated_at) || raw.updated_at <= 0 || typeof raw.machine_id !== 'string' || !MACHINE_ID.test(raw.machine_id)) {
      throw new RequestError('bad_request', `project field ${field}: not a stamp`, { field });
    }
    const scope = projectFieldScope(field, raw.value);
    if (!conn.scopes.includes(scope)) throw new RequestError('forbidden', `this device may not change the project field ${field}`, { field });
  }
}

/** Whether stamp `a` stands over `b`: the newer time, then the higher machine id, then the higher bytes. @param {Stamp} a @param {Stamp} b */
function wins(a, b) {
  if (a.updated_at !== b.updated_at) return a.updated_at > b.updated_at;
  if (a.machine_id !== b.machine_id) return a.machine_id > b.machine_id;
  return compareBytes(canonicalJson(a.value), canonicalJson(b.value)) > 0;
}

/** The shared workspace the request names, with its record. @param {DaemonContext} ctx @param {Record<string, any>} params */
function shared(ctx, params) {
  const id = idParam(params, 'workspace_id');
  const workspace = (ctx.tree.workspaces ?? []).find((/** @type {any} */ w) => w?.id === id);
  if (!workspace) throw new RequestError('not_found', `no workspace ${JSON.stringify(id)}`);
  const projectId = workspace.project?.id;
  if (typeof projectId !== 'string' || !PROJECT_ID.test(projectId)) throw new RequestError('invalid_state', 'this workspace is not shared');
  const held = ctx.projectRecords.get(id);
  /** @type {Record<string, Stamp>} */
  const fields = held ?? structuredClone(ctx.script.projectFields?.[id] ?? {});
  const digest = typeof workspace.project.digest === 'string' ? workspace.project.digest : digestOf(fields);
  return { id, workspace, projectId, fields, digest };
}


/** The daemons that already held back one join under `holdNewerStamp`. @type {WeakSet<object>} */
const heldJoins = new WeakSet();
/**
 * A workspace not shared yet: an empty set without an id mints the project here and stamps the
 * workspace's current values (its permissions only for a device holding the machine scope, else
 * `unstamped`); a set naming a project and its fields joins that project. Null for a workspace
 * already shared.
 * @param {DaemonContext} ctx @param {Record<string, any>} params @param {import('./control.js').Connection} conn
 */
function shareUnshared(ctx, params, conn) {
  const id = idParam(params, 'workspace_id');
  const workspace = (ctx.tree.workspaces ?? []).find((/** @type {any} */ w) => w?.id === id);
  if (!workspace) throw new RequestError('not_found', `no workspace ${JSON.stringify(id)}`);
  if (typeof workspace.project?.id === 'string') return null;
  const { project } = params;
  if (typeof project !== 'object' || project === null || typeof project.fields !== 'object' || project.fields === null)
    throw new RequestError('bad_request', 'project.fields must be an object');
  if (!conn.scopes.includes('workspace')) throw new RequestError('forbidden', 'this device may not change this workspace');
  /** @type {Record<string, Stamp>} */
  let fields;
  let projectId;
  /** @type {string[]} */
  const unstamped = [];
  if (project.id === undefined) {
    if (Object.keys(project.fields).length > 0) throw new RequestError('bad_request', 'a first share sends no fields');
    projectId = `p_${randomBytes(16).toString('hex')}`;
    const now = Date.now();
    const stamp = (/** @type {unknown} */ value) => ({ value, updated_at: now, machine_id: ctx.machineId });
    fields = { name: stamp(workspace.name), needs_gpu: stamp(workspace.needs_gpu === true) };
    if (workspace.quillet !== undefined) fields.quillet = stamp(workspace.quillet);
    if (workspace.artifacts_no_upload === true) fields.artifacts_no_upload = stamp(true);
    if (!conn.scopes.includes('machine')) unstamped.push('permissions');
  } else {
    if (typeof project.id !== 'string' || !PROJECT_ID.test(project.id)) throw new RequestError('bad_request', 'project.id must be a project id');
    // A daemon that holds a newer stamp of its own takes nothing of the first join it is sent.
    if (ctx.script.holdNewerStamp === true && !heldJoins.has(ctx)) {
      heldJoins.add(ctx);
      return { accepted: Object.fromEntries(Object.keys(project.fields).map((f) => [f, false])), refused: [] };
    }
    projectId = project.id;
    checkCarriedFields(project.fields, conn);
    fields = structuredClone(project.fields);
  }
  const digest = digestOf(fields);
  ctx.projectRecords.set(id, fields);
  const workspaces = ctx.tree.workspaces.map((/** @type {any} */ w) => (w.id === id ? { ...w, project: { id: projectId, digest } } : w));
  ctx.setTree({ ...ctx.tree, workspaces });
  return { project: { id: projectId, digest, fields }, accepted: {}, refused: [], ...(unstamped.length > 0 ? { unstamped } : {}) };
}

/** The tree's `fixed_machine` follows the record's stamp; null (the tombstone) removes it. @param {any} workspace @param {Stamp | undefined} stamp */
function withFixedMachine(workspace, stamp) {
  if (stamp === undefined) return workspace;
  const { fixed_machine: _held, ...rest } = workspace;
  return typeof stamp.value === 'string' ? { ...rest, fixed_machine: stamp.value } : rest;
}

/** @type {Record<string, import('./control.js').Handler>} */
export const projectHandlers = {
  'workspace.project.get': (params, ctx) => {
    const { projectId, fields, digest } = shared(ctx, params);
    return { project: { id: projectId, digest, fields } };
  },
  'workspace.project.set': (params, ctx, conn) => {
    const joined = shareUnshared(ctx, params, conn);
    if (joined !== null) return joined;
    const { id, projectId, fields, digest } = shared(ctx, params);
    const { project } = params;
    if (typeof project !== 'object' || project === null || project.id !== projectId) throw new RequestError('invalid_state', 'the workspace carries another project');
    if (typeof project.fields !== 'object' || project.fields === null) throw new RequestError('bad_request', 'project.fields must be an object');
    if (!conn.scopes.includes('workspace')) throw new RequestError('forbidden', 'this device may not change this workspace');
    /** @type {Record<string, boolean>} */
    const accepted = {};
    const next = { ...fields };
    for (const [field, raw] of Object.entries(/** @type {Record<string, any>} */ (project.fields))) {
      // A carry names the machine that stamped it; a fresh write from a device is stamped here.
      const machineId = raw?.machine_id === undefined ? ctx.machineId : raw.machine_id;
      if (typeof raw !== 'object' || raw === null || !Object.hasOwn(raw, 'value') || !Number.isSafeInteger(raw.updated_at) || raw.updated_at <= 0 || typeof machineId !== 'string' || !MACHINE_ID.test(machineId)) {
        throw new RequestError('bad_request', `project field ${field}: not a stamp`, { field });
      }
      if (field === 'fixed_machine' && raw.value !== null && (typeof raw.value !== 'string' || !MACHINE_ID.test(raw.value))) {
        throw new RequestError('bad_request', 'fixed_machine must be a machine id or null', { field });
      }
      const scope = projectFieldScope(field, raw.value);
      if (!conn.scopes.includes(scope)) throw new RequestError('forbidden', `this device may not change the project field ${field}`, { field });
      /** @type {Stamp} */
      const stamp = { value: raw.value, updated_at: raw.updated_at, machine_id: machineId };
      const held = Object.hasOwn(next, field) ? next[field] : undefined;
      if (held === undefined && Object.keys(next).length >= MAX_FIELDS) {
        accepted[field] = false;
        continue;
      }
      if (held !== undefined && !wins(stamp, held)) {
        accepted[field] = canonicalJson(held) === canonicalJson(stamp);
        continue;
      }
      next[field] = stamp;
      accepted[field] = true;
    }
    let written = digest;
    if (canonicalJson(next) !== canonicalJson(fields)) {
      written = digestOf(next);
      ctx.projectRecords.set(id, next);
      const workspaces = ctx.tree.workspaces.map((/** @type {any} */ w) => (w.id === id ? withFixedMachine({ ...w, project: { ...w.project, digest: written } }, next.fixed_machine) : w));
      ctx.setTree({ ...ctx.tree, workspaces });
    }
    return { project: { id: projectId, digest: written, fields: next }, accepted };
  },
  // The workspace leaves its project and stays here as its own, sessions and all.
  'workspace.project.detach': (params, ctx, conn) => {
    const { id } = shared(ctx, params);
    if (!conn.scopes.includes('workspace') || !conn.scopes.includes('machine')) {
      throw new RequestError('forbidden', 'stopping sharing needs the workspace and machine scopes');
    }
    ctx.projectRecords.delete(id);
    const workspaces = ctx.tree.workspaces.map((/** @type {any} */ w) => {
      if (w.id !== id) return w;
      const { project: _project, fixed_machine: _fixed, ...rest } = w;
      return rest;
    });
    ctx.setTree({ ...ctx.tree, workspaces });
    return {};
  },
};
