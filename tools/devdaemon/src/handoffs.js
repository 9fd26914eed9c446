// @ts-check
// Session handoffs on Claude panes (the panes that carry a `handoff` block): "pane.handoff.write"
// asks an idle session for one (state "writing", then after `handoffPaceMs` "ready" with a text
// that names the branch, or "failed" when the script says `handoffFailure`), get and set read and
// replace the text, and continue opens a new Claude session in the workspace from it.

import { RequestError } from './requests.js';
import { startHandlers } from './start.js';
import { findPaneInTree, withPane } from './tree.js';
import { drivenPane } from './watches.js';

/**
 * @typedef {import('./control.js').DaemonContext} DaemonContext
 * @typedef {import('./control.js').Connection} Connection
 * @typedef {Record<string, any>} Json
 */

const MAX_BYTES = 32_768;
const DEFAULT_PACE_MS = 300;

/** Handoff texts per daemon, by pane. @type {WeakMap<object, Map<string, string>>} */
const texts = new WeakMap();

/** @param {DaemonContext} ctx */
function textsOf(ctx) {
  let map = texts.get(ctx);
  if (!map) {
    map = new Map();
    texts.set(ctx, map);
  }
  return map;
}

/** @param {Connection | undefined} conn */
function needAgent(conn) {
  if (conn && !conn.scopes.includes('agent')) throw new RequestError('forbidden', 'this device may not drive agents');
}

/** The Claude pane with a handoff block a request names. @param {DaemonContext} ctx @param {Record<string, any>} params */
function handoffPane(ctx, params) {
  const found = drivenPane(ctx, params);
  if (found.pane.agent.vendor !== 'claude' || typeof found.pane.handoff !== 'object' || found.pane.handoff === null) {
    throw new RequestError('invalid_state', `${JSON.stringify(found.id)} does not write handoffs`);
  }
  return found;
}

/** @param {unknown} text @param {string} key */
function checkedText(text, key) {
  if (typeof text !== 'string') throw new RequestError('bad_request', `${key} must be a text`);
  const bytes = Buffer.byteLength(text, 'utf8');
  if (bytes < 1 || bytes > MAX_BYTES) throw new RequestError('bad_request', `${key} must be 1 to ${MAX_BYTES} bytes`);
  return { text, bytes };
}

/** @param {DaemonContext} ctx @param {string} id @param {(handoff: Json) => Json} edit */
function editHandoff(ctx, id, edit) {
  const tree = withPane(ctx.tree, id, (pane) => ({ ...pane, handoff: edit(pane.handoff ?? {}) }));
  if (tree !== null) ctx.setTree(tree);
}

/** The workspace holding a pane. @param {DaemonContext} ctx @param {string} paneId */
function workspaceOf(ctx, paneId) {
  return (ctx.tree.workspaces ?? []).find((/** @type {Json} */ w) =>
    (w.tabs ?? []).some((/** @type {Json} */ t) => (t.panes ?? []).some((/** @type {Json} */ p) => p.id === paneId)),
  );
}

/** Keeps a text as the pane's handoff. @param {DaemonContext} ctx @param {string} id @param {string} text @param {Json} [extra] */
function keep(ctx, id, text, extra = {}) {
  textsOf(ctx).set(id, text);
  editHandoff(ctx, id, (h) => {
    const { built_by: _by, ...rest } = h;
    return { ...rest, ...extra, state: 'ready', written_at: Date.now(), bytes: Buffer.byteLength(text, 'utf8') };
  });
}

/** @type {Record<string, import('./control.js').Handler>} */
export const handoffHandlers = {
  'pane.handoff.write': (params, ctx, conn) => {
    needAgent(conn);
    const { id, pane } = handoffPane(ctx, params);
    checkedText(params.prompt, 'prompt');
    const agent = pane.agent;
    const waiting = agent.turn === 'awaiting_permission' || (agent.pending_plugin_call ?? null) !== null;
    const queued = Array.isArray(agent.queued) && agent.queued.length > 0;
    if (pane.status !== 'running' || agent.turn !== 'idle' || queued || waiting || pane.handoff.state === 'writing') {
      throw new RequestError('invalid_state', 'the session must be running, idle, with nothing queued and no wait');
    }
    editHandoff(ctx, id, (h) => ({ ...h, state: 'writing' }));
    const pace = typeof ctx.script.handoffPaceMs === 'number' && ctx.script.handoffPaceMs >= 0 ? ctx.script.handoffPaceMs : DEFAULT_PACE_MS;
    const timer = setTimeout(() => {
      if (findPaneInTree(ctx.tree, id)?.handoff?.state !== 'writing') return;
      if (ctx.script.handoffFailure === true) {
        editHandoff(ctx, id, (h) => ({ ...h, state: 'failed' }));
        return;
      }
      const branch = workspaceOf(ctx, id)?.git?.branch ?? 'the current branch';
      keep(ctx, id, `# Handoff\n\nWork continues on ${branch}.\n\n- The tests pass.\n- Next: open the pull request.\n`);
    }, pace);
    timer.unref();
    return {};
  },
  'pane.handoff.get': (params, ctx, conn) => {
    needAgent(conn);
    const { id, pane } = handoffPane(ctx, params);
    const text = textsOf(ctx).get(id);
    if (text === undefined || pane.handoff.state !== 'ready') throw new RequestError('not_found', `${JSON.stringify(id)} has no handoff`);
    return { text, written_at: pane.handoff.written_at };
  },
  'pane.handoff.set': (params, ctx, conn) => {
    needAgent(conn);
    const { id } = handoffPane(ctx, params);
    const { text } = checkedText(params.text, 'text');
    keep(ctx, id, text);
    return {};
  },
  'pane.handoff.continue': (params, ctx, conn) => {
    needAgent(conn);
    const { id, pane } = handoffPane(ctx, params);
    const text = textsOf(ctx).get(id);
    if (text === undefined || pane.handoff.state !== 'ready') throw new RequestError('invalid_state', `${JSON.stringify(id)} has no handoff to continue`);
    const workspace = workspaceOf(ctx, id);
    const title = typeof params.title === 'string' && params.title.trim() !== '' ? params.title.trim() : `${pane.title} (continued)`;
    const tab = /** @type {Json} */ (startHandlers['tab.create']({ workspace_id: workspace.id, name: title }, ctx, conn));
    const created = /** @type {Json} */ (
      startHandlers['pane.create']({ tab_id: tab.tab.id, kind: 'agent', agent: { vendor: 'claude' }, first_message: text }, ctx, conn)
    );
    const newPane = created.pane.id;
    editHandoff(ctx, id, (h) => ({ ...h, continued_in: newPane }));
    return { pane_id: newPane, tab_id: tab.tab.id };
  },
};
