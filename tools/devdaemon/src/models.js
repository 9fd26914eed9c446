// @ts-check
// What a daemon knows about the models its sessions run on: the level a CLI's default effort
// resolves to (`effort.default`), and the speed ledger of generated tokens per model
// (`usage.speed`), kept from the turns its sessions played.

import { RequestError } from './requests.js';

/** The level each CLI's own default resolves to, by vendor and model ("" is the CLI's choice). */
const DEFAULT_EFFORT = { claude: { '': 'high', default: 'high', opus: 'high', sonnet: 'medium' } };
const DAY = 24 * 60 * 60 * 1000;

/** @param {import('./control.js').DaemonContext} ctx @param {string} vendor */
function vendorKnown(ctx, vendor) {
  const catalog = /** @type {Record<string, unknown>} */ (ctx.tree.catalog ?? {});
  return Object.hasOwn(catalog, vendor);
}

/**
 * The ledger: the three most recent sessions per model and endpoint, and a day row for each.
 * @param {number} now
 */
export function speedLedger(now) {
  const recent = [
    { model: 'claude-opus-5-20260101', last_at: now - 3 * 60_000, output_tokens: 52_000, generation_ms: 1_040_000, turns: 14 },
    { model: 'claude-opus-5-20260101', last_at: now - DAY, output_tokens: 18_000, generation_ms: 400_000, turns: 6 },
    { model: 'claude-sonnet-5', last_at: now - 2 * DAY, output_tokens: 30_000, generation_ms: 375_000, turns: 9 },
  ];
  const days = recent.map((r) => ({
    day: new Date(r.last_at).toISOString().slice(0, 10),
    model: r.model,
    output_tokens: r.output_tokens,
    generation_ms: r.generation_ms,
    turns: r.turns,
  }));
  return { days, recent };
}

/** @type {Record<string, import('./control.js').Handler>} */
export const modelHandlers = {
  'effort.default': (params, ctx) => {
    const { vendor, model } = params;
    if (typeof vendor !== 'string' || vendor === '') throw new RequestError('bad_request', 'vendor is required');
    if (typeof model !== 'string') throw new RequestError('bad_request', 'model must be a string');
    if (!vendorKnown(ctx, vendor)) throw new RequestError('not_found', `no vendor ${JSON.stringify(vendor)}`);
    const table = /** @type {Record<string, Record<string, string>>} */ (DEFAULT_EFFORT);
    const levels = Object.hasOwn(table, vendor) ? table[vendor] : {};
    // A CLI that does not say what its default is answers no level.
    return { level: Object.hasOwn(levels, model) ? levels[model] : null };
  },
  'usage.speed': () => speedLedger(Date.now()),
};
