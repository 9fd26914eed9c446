// @ts-check
// What the machine has to offer (`machine.resources`): processors, load, memory and graphics
// cards, and the work Chrome profile report. The development daemon reads this host's own
// figures; a test may script the machine's hardware instead, so two daemons on one host can
// differ. The work Chrome report follows the stored profile unless a test scripts another.

import os from 'node:os';
import { RequestError } from './requests.js';

/** @param {import('./control.js').DaemonContext} ctx */
export function machineResources(ctx) {
  const scripted = ctx.script.resources;
  const chrome = ctx.script.chrome_work;
  if (scripted !== undefined) {
    const out = structuredClone(scripted);
    if (chrome !== undefined) out.chrome_work = structuredClone(chrome);
    return out;
  }
  return {
    cpus: Math.max(1, os.availableParallelism()),
    load: Math.round(os.loadavg()[0] * 100) / 100,
    mem_total: os.totalmem(),
    mem_free: os.freemem(),
    gpus: [],
    chrome_work: chrome === undefined ? storedCheck(ctx) : structuredClone(chrome),
  };
}

/**
 * The check of the stored work profile: nothing set reads "off"; a profile the person has not
 * declared for agents is not confirmed; a declared one is ready.
 * @param {import('./control.js').DaemonContext} ctx
 */
function storedCheck(ctx) {
  const stored = ctx.tree.settings?.chrome_work ?? {};
  const vendors = { claude: 'unknown', codex: 'unknown' };
  if (typeof stored.profile !== 'string' || stored.profile === '') return { state: 'off', reasons: [], vendors };
  if (stored.declared !== true) {
    return { state: 'unverified', profile: stored.profile, reasons: ['agents are not allowed to use this profile yet'], vendors };
  }
  return { state: 'ready', profile: stored.profile, reasons: [], vendors };
}

/** @type {Record<string, import('./control.js').Handler>} */
export const resourceHandlers = {
  'machine.resources': (params, ctx) => {
    const extra = Object.keys(params).filter((k) => k !== 'id' && k !== 'type');
    if (extra.length > 0) throw new RequestError('bad_request', `machine.resources takes no ${JSON.stringify(extra[0])}`);
    return machineResources(ctx);
  },
};
