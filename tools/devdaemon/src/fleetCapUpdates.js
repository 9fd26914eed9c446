// @ts-check
// "fleet.capability.updates" {take} turns this machine's taking of new versions of approved skills
// and plugins on or off; "fleet.capability.recheck" {} checks again what the shared tools need
// here (programs on the PATH, hooks) and reports anew. Both need the machine scope and a fleet.

import { RequestError } from './requests.js';
import { pushContentReport } from './fleetContent.js';
import { atLeast } from './fleetDefaults.js';

/** @typedef {import('./fleetCapTake.js').Ctx & { capCheckedAt?: number }} Ctx */

const RECHECK_SINCE = '0.698.0';
const UPDATES_SINCE = '0.671.0';

/** @param {Ctx} ctx @param {import('./control.js').Connection} conn @param {string} type @param {string} since */
function admit(ctx, conn, type, since) {
  if (!atLeast(ctx.version, since)) throw new RequestError('bad_request', `unknown request type "${type}"`);
  if (!conn.scopes.includes('machine')) throw new RequestError('forbidden', 'this device may not administer this machine');
  if (ctx.fleet === null) throw new RequestError('invalid_state', 'this machine is in no fleet', { reason: 'not_in_fleet' });
}

/** @type {Record<string, import('./control.js').Handler>} */
export const capUpdateHandlers = {
  'fleet.capability.updates': (params, context, conn) => {
    const ctx = /** @type {Ctx} */ (context);
    admit(ctx, conn, 'fleet.capability.updates', UPDATES_SINCE);
    if (typeof params.take !== 'boolean') throw new RequestError('bad_request', 'take must be true or false', { field: 'take' });
    ctx.capTakeUpdates = params.take;
    pushContentReport(ctx);
    return { take: params.take };
  },
  'fleet.capability.recheck': (_params, context, conn) => {
    const ctx = /** @type {Ctx} */ (context);
    admit(ctx, conn, 'fleet.capability.recheck', RECHECK_SINCE);
    ctx.capCheckedAt = Date.now();
    pushContentReport(ctx);
    return { checked_at: ctx.capCheckedAt };
  },
};
