// @ts-check
// What a daemon counts of its agents' use: the account windows each vendor reports (the tree's
// `account`), a provider profile's credit (the tree's `credits`), and the ledgers a client reads
// back: "usage.history" (rows per day, vendor, model and profile), "usage.drawing" (the sessions
// mid-turn on a vendor), "usage.limits_history" (the window readings it took),
// "usage.sessions_history" (agent sessions running per hour) and "credit.pool" (this machine's
// spend on a named pool). Every finished turn adds to the ledger and raises the windows.
// POST /__devdaemon/usage sets the ledger, the windows, the credits or the zone.

import { RequestError } from './requests.js';

/**
 * @typedef {import('./control.js').DaemonContext} DaemonContext
 * @typedef {Record<string, any>} Json
 */

const DAY_S = 86_400;
const HOUR_S = 3_600;
const MAX_DAYS = 90;
const FIXTURE_DAYS = 14;
/** The profile the fixture saves, with a monthly credit in a pool two machines may share. */
export const FIXTURE_PROFILE = { id: 'prof_team', vendor: 'claude', name: 'Team key', base_url: 'https://api.example.com' };
const FIXTURE_POOL = 'team';
/** What one finished turn uses, by vendor: tokens, list price, and the points it takes of each window. */
const TURN = {
  claude: { input: 1_200, output: 800, cache_read: 6_000, cache_write: 900, cost_usd: 0.042, five: 4, week: 1 },
  codex: { input: 2_400, output: 600, cache_read: 1_800, cache_write: 0, cost_usd: 0.018, five: 3, week: 1 },
};
const WINDOW_LABELS = { five_hour: '5 hour', seven_day: 'Weekly', primary: '5h', secondary: 'Weekly' };

/** Unix seconds now. */
const nowS = () => Math.floor(Date.now() / 1000);

/** The day key of a moment in a zone. @param {number} ms @param {string} zone */
function dayIn(ms, zone) {
  const parts = new Intl.DateTimeFormat('en-CA', { timeZone: zone, year: 'numeric', month: '2-digit', day: '2-digit' }).formatToParts(new Date(ms));
  const get = (/** @type {string} */ type) => parts.find((p) => p.type === type)?.value ?? '';
  return `${get('year')}-${get('month')}-${get('day')}`;
}

/** The day key `back` days before `day`, by calendar arithmetic. @param {string} day @param {number} back */
function daysBefore(day, back) {
  const [y, m, d] = day.split('-').map(Number);
  return new Date(Date.UTC(y, m - 1, d - back)).toISOString().slice(0, 10);
}

/** A window that started `ageS` ago and lasts `mins`. @param {string} id @param {number} mins @param {number} used @param {number} ageS */
function window(id, mins, used, ageS) {
  return { id, label: /** @type {Json} */ (WINDOW_LABELS)[id], used_pct: used, resets_at: nowS() - ageS + mins * 60, duration_mins: mins };
}

/** The fixture's ledger: 14 days of both vendors, some on the profile, so charts have a shape. @param {string} today */
function fixtureRows(today) {
  /** @type {Json[]} */
  const rows = [];
  for (let back = FIXTURE_DAYS; back >= 1; back--) {
    const day = daysBefore(today, back);
    const k = (back % 5) + 1;
    rows.push({ day, vendor: 'claude', model: 'claude-opus-5', input: 30_000 * k, output: 12_000 * k, cache_read: 90_000 * k, cache_write: 8_000 * k, turns: 6 * k, cost_usd: 1.9 * k });
    if (back % 2 === 0) rows.push({ day, vendor: 'claude', model: 'claude-sonnet-5', input: 18_000, output: 7_000, cache_read: 40_000, cache_write: 3_000, turns: 5, cost_usd: 0.41 });
    if (back % 3 === 0) rows.push({ day, vendor: 'claude', model: 'claude-opus-5', profile: FIXTURE_PROFILE.id, input: 9_000, output: 4_000, cache_read: 20_000, cache_write: 2_000, turns: 3, cost_usd: 0.74 });
    // Codex counts its cached tokens inside `input`, as older rows do.
    rows.push({ day, vendor: 'codex', model: 'gpt-5-codex', input: 25_000 * k, output: 5_000 * k, cache_read: 10_000 * k, cache_write: 0, turns: 2 * k });
  }
  return rows;
}

/** @param {DaemonContext} ctx @returns {Json} */
export function usageOf(ctx) {
  const c = /** @type {Json} */ (ctx);
  if (c.usage) return c.usage;
  const zone = process.env.TZ && process.env.TZ !== '' ? process.env.TZ : 'UTC';
  const today = dayIn(Date.now(), zone);
  c.usage = {
    zone,
    rows: fixtureRows(today),
    windows: {
      claude: [window('five_hour', 300, 22, 2 * HOUR_S), window('seven_day', 10_080, 41, 3 * DAY_S)],
      codex: [window('primary', 300, 9, HOUR_S), window('secondary', 10_080, 17, 2 * DAY_S)],
    },
    codexCredits: { has_credits: true, unlimited: false, balance: '12.50' },
    credits: {
      [FIXTURE_PROFILE.id]: { balance_usd: 142.35, monthly_usd: 200, reset_day: 1, resets_at: nowS() + 9 * DAY_S, observed_at: nowS() - DAY_S, counted_usd: 3.1, today_usd: 0.74, today_turns: 3, pool: FIXTURE_POOL },
    },
    // Which form the account block takes: the `windows` list, or the legacy two fields.
    legacy: false,
    observedUnit: 's',
    source: 'statusline',
    /** Window readings taken, oldest first: {vendor, window, label, duration_mins, at, used_pct, resets_at}. */
    samples: [],
    /** Sessions running per vendor and hour start: {max, sum, since}. */
    hours: {},
  };
  for (const vendor of Object.keys(c.usage.windows)) takeSamples(c.usage, vendor, nowS());
  return c.usage;
}

/** Records the vendor's windows as readings, as the daemon does each time it observes them. @param {Json} u @param {string} vendor @param {number} at */
function takeSamples(u, vendor, at) {
  for (const w of u.windows[vendor] ?? []) {
    u.samples.push({ vendor, window: w.id, label: w.label, duration_mins: w.duration_mins, at, used_pct: w.used_pct, resets_at: w.resets_at });
  }
}

/** A window past its reset starts again from nothing. @param {Json} w @param {number} at */
function rolled(w, at) {
  if (w.resets_at > at) return w;
  const spans = Math.ceil((at - w.resets_at) / (w.duration_mins * 60)) || 1;
  return { ...w, used_pct: 0, resets_at: w.resets_at + spans * w.duration_mins * 60 };
}

/** The tree's `account` block for each vendor. @param {Json} u */
function accountBlock(u) {
  const at = nowS();
  const observed = u.observedUnit === 'ms' ? at * 1000 : at;
  /** @type {Json} */
  const account = {};
  for (const [vendor, list] of Object.entries(u.windows)) {
    const windows = /** @type {Json[]} */ (list).map((w) => rolled(w, at));
    u.windows[vendor] = windows;
    /** @type {Json} */
    const block = { observed_at: observed, source: u.source };
    if (u.legacy) {
      const [five, week] = windows;
      if (five) block.five_hour = { used_pct: five.used_pct, resets_at: five.resets_at };
      if (week) block.seven_day = { used_pct: week.used_pct, resets_at: week.resets_at };
    } else {
      block.windows = windows;
    }
    if (vendor === 'codex' && u.codexCredits) block.credits = { ...u.codexCredits, observed_at: observed };
    account[vendor] = block;
  }
  return account;
}

/** The tree with this daemon's account, credits and the fixture profile. @param {DaemonContext} ctx @param {Json} tree */
export function withUsage(ctx, tree) {
  const u = usageOf(ctx);
  const settings = tree.settings ?? {};
  const profiles = Array.isArray(settings.provider_profiles) ? settings.provider_profiles : [];
  const withProfile = profiles.some((/** @type {Json} */ p) => p?.id === FIXTURE_PROFILE.id) ? profiles : [...profiles, FIXTURE_PROFILE];
  return { ...tree, account: accountBlock(u), credits: structuredClone(u.credits), settings: { ...settings, provider_profiles: withProfile } };
}

/** The hour bucket of sessions running now, per vendor. @param {Json} u @param {Json} tree @param {number} at */
function countSessions(u, tree, at) {
  /** @type {Record<string, number>} */
  const running = {};
  for (const ws of tree.workspaces ?? []) {
    for (const tab of ws.tabs ?? []) {
      for (const pane of tab.panes ?? []) {
        const vendor = pane.agent?.vendor;
        if (typeof vendor === 'string' && pane.status !== 'exited' && pane.settled !== true) running[vendor] = (running[vendor] ?? 0) + 1;
      }
    }
  }
  const hour = Math.floor(at / HOUR_S) * HOUR_S;
  for (const [vendor, n] of Object.entries(running)) {
    const key = `${vendor}|${hour}`;
    const h = u.hours[key] ?? { vendor, at: hour, max: 0, sum: 0, count: 0 };
    h.max = Math.max(h.max, n);
    h.sum += n;
    h.count += 1;
    u.hours[key] = h;
  }
}

/**
 * A finished turn on an agent pane: the ledger gains its tokens, the vendor's windows rise (a
 * turn on a profile pays with its key and spends the credit instead), and the readings are taken.
 * @param {DaemonContext} ctx @param {Json} pane
 */
export function usageTurn(ctx, pane) {
  const vendor = pane?.agent?.vendor;
  if (vendor !== 'claude' && vendor !== 'codex') return;
  const u = usageOf(ctx);
  const use = TURN[vendor];
  const model = typeof pane.agent.model === 'string' && pane.agent.model !== 'default' ? pane.agent.model : vendor === 'claude' ? 'claude-opus-5' : 'gpt-5-codex';
  const profile = typeof pane.agent.profile?.id === 'string' ? pane.agent.profile.id : undefined;
  const day = dayIn(Date.now(), u.zone);
  let row = u.rows.find((/** @type {Json} */ r) => r.day === day && r.vendor === vendor && r.model === model && r.profile === profile);
  if (!row) {
    row = { day, vendor, model, ...(profile === undefined ? {} : { profile }), input: 0, output: 0, cache_read: 0, cache_write: 0, turns: 0 };
    u.rows.push(row);
  }
  for (const k of ['input', 'output', 'cache_read', 'cache_write']) row[k] += /** @type {Json} */ (use)[k];
  row.turns += 1;
  if (vendor === 'claude') row.cost_usd = Math.round(((row.cost_usd ?? 0) + use.cost_usd) * 1e6) / 1e6;
  const at = nowS();
  if (profile !== undefined && u.credits[profile]) {
    const credit = u.credits[profile];
    credit.balance_usd = Math.round((credit.balance_usd - use.cost_usd) * 1e6) / 1e6;
    credit.counted_usd = Math.round((credit.counted_usd + use.cost_usd) * 1e6) / 1e6;
    credit.today_usd = Math.round(((credit.today_usd ?? 0) + use.cost_usd) * 1e6) / 1e6;
    credit.today_turns = (credit.today_turns ?? 0) + 1;
  } else {
    u.windows[vendor] = u.windows[vendor].map((/** @type {Json} */ w) => {
      const r = rolled(w, at);
      return { ...r, used_pct: Math.min(100, r.used_pct + (w.duration_mins >= 10_080 ? use.week : use.five)) };
    });
    takeSamples(u, vendor, at);
  }
  countSessions(u, ctx.tree, at);
  ctx.setTree(withUsage(ctx, ctx.tree));
}

/** A whole number of unix seconds after 0 and not ahead of now. @param {Json} params */
function sinceParam(params) {
  const { since } = params;
  if (!Number.isInteger(since) || since < 0 || since > nowS() + DAY_S) throw new RequestError('bad_request', 'since must be whole unix seconds, not in the future');
  return since;
}

/** @param {Json} params */
function vendorParam(params) {
  const { vendor } = params;
  if (typeof vendor !== 'string' || vendor === '') throw new RequestError('bad_request', 'vendor is required');
  return vendor;
}

/** Every agent pane of the tree with its tab and workspace. @param {Json} tree */
function* agentPanes(tree) {
  for (const ws of tree.workspaces ?? []) for (const tab of ws.tabs ?? []) for (const pane of tab.panes ?? []) if (pane.agent) yield { ws, tab, pane };
}

/** @type {Record<string, import('./control.js').Handler>} */
export const usageHandlers = {
  'usage.history': (params, ctx) => {
    const { days } = params;
    if (!Number.isInteger(days) || days < 1 || days > MAX_DAYS) throw new RequestError('bad_request', `days must be a whole number from 1 to ${MAX_DAYS}`);
    const u = usageOf(ctx);
    const today = dayIn(Date.now(), u.zone);
    const first = daysBefore(today, days - 1);
    const rows = u.rows.filter((/** @type {Json} */ r) => r.day >= first && r.day <= today).map((/** @type {Json} */ r) => ({ ...r }));
    return { days: rows, today, zone: u.zone, input_excludes_cache: false };
  },
  'usage.drawing': (params, ctx) => {
    const vendor = vendorParam(params);
    const sessions = [];
    for (const { ws, tab, pane } of agentPanes(ctx.tree)) {
      if (pane.agent.vendor !== vendor || pane.agent.turn === 'idle' || pane.agent.profile) continue;
      sessions.push({ vendor, title: pane.title ?? tab.name ?? '', workspace: ws.name ?? '', ...(Number.isFinite(pane.agent.tokens) ? { tokens: pane.agent.tokens } : {}) });
    }
    return { sessions };
  },
  'usage.limits_history': (params, ctx) => {
    const since = sinceParam(params);
    const u = usageOf(ctx);
    /** @type {Map<string, Json>} */
    const series = new Map();
    for (const s of u.samples) {
      if (s.at < since) continue;
      const key = `${s.vendor}/${s.window}`;
      const entry = series.get(key) ?? { vendor: s.vendor, window: s.window, label: s.label, duration_mins: s.duration_mins, samples: [] };
      entry.samples.push({ at: s.at, used_pct: s.used_pct, resets_at: s.resets_at });
      series.set(key, entry);
    }
    return { series: [...series.values()], today: dayIn(Date.now(), u.zone) };
  },
  'usage.sessions_history': (params, ctx) => {
    const since = sinceParam(params);
    const u = usageOf(ctx);
    countSessions(u, ctx.tree, nowS());
    /** @type {Map<string, Json>} */
    const series = new Map();
    for (const h of Object.values(u.hours)) {
      if (h.at + HOUR_S <= since) continue;
      const entry = series.get(h.vendor) ?? { vendor: h.vendor, samples: [] };
      entry.samples.push({ at: h.at, max: h.max, mean: Math.round((h.sum / h.count) * 100) / 100 });
      series.set(h.vendor, entry);
    }
    for (const entry of series.values()) entry.samples.sort((/** @type {Json} */ a, /** @type {Json} */ b) => a.at - b.at);
    return { series: [...series.values()], today: dayIn(Date.now(), u.zone) };
  },
  'credit.pool': (params, ctx) => {
    const { pool } = params;
    if (typeof pool !== 'string' || pool === '') throw new RequestError('bad_request', 'pool is required');
    const since = sinceParam(params);
    const u = usageOf(ctx);
    const credits = [];
    for (const [id, c] of Object.entries(u.credits)) {
      if (c.pool !== pool) continue;
      // What was spent since the moment asked for, or since this machine's own observation.
      const from = Math.max(since, c.observed_at);
      credits.push({ profile_id: id, monthly_usd: c.monthly_usd, reset_day: c.reset_day, observed_usd: Math.round((c.balance_usd + c.counted_usd) * 1e6) / 1e6, observed_at: c.observed_at, resets_at: c.resets_at, spent_usd: c.counted_usd, spent_since: from });
    }
    return { credits };
  },
};

/** A finite number in a range, or a refusal. @param {unknown} v @param {string} name @param {number} lo @param {number} hi */
function numberIn(v, name, lo, hi) {
  if (typeof v !== 'number' || !Number.isFinite(v) || v < lo || v > hi) throw new RequestError('bad_request', `${name} must be a number from ${lo} to ${hi}`);
  return v;
}

/**
 * POST /__devdaemon/usage: {rows?, windows?: {vendor: [{id, used_pct, resets_at?, duration_mins?}]}, legacy?,
 * observed_unit?: "s" | "ms", codex_credits?, credits?: {profile id: fields}, zone?}. Each part is
 * checked; the tree is pushed with the result.
 * @param {DaemonContext} ctx @param {Json} body
 */
export function scriptUsage(ctx, body) {
  if (typeof body !== 'object' || body === null) throw new RequestError('bad_request', 'the body is an object');
  const u = usageOf(ctx);
  if (body.zone !== undefined) {
    if (typeof body.zone !== 'string') throw new RequestError('bad_request', 'zone is a text');
    try {
      new Intl.DateTimeFormat('en', { timeZone: body.zone });
    } catch {
      throw new RequestError('bad_request', `no zone ${JSON.stringify(body.zone)}`);
    }
    u.zone = body.zone;
  }
  if (body.rows !== undefined) {
    if (!Array.isArray(body.rows)) throw new RequestError('bad_request', 'rows is a list');
    for (const r of body.rows) {
      if (typeof r?.day !== 'string' || !/^\d{4}-\d{2}-\d{2}$/.test(r.day) || typeof r.vendor !== 'string') throw new RequestError('bad_request', 'a row needs day and vendor');
    }
    u.rows = body.rows.map((/** @type {Json} */ r) => ({ model: '', input: 0, output: 0, cache_read: 0, cache_write: 0, turns: 0, ...r }));
  }
  if (body.windows !== undefined) {
    if (typeof body.windows !== 'object' || body.windows === null) throw new RequestError('bad_request', 'windows is an object by vendor');
    for (const [vendor, list] of Object.entries(body.windows)) {
      if (list === null) {
        delete u.windows[vendor];
        continue;
      }
      if (!Array.isArray(list)) throw new RequestError('bad_request', `windows.${vendor} is a list`);
      u.windows[vendor] = list.map((/** @type {Json} */ w) => {
        if (typeof w?.id !== 'string' || w.id === '') throw new RequestError('bad_request', 'a window needs an id');
        const mins = w.duration_mins === undefined ? (w.id.includes('seven') || w.id === 'secondary' ? 10_080 : 300) : numberIn(w.duration_mins, 'duration_mins', 1, 60 * 24 * 31);
        const resets = w.resets_at === undefined ? nowS() + mins * 30 : numberIn(w.resets_at, 'resets_at', 1, 1e11);
        return { id: w.id, label: typeof w.label === 'string' ? w.label : /** @type {Json} */ (WINDOW_LABELS)[w.id] ?? w.id, used_pct: numberIn(w.used_pct, 'used_pct', 0, 100), resets_at: resets, duration_mins: mins };
      });
      takeSamples(u, vendor, nowS());
    }
  }
  if (body.legacy !== undefined) {
    if (typeof body.legacy !== 'boolean') throw new RequestError('bad_request', 'legacy is true or false');
    u.legacy = body.legacy;
  }
  if (body.observed_unit !== undefined) {
    if (body.observed_unit !== 's' && body.observed_unit !== 'ms') throw new RequestError('bad_request', 'observed_unit is "s" or "ms"');
    u.observedUnit = body.observed_unit;
  }
  if (body.codex_credits !== undefined) u.codexCredits = body.codex_credits;
  if (body.credits !== undefined) {
    if (typeof body.credits !== 'object' || body.credits === null) throw new RequestError('bad_request', 'credits is an object by profile id');
    for (const [id, fields] of Object.entries(body.credits)) {
      if (fields === null) delete u.credits[id];
      else u.credits[id] = { ...(u.credits[id] ?? {}), ...fields };
    }
  }
  ctx.setTree(withUsage(ctx, ctx.tree));
  return { account: ctx.tree.account, credits: ctx.tree.credits };
}
