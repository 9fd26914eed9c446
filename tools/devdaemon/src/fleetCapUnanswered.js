// @ts-check
// A scripted fault of the batch approval (`capUnanswered`: field keys): the batch is taken without
// those items, so they are left out of its answer and nothing is done with them.

import { RequestError } from './requests.js';

/**
 * The answer without the scripted items, or null when none is scripted away (or the batch is not
 * one the daemon takes, so its own refusal answers).
 * @param {Record<string, unknown>} params @param {import('./control.js').DaemonContext} ctx
 * @param {number} max @param {(params: Record<string, unknown>) => unknown} take
 */
export function unanswering(params, ctx, max, take) {
  const keys = /** @type {{ capUnanswered?: unknown }} */ (ctx.script).capUnanswered;
  const items = params.items;
  if (!Array.isArray(keys) || !Array.isArray(items) || items.length === 0 || items.length > max) return null;
  const kept = items.filter((i) => !keys.includes(i?.key));
  if (kept.length === items.length) return null;
  if (kept.length > 0) return take({ ...params, items: kept });
  if (ctx.fleet === null) throw new RequestError('invalid_state', 'this machine is in no fleet', { reason: 'not_in_fleet' });
  return { items: [] };
}
