// @ts-check
// A fleet member's report of how each shared tool stands on it, the tree's `fleet_capabilities`:
// one entry per "cap." field of its fleet record. A tool not for this machine is "not_targeted";
// the machine that shared a server, skill or plugin uses its own ("own_item"); a skill or plugin
// is "content_pending" until the folder is held here, then waits for approval; a stdio server
// waits for approval and names the secrets it lacks, an http one lacks its secrets; an allow list
// waits for approval, deny and ask lists and environment names are loaded (names without a value
// are `missing`). Each entry names the digest or key binding of the definition it is about.
// A test or the demo lays states over it per field (`setReportStates`), as a person's decisions
// on that machine would.

import { createHash } from 'node:crypto';
import { onPath } from './fleetPath.js';
import { compareBytes, digestJson } from './records.js';
import { decided } from './fleetCapDecisions.js';
import { hookStates } from './fleetHookStates.js';
import { settingsEntry, takesSettings } from './fleetCapSettings.js';

/**
 * @typedef {import('./control.js').DaemonContext & import('./fleetHookStates.js').AdaptCtx & { content?: { held: Map<string, unknown> }, reportStates?: Record<string, Record<string, unknown>> }} Ctx
 * @typedef {Record<string, unknown>} Entry
 */

const CAP_FIELD = /^cap\.(mcp|skill|plugin|settings)\.([A-Za-z0-9_-]{1,64})$/;
const DIGEST = /^[0-9a-f]{64}$/;
const STATE = /^[a-z_]{1,32}$/;
const LAID_KEYS = new Set(['state', 'missing', 'stored', 'program', 'approved_digest', 'adapt', 'added']);

const sha256 = (/** @type {string} */ text) => createHash('sha256').update(text, 'utf8').digest('hex');

/** @param {unknown} v @returns {v is Record<string, any>} */
const isObject = (v) => typeof v === 'object' && v !== null && !Array.isArray(v);

const strings = (/** @type {unknown} */ v) => (Array.isArray(v) ? v.filter((s) => typeof s === 'string') : []);

/** Sorted as UTF-8 byte strings. @param {string[]} list */
const byteSorted = (list) => [...list].sort(compareBytes);

/** The digest an approval of a stdio server names. @param {Record<string, any>} v */
export function stdioDigest(v) {
  return sha256(
    digestJson({
      args: strings(v.args),
      command: v.command,
      env: isObject(v.env) ? v.env : {},
      secrets: byteSorted(strings(v.secrets)),
      transport: 'stdio',
    }),
  );
}

/** The binding a key names: the stdio digest, or the transport and address. @param {Record<string, any>} v */
export function keyBinding(v) {
  return v.transport === 'stdio' ? stdioDigest(v) : sha256(digestJson({ transport: v.transport, url: v.url }));
}

export { rulesDigest } from './fleetCapSettings.js';

/** A value without `machines` is for every member. @param {unknown} machines @param {string} id */
const targets = (machines, id) =>
  machines === undefined || machines === 'all' || (Array.isArray(machines) && machines.includes(id));

/** @param {Ctx} ctx @param {string} kind @param {string} name @param {Record<string, any>} v @returns {Entry} */
function entryOf(ctx, kind, name, v) {
  const key = `cap.${kind}.${name}`;
  const own = v.shared_from === ctx.machineId;
  if (kind === 'mcp') {
    const transport = String(v.transport);
    const secrets = strings(v.secrets);
    const named = transport === 'stdio' ? { digest: stdioDigest(v), binding: keyBinding(v) } : { binding: keyBinding(v) };
    const base = { key, name, kind, transport, ...named, stored: [], missing: secrets };
    if (own) return { ...base, state: 'own_item', missing: [] };
    if (transport === 'stdio') return { ...base, state: 'needs_approval' };
    return { ...base, state: secrets.length > 0 ? 'missing_secret' : 'loaded' };
  }
  if (kind === 'skill' || kind === 'plugin') {
    const digest = typeof v.digest === 'string' && DIGEST.test(v.digest) ? v.digest : undefined;
    const held = digest !== undefined && (ctx.content?.held.has(digest) ?? false);
    const base = { key, name, kind, digest, held };
    if (own) return { ...base, state: 'own_item' };
    return { ...base, state: held ? 'needs_approval' : 'content_pending' };
  }
  return settingsEntry(ctx, name, v);
}

/**
 * The report of every shared tool in this member's fleet record, in field order, with the states a
 * test laid over it.
 * @param {Ctx} ctx @returns {Entry[]}
 */
export function capabilityReport(ctx) {
  if (ctx.fleet === null) return [];
  const fields = ctx.fleet.fields;
  return Object.keys(fields)
    .sort()
    .flatMap((field) => {
      const named = CAP_FIELD.exec(field);
      const value = fields[field]?.value;
      if (named === null || !isObject(value)) return [];
      const [, kind = '', name = ''] = named;
      if (kind === 'settings' && !takesSettings(ctx.version)) return [];
      if (!targets(value.machines, ctx.machineId)) return [{ key: field, name, kind, state: 'not_targeted' }];
      const entry = hookStates(ctx, decided(ctx, entryOf(ctx, kind, name, value), kind === 'mcp' ? strings(value.secrets) : []), value);
      const laid = ctx.reportStates?.[field];
      return [laid === undefined ? onPath(ctx, entry, value) : { ...entry, ...laid }];
    });
}

/**
 * Lays states over the report per field: {field: {state, missing?, stored?, program?,
 * approved_digest?, adapt?, added?}}; null for a field drops what was laid. Refused whole when an
 * entry is not of that shape.
 * @param {Ctx} ctx @param {unknown} states @returns {string | null} what is wrong, or null
 */
export function setReportStates(ctx, states) {
  if (!isObject(states)) return 'states are {field: {state, …} | null}';
  /** @type {Record<string, Record<string, unknown>>} */
  const next = { ...(ctx.reportStates ?? {}) };
  for (const [field, laid] of Object.entries(states)) {
    if (!CAP_FIELD.test(field)) return `${JSON.stringify(field)} is not a shared tool's field`;
    if (laid === null) {
      delete next[field];
      continue;
    }
    if (!isObject(laid) || typeof laid.state !== 'string' || !STATE.test(laid.state))
      return `the state of ${field} is not a report state`;
    const unknown = Object.keys(laid).find((k) => !LAID_KEYS.has(k));
    if (unknown !== undefined) return `${field} lays ${JSON.stringify(unknown)}, which a report does not carry`;
    for (const k of ['missing', 'stored', 'added'])
      if (laid[k] !== undefined && (!Array.isArray(laid[k]) || !laid[k].every((/** @type {unknown} */ s) => typeof s === 'string')))
        return `${k} of ${field} is not a list of names`;
    if (laid.program !== undefined && typeof laid.program !== 'string') return `program of ${field} is not text`;
    next[field] = laid;
  }
  ctx.reportStates = next;
  return null;
}
