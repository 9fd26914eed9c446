// @ts-check
// Requests of the inbox: settling a pane, a visit (the person looked at it, so a failed exit is
// seen), and snoozing with a wake that unsettles the pane and pushes the tree.
// Each is checked and refused the way the daemon refuses it.

import { idParam, pushEdit, RequestError } from './requests.js';
import { withPane } from './tree.js';

/** How far ahead a snooze may wake, as the daemon bounds it. */
export const MAX_SNOOZE_MS = 366 * 24 * 60 * 60 * 1000;

/**
 * @typedef {import('./control.js').DaemonContext} DaemonContext
 * @typedef {Record<string, any>} Json
 */

/** Wake timers per daemon, by pane. @type {WeakMap<object, Map<string, NodeJS.Timeout>>} */
const wakes = new WeakMap();

/** @param {DaemonContext} ctx */
function wakesOf(ctx) {
  let timers = wakes.get(ctx);
  if (!timers) {
    timers = new Map();
    wakes.set(ctx, timers);
  }
  return timers;
}

/** @param {DaemonContext} ctx @param {string} id */
function cancelWake(ctx, id) {
  const timers = wakesOf(ctx);
  const timer = timers.get(id);
  if (timer !== undefined) clearTimeout(timer);
  timers.delete(id);
}

/** Stops every wake of the daemon (it is closing). @param {DaemonContext} ctx */
export function cancelWakes(ctx) {
  for (const timer of wakesOf(ctx).values()) clearTimeout(timer);
  wakesOf(ctx).clear();
}

/** Node's timers hold at most about 24.8 days; a longer wait re-arms. */
const MAX_TIMER_MS = 2 ** 31 - 1;

/** @param {DaemonContext} ctx @param {string} id @param {number} until */
function armWake(ctx, id, until) {
  cancelWake(ctx, id);
  const wait = Math.min(MAX_TIMER_MS, Math.max(0, until - Date.now()));
  const timer = setTimeout(() => {
    wakesOf(ctx).delete(id);
    if (Date.now() < until) {
      armWake(ctx, id, until);
      return;
    }
    const tree = withPane(ctx.tree, id, (pane) =>
      pane.snoozed_until === until ? { ...pane, settled: false, snoozed_until: 0 } : pane,
    );
    if (tree !== null) ctx.setTree(tree);
  }, wait);
  timer.unref();
  wakesOf(ctx).set(id, timer);
}

/** @param {DaemonContext} ctx @param {string} id @param {(pane: Json) => Json} edit */
function editPane(ctx, id, edit) {
  pushEdit(ctx, withPane(ctx.tree, id, edit), 'pane', id);
}

/** @type {Record<string, import('./control.js').Handler>} */
export const attentionHandlers = {
  'pane.settle': (params, ctx) => {
    const id = idParam(params, 'pane_id');
    if (!('settled' in params)) {
      // A visit: the person saw the pane, so its exit is seen; nothing else changes.
      editPane(ctx, id, (pane) => (pane.status === 'exited' ? { ...pane, exit_seen: true } : pane));
      return {};
    }
    if (typeof params.settled !== 'boolean') throw new RequestError('bad_request', 'settled must be true or false');
    const settled = params.settled;
    // Unsettling wakes a snoozed pane as well.
    if (!settled) cancelWake(ctx, id);
    editPane(ctx, id, (pane) => ({ ...pane, settled, ...(settled ? {} : { snoozed_until: 0 }) }));
    return {};
  },
  'pane.snooze': (params, ctx) => {
    const id = idParam(params, 'pane_id');
    const { until } = params;
    const now = Date.now();
    if (typeof until !== 'number' || !Number.isFinite(until) || until <= now || until > now + MAX_SNOOZE_MS) {
      throw new RequestError('bad_request', 'until must be a time in the next 366 days');
    }
    editPane(ctx, id, (pane) => ({ ...pane, settled: true, snoozed_until: until }));
    armWake(ctx, id, until);
    return {};
  },
};

/** Every pane of the tree, with its workspace. @param {Json} tree */
function* panesOf(tree) {
  for (const workspace of tree.workspaces ?? [])
    for (const tab of workspace.tabs ?? []) for (const pane of tab.panes ?? []) yield { workspace, pane };
}

/** @type {Record<string, import('./control.js').Handler>} */
export const closingHandlers = {
  // Removes the worktree a pane works in: its panes close and its record goes.
  'worktree.remove': (params, ctx) => {
    const id = idParam(params, 'pane_id');
    const found = [...panesOf(ctx.tree)].find(({ pane }) => pane?.id === id);
    if (!found) throw new RequestError('not_found', `no pane ${JSON.stringify(id)}`);
    const cwd = found.pane.cwd;
    if (typeof cwd !== 'string' || !cwd.includes('/.tarvo-worktrees/')) {
      throw new RequestError('invalid_state', 'this pane does not work in a worktree');
    }
    const gone = [...panesOf(ctx.tree)].filter(({ pane }) => pane?.cwd === cwd).map(({ pane }) => pane.id);
    const workspaces = (ctx.tree.workspaces ?? []).map((/** @type {Json} */ w) => ({
      ...w,
      ...(Array.isArray(w.worktrees) ? { worktrees: w.worktrees.filter((/** @type {Json} */ t) => t?.path !== cwd) } : {}),
      tabs: (w.tabs ?? [])
        .map((/** @type {Json} */ t) => ({ ...t, panes: (t.panes ?? []).filter((/** @type {Json} */ p) => !gone.includes(p?.id)) }))
        .filter((/** @type {Json} */ t) => t.panes.length > 0),
    }));
    ctx.setTree({ ...ctx.tree, workspaces });
    for (const pane of gone) ctx.panes?.end(pane);
    return { closed: gone };
  },
};
