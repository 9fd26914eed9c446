// @ts-check
// What a person decided about the fleet's shared tools on this machine, held per field: an
// approval names the digest it approved; keys are held with the binding of the definition they
// were set for, so a key never serves a command or address nobody saw. The report reads them over
// what the record alone says; values never leave this module except to the sessions' servers.

import { newVersion } from './fleetCapTake.js';

/**
 * @typedef {{ state: 'approved' | 'declined', digest?: string, from?: string }} Decision
 * @typedef {{ binding: string, values: Map<string, string> }} HeldKeys
 * @typedef {{ capDecisions?: Map<string, Decision>, capKeys?: Map<string, HeldKeys> }} DecisionCtx
 */

/** @param {DecisionCtx} ctx */
export const decisionsOf = (ctx) => (ctx.capDecisions ??= new Map());
/** @param {DecisionCtx} ctx */
export const keysOf = (ctx) => (ctx.capKeys ??= new Map());

/**
 * The entry with this machine's decisions and keys over it.
 * @param {DecisionCtx} ctx @param {Record<string, any>} entry @param {string[]} secrets
 * @returns {Record<string, any>}
 */
export function decided(ctx, entry, secrets) {
  if (entry.state === 'own_item' || entry.state === 'not_targeted') return entry;
  let out = entry;
  if (entry.kind === 'mcp') {
    const held = keysOf(ctx).get(entry.key);
    const stored = held !== undefined && held.binding === entry.binding ? secrets.filter((s) => held.values.has(s)) : [];
    const missing = secrets.filter((s) => !stored.includes(s));
    out = { ...out, stored, missing };
    if (out.state === 'missing_secret' && missing.length === 0) out = { ...out, state: 'loaded' };
  }
  const decision = decisionsOf(ctx).get(entry.key);
  if (decision === undefined || out.state === 'content_pending') return out;
  if (decision.state === 'declined') return { ...out, state: 'declined' };
  if (out.state !== 'needs_approval') return out;
  if (decision.digest !== out.digest) return newVersion(ctx, out, decision);
  if (out.kind === 'mcp' && (out.missing ?? []).length > 0) return { ...out, state: 'missing_secret', approved_digest: decision.digest };
  return { ...out, state: 'loaded', approved_digest: decision.digest };
}
