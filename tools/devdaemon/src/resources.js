// @ts-check
// What the machine has to offer (`machine.resources`): processors, load, memory and graphics
// cards, and the work Chrome profile report. The development daemon reads this host's own
// figures; a test may script the machine's hardware instead, so two daemons on one host can
// differ. The work Chrome profile is checked on Windows only, so this host reports "not_windows"
// unless a test scripts another report.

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
    chrome_work: chrome === undefined ? notWindows() : structuredClone(chrome),
  };
}

function notWindows() {
  return { state: 'not_windows', reasons: [], vendors: { claude: 'unknown', codex: 'unknown' } };
}

/** @type {Record<string, import('./control.js').Handler>} */
export const resourceHandlers = {
  'machine.resources': (params, ctx) => {
    const extra = Object.keys(params).filter((k) => k !== 'id' && k !== 'type');
    if (extra.length > 0) throw new RequestError('bad_request', `machine.resources takes no ${JSON.stringify(extra[0])}`);
    return machineResources(ctx);
  },
};
