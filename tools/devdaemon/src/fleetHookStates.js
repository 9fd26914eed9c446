// @ts-check
// How a shared hook plugin stands on this machine, laid over its plain plugin entry: a hook whose
// field says it was written on another system, or names paths and files only on the machine that
// shared it, "needs_adapting" with those reasons; an adapted version approved here keeps running
// ("loaded" with `adapted`) until the shared source changes ("adaptation_stale"); an adaptation
// under way or staged is reported as `adaptation`. The adapting requests (fleetCapAdapt.js) keep
// the state this reads. A hook whose programs are not on the scripted PATH reads
// "missing_program" and names the first one missing.

import { resolves, scriptedPath } from './fleetPath.js';

/**
 * @typedef {{ digest: string, from: string }} Adapted
 * @typedef {{ path: string, size: number, sha256: string, exec: boolean }} ManifestFile
 * @typedef {{ staged: string, ran: boolean, files: ManifestFile[], ran_at?: number, cases?: Record<string, unknown>[], matches?: number, original_blocks?: number, adapted_blocks?: number, never_blocks?: boolean, problem?: string }} AdaptCheck
 * @typedef {{ state: 'working' | 'staged' | 'stopped', started_at: number, pane_id: string, from: string, staged?: string, copy?: { files: ManifestFile[], data: Map<string, Buffer> }, check?: AdaptCheck, problem?: string, timer?: ReturnType<typeof setTimeout> }} Adaptation
 * @typedef {{ capAdapting?: Map<string, Adaptation>, capAdapted?: Map<string, Adapted>, script?: object }} AdaptCtx
 */

const REASONS = new Set(['other_os', 'unresolved_path', 'reads_local_files']);
const THIS_OS = process.platform === 'darwin' ? 'darwin' : process.platform === 'win32' ? 'windows' : 'linux';

/** @param {AdaptCtx} ctx */
export const adaptingOf = (ctx) => (ctx.capAdapting ??= new Map());
/** @param {AdaptCtx} ctx */
export const adaptedOf = (ctx) => (ctx.capAdapted ??= new Map());

/** @param {unknown} v @returns {v is Record<string, any>} */
const isObject = (v) => typeof v === 'object' && v !== null && !Array.isArray(v);

/** A plugin is a shared hook by its name or its field's hook value. @param {string} name @param {Record<string, any>} value */
export const isHook = (name, value) => name.startsWith('hook-') || isObject(value.hook);

/** Why this hook cannot run here as written: another system, and the sharer's own findings. @param {Record<string, any>} value */
export function adaptReasons(value) {
  const hook = value.hook;
  if (!isObject(hook)) return [];
  /** @type {string[]} */
  const reasons = [];
  if (typeof hook.os === 'string' && hook.os !== THIS_OS) reasons.push('other_os');
  for (const r of Array.isArray(hook.adapt) ? hook.adapt : []) if (REASONS.has(r) && !reasons.includes(r)) reasons.push(r);
  return reasons;
}

/** The wire form of an adaptation: what the client reads, never the staged bytes. @param {Adaptation} a */
export function adaptationWire(a) {
  return {
    state: a.state,
    started_at: a.started_at,
    pane_id: a.pane_id,
    ...(a.staged === undefined ? {} : { staged: a.staged }),
    ...(a.check === undefined ? {} : { check: a.check }),
    ...(a.problem === undefined ? {} : { problem: a.problem }),
  };
}

/**
 * A plugin entry with its hook states over it; other entries unchanged.
 * @param {AdaptCtx} ctx @param {Record<string, any>} entry @param {Record<string, any>} value
 * @returns {Record<string, any>}
 */
export function hookStates(ctx, entry, value) {
  if (entry.kind !== 'plugin' || !isHook(String(entry.name), value)) return entry;
  if (entry.state === 'own_item' || entry.state === 'not_targeted' || entry.state === 'declined') return entry;
  const reasons = adaptReasons(value);
  const adapting = adaptingOf(ctx).get(entry.key);
  const adapted = adaptedOf(ctx).get(entry.key);
  /** @type {Record<string, any>} */
  let out = { ...entry, ...(reasons.length > 0 ? { adapt: reasons } : {}) };
  if (adapting !== undefined) out.adaptation = adaptationWire(adapting);
  if (adapted !== undefined) {
    out = { ...out, adapted: { digest: adapted.digest }, adapted_from: adapted.from };
    if (entry.state === 'content_pending') return out;
    return { ...out, state: adapted.from === entry.digest ? 'loaded' : 'adaptation_stale' };
  }
  if (entry.state === 'needs_approval' && reasons.length > 0) return { ...out, state: 'needs_adapting' };
  const path = scriptedPath({ script: ctx.script ?? {} });
  const programs = isObject(value.hook) && Array.isArray(value.hook.programs) ? value.hook.programs.filter((p) => typeof p === 'string' && p !== '') : [];
  const missing = path === null ? undefined : programs.find((p) => !resolves(path, p));
  if (entry.state === 'needs_approval' && missing !== undefined) return { ...out, state: 'missing_program', program: missing };
  return out;
}
