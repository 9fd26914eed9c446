// @ts-check
// Babysit watches on driven agent panes: "pane.watch.set" starts (or replaces) one, pause,
// resume and stop change it, a restart of a session the watch stopped for brings it back, and
// a check timer moves its check times. Nothing else happens by itself: what a daemon learns
// from outside (pending updates, reasons, CI runs, renewals, an end) comes in through
// POST /__devdaemon/pane. Each request is checked and refused the way the daemon refuses it.

import { randomBytes } from 'node:crypto';
import { idParam, RequestError } from './requests.js';
import { BABYSIT_DEFAULTS, findPaneInTree, withPane } from './tree.js';

/**
 * @typedef {import('./control.js').DaemonContext} DaemonContext
 * @typedef {import('./control.js').Connection} Connection
 * @typedef {Record<string, any>} Json
 */

const PR_LINK = /^https?:\/\/(?:www\.)?github\.com\/[^/\s?#]+\/[^/\s?#]+\/pull\/\d+(?:[/?#]\S*)?$/i;
const CARD_REF = /^#[1-9][0-9]{0,9}$/;
const BOARD_URL = 'https://quillet.example/b/dev';

/** @param {DaemonContext} ctx */
function limitsOf(ctx) {
  return { ...BABYSIT_DEFAULTS, ...(ctx.tree.settings?.babysit ?? {}) };
}

/** @param {Json} pane */
const driven = (pane) => pane.kind === 'agent' && pane.agent && pane.agent.observed !== true;

/** What holds delivery on the pane now. @param {Json} pane */
function holdsOf(pane) {
  if (pane.settled === true) return ['settled'];
  if (pane.agent?.turn === 'running') return ['busy'];
  return [];
}

/** @param {Connection | undefined} conn */
function needAgent(conn) {
  if (conn && !conn.scopes.includes('agent')) throw new RequestError('forbidden', 'this device may not babysit sessions');
}

/** The driven agent pane a request names, checked. @param {DaemonContext} ctx @param {Record<string, any>} params */
export function drivenPane(ctx, params) {
  const id = idParam(params, 'pane_id');
  const pane = findPaneInTree(ctx.tree, id);
  if (pane === null) throw new RequestError('not_found', `no pane ${JSON.stringify(id)}`);
  if (!driven(pane)) throw new RequestError('invalid_state', `${JSON.stringify(id)} is not an agent session this daemon drives`);
  return { id, pane };
}

/** @param {DaemonContext} ctx @param {Record<string, any>} params */
function watchedPane(ctx, params) {
  const found = drivenPane(ctx, params);
  if (typeof found.pane.watch !== 'object' || found.pane.watch === null) {
    throw new RequestError('not_found', `${JSON.stringify(found.id)} has no watch`);
  }
  return found;
}

/** Check timers per daemon, by pane. @type {WeakMap<object, Map<string, NodeJS.Timeout>>} */
const timers = new WeakMap();

/** @param {DaemonContext} ctx */
function timersOf(ctx) {
  let map = timers.get(ctx);
  if (!map) {
    map = new Map();
    timers.set(ctx, map);
  }
  return map;
}

/** @param {DaemonContext} ctx @param {string} id */
function stopChecks(ctx, id) {
  const timer = timersOf(ctx).get(id);
  if (timer !== undefined) clearInterval(timer);
  timersOf(ctx).delete(id);
}

/** Stops every check of the daemon (it is closing). @param {DaemonContext} ctx */
export function cancelChecks(ctx) {
  for (const timer of timersOf(ctx).values()) clearInterval(timer);
  timersOf(ctx).clear();
}

/** @param {DaemonContext} ctx */
function intervalMs(ctx) {
  const pace = ctx.script.watchPaceMs;
  return typeof pace === 'number' && pace > 0 ? pace : limitsOf(ctx).pr_interval_s * 1000;
}

/** Each interval a watching watch is checked: its check times move, nothing else. @param {DaemonContext} ctx @param {string} id */
function armChecks(ctx, id) {
  stopChecks(ctx, id);
  const every = intervalMs(ctx);
  const timer = setInterval(() => {
    const pane = findPaneInTree(ctx.tree, id);
    if (!pane?.watch) {
      stopChecks(ctx, id);
      return;
    }
    if (pane.watch.status !== 'watching') return;
    const now = Date.now();
    const tree = withPane(ctx.tree, id, (p) => ({ ...p, watch: { ...p.watch, checked_at: now, next_check_at: now + every } }));
    if (tree !== null) ctx.setTree(tree);
  }, every);
  timer.unref();
  timersOf(ctx).set(id, timer);
}

/** @param {DaemonContext} ctx @param {string} id @param {(watch: Json, pane: Json) => Json | null} edit */
function editWatch(ctx, id, edit) {
  const tree = withPane(ctx.tree, id, (pane) => {
    const watch = edit(pane.watch, pane);
    if (watch === null) {
      const { watch: _gone, ...rest } = pane;
      return rest;
    }
    return { ...pane, watch };
  });
  if (tree !== null) ctx.setTree(tree);
}

/**
 * The tree with every watch's `held_by` read again from its pane, as a daemon keeps it.
 * @param {Json} tree
 */
export function withWatchHolds(tree) {
  let changed = false;
  const workspaces = (tree.workspaces ?? []).map((/** @type {Json} */ w) => ({
    ...w,
    tabs: (w.tabs ?? []).map((/** @type {Json} */ t) => ({
      ...t,
      panes: (t.panes ?? []).map((/** @type {Json} */ p) => {
        if (typeof p?.watch !== 'object' || p.watch === null || !Array.isArray(p.watch.held_by)) return p;
        const held = holdsOf(p);
        if (JSON.stringify(held) === JSON.stringify(p.watch.held_by)) return p;
        changed = true;
        return { ...p, watch: { ...p.watch, held_by: held } };
      }),
    })),
  }));
  return changed ? { ...tree, workspaces } : tree;
}

/** @param {DaemonContext} ctx @param {number} now */
function lifetime(ctx, now) {
  const limits = limitsOf(ctx);
  const untilDone = limits.lifetime === 'until_done';
  return {
    max_wakeups: untilDone ? 0 : limits.max_wakeups,
    expires_at: untilDone ? 0 : now + limits.max_hours * 3_600_000,
  };
}

/** @type {Record<string, import('./control.js').Handler>} */
export const watchHandlers = {
  'pane.watch.set': (params, ctx, conn) => {
    needAgent(conn);
    const { id, pane } = drivenPane(ctx, params);
    const { pr, card } = params;
    if (pr !== undefined && (typeof pr !== 'string' || !PR_LINK.test(pr.trim()))) {
      throw new RequestError('bad_request', 'pr must be a GitHub pull request link');
    }
    if (card !== undefined && (typeof card !== 'string' || !CARD_REF.test(card))) {
      throw new RequestError('bad_request', 'card must be "#" and the card number');
    }
    if (pr === undefined && card === undefined) throw new RequestError('bad_request', 'pr or card is required');
    // A daemon from before cards reads only the link.
    const cards = ctx.script.watchCards !== false;
    if (!cards && pr === undefined) throw new RequestError('bad_request', 'pr must be a GitHub pull request link');
    const now = Date.now();
    const limits = limitsOf(ctx);
    /** @type {Json} */
    const watch = {
      id: `w_${randomBytes(6).toString('hex')}`,
      status: 'watching',
      by: 'user',
      pending: 0,
      wakeups: 0,
      max_wakeups_per_hour: limits.max_wakeups_per_hour,
      ...lifetime(ctx, now),
      started_at: now,
      next_check_at: now + intervalMs(ctx),
      held_by: holdsOf(pane),
      coverage: { pr: 'none', card: 'none' },
    };
    if (pr !== undefined) {
      watch.pr = { url: pr.trim(), state: 'open' };
      watch.coverage.pr = 'covered';
    }
    if (card !== undefined && cards) {
      watch.card = { ref: card, state: 'open', board_url: BOARD_URL };
      watch.coverage.card = 'covered';
    }
    if (!cards) delete watch.coverage.card;
    editWatch(ctx, id, () => watch);
    armChecks(ctx, id);
    return { watch };
  },
  'pane.watch.pause': (params, ctx, conn) => {
    needAgent(conn);
    const { id } = watchedPane(ctx, params);
    stopChecks(ctx, id);
    editWatch(ctx, id, (watch) => {
      const { next_check_at: _next, reason: _reason, ...rest } = watch;
      return { ...rest, status: 'paused', paused_by: 'user' };
    });
    return {};
  },
  'pane.watch.resume': (params, ctx, conn) => {
    needAgent(conn);
    const { id, pane } = watchedPane(ctx, params);
    const { status, reason } = pane.watch;
    const limit = status === 'attention' && (reason === 'wakeup_limit' || reason === 'duration_limit');
    if (status !== 'paused' && !limit) throw new RequestError('invalid_state', 'this watch is not paused or at a limit');
    const now = Date.now();
    editWatch(ctx, id, (watch) => {
      const { paused_by: _by, reason: _reason, ...rest } = watch;
      // Resuming from a limit renews the watch: its wakeups and lifetime start again.
      const renewed = limit ? { wakeups: 0, ...lifetime(ctx, now) } : {};
      return { ...rest, ...renewed, status: 'watching', next_check_at: now + intervalMs(ctx) };
    });
    armChecks(ctx, id);
    return {};
  },
  'pane.watch.stop': (params, ctx, conn) => {
    needAgent(conn);
    const { id } = watchedPane(ctx, params);
    stopChecks(ctx, id);
    editWatch(ctx, id, () => null);
    return {};
  },
};

/**
 * A restart of a session its watch stopped for: the watch watches again and what was held goes
 * out as one wakeup.
 * @param {import('./control.js').Handler} restart
 * @returns {import('./control.js').Handler}
 */
export function restartingWatch(restart) {
  return (params, ctx, conn) => {
    const answer = restart(params, ctx, conn);
    const id = typeof params.pane_id === 'string' ? params.pane_id : '';
    const watch = findPaneInTree(ctx.tree, id)?.watch;
    if (watch?.status === 'attention' && watch.reason === 'session_stopped') {
      const now = Date.now();
      editWatch(ctx, id, (w) => {
        const { reason: _reason, ...rest } = w;
        const woke = w.pending > 0 ? { wakeups: (w.wakeups ?? 0) + 1, last_wakeup_at: now } : {};
        const { manual_resume: _resumed, ...coverage } = w.coverage ?? {};
        return { ...rest, ...woke, coverage, pending: 0, status: 'watching', next_check_at: now + intervalMs(ctx) };
      });
      armChecks(ctx, id);
    }
    return answer;
  };
}

/** @param {unknown} v @returns {v is Json} */
const isObject = (v) => typeof v === 'object' && v !== null && !Array.isArray(v);

/** @param {Json} into @param {Json} patch @returns {Json} */
function merged(into, patch) {
  /** @type {Json} */
  const out = { ...into };
  for (const [key, value] of Object.entries(patch)) {
    out[key] = isObject(value) && isObject(into[key]) ? merged(into[key], value) : value;
  }
  return out;
}

/** @param {Json} pane @param {string} path */
function unsetPath(pane, path) {
  const [head, ...rest] = path.split('.');
  if (head === undefined || !Object.hasOwn(pane, head)) return pane;
  if (rest.length === 0) {
    const { [head]: _gone, ...others } = pane;
    return others;
  }
  return isObject(pane[head]) ? { ...pane, [head]: unsetPath(pane[head], rest.join('.')) } : pane;
}

/**
 * POST /__devdaemon/pane {pane_id, set?, unset?}: what a daemon learns from outside lands in the
 * pane (objects merge, `unset` names fields, dotted into objects) and the tree is pushed.
 * @param {DaemonContext} ctx @param {unknown} body
 */
export function patchPane(ctx, body) {
  if (!isObject(body) || typeof body.pane_id !== 'string' || body.pane_id === '') {
    throw new RequestError('bad_request', 'pane_id is required');
  }
  const set = body.set ?? {};
  const unset = body.unset ?? [];
  if (!isObject(set)) throw new RequestError('bad_request', 'set must be an object');
  if (!Array.isArray(unset) || !unset.every((u) => typeof u === 'string' && u !== '' && u !== 'id')) {
    throw new RequestError('bad_request', 'unset must be a list of field names other than id');
  }
  if ('id' in set) throw new RequestError('bad_request', 'a pane keeps its id');
  const id = body.pane_id;
  const tree = withPane(ctx.tree, id, (pane) => unset.reduce(unsetPath, merged(pane, set)));
  if (tree === null) throw new RequestError('not_found', `no pane ${JSON.stringify(id)}`);
  ctx.setTree(tree);
  return {};
}
