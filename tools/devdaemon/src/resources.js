// @ts-check
// What the machine has to offer (`machine.resources`): processors, load, memory and graphics
// cards. The development daemon reads this host's own figures; a test may script the machine's
// hardware instead, so two daemons on one host can differ.

import os from 'node:os';
import { RequestError } from './requests.js';

/** @param {import('./control.js').DaemonContext} ctx */
export function machineResources(ctx) {
  const scripted = ctx.script.resources;
  if (scripted !== undefined) return structuredClone(scripted);
  return {
    cpus: Math.max(1, os.availableParallelism()),
    load: Math.round(os.loadavg()[0] * 100) / 100,
    mem_total: os.totalmem(),
    mem_free: os.freemem(),
    gpus: [],
  };
}

/** @type {Record<string, import('./control.js').Handler>} */
export const resourceHandlers = {
  'machine.resources': (params, ctx) => {
    const extra = Object.keys(params).filter((k) => k !== 'id' && k !== 'type');
    if (extra.length > 0) throw new RequestError('bad_request', `machine.resources takes no ${JSON.stringify(extra[0])}`);
    return machineResources(ctx);
  },
};
