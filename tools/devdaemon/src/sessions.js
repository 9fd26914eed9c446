// @ts-check
// Requests about sessions and their panes that change the tree and push it: who drives a
// terminal (take over, hand back, release), pane and workspace names, moving a pane into another
// tab, deleting a workspace with its sessions, and the permanent delete of a saved agent
// conversation. Each request is checked and refused the way the daemon refuses it.

import { idParam, pushEdit, RequestError } from './requests.js';
import { withPane, withTab } from './tree.js';

export const MAX_NAME = 200;
/** Vendors whose saved conversations the daemon can delete. */
export const DELETE_VENDORS = ['codex'];

/**
 * @typedef {import('./control.js').DaemonContext} DaemonContext
 * @typedef {Record<string, any>} Json
 */

/** @param {DaemonContext} ctx @param {string} id */
function paneOf(ctx, id) {
  for (const workspace of ctx.tree.workspaces ?? []) {
    for (const tab of workspace.tabs ?? []) {
      for (const pane of tab.panes ?? []) if (pane?.id === id) return pane;
    }
  }
  throw new RequestError('not_found', `no pane ${JSON.stringify(id)}`);
}

/** The tab holding a pane, or null. @param {DaemonContext} ctx @param {string} paneId */
function tabHolding(ctx, paneId) {
  for (const workspace of ctx.tree.workspaces ?? []) {
    for (const tab of workspace.tabs ?? []) {
      if ((tab.panes ?? []).some((/** @type {Json} */ p) => p?.id === paneId)) return tab;
    }
  }
  return null;
}

/** @param {DaemonContext} ctx @param {string} id */
function hasTab(ctx, id) {
  return (ctx.tree.workspaces ?? []).some((/** @type {Json} */ w) => (w.tabs ?? []).some((/** @type {Json} */ t) => t?.id === id));
}

/** @param {DaemonContext} ctx @param {string} id @param {(pane: Json) => Json} edit */
function editPane(ctx, id, edit) {
  pushEdit(ctx, withPane(ctx.tree, id, edit), 'pane', id);
}

/** A name of at most MAX_NAME code points, checked. @param {unknown} value @param {string} key */
function nameParam(value, key, { empty = true } = {}) {
  if (typeof value !== 'string' || [...value].length > MAX_NAME || (!empty && value.trim() === '')) {
    throw new RequestError('bad_request', `${key} must be a${empty ? '' : ' non-empty'} text of at most ${MAX_NAME} characters`);
  }
  return value;
}

/** The terminal's driver, or a refusal when the pane is not a terminal. @param {DaemonContext} ctx @param {string} id */
function driverOf(ctx, id) {
  const pane = paneOf(ctx, id);
  if (pane.kind !== 'terminal') throw new RequestError('invalid_state', 'only a terminal pane has a driver');
  return pane.driver && typeof pane.driver === 'object' ? pane.driver : null;
}

let spell = 1000;

/** Saved conversations per daemon: "<workspace>\0<vendor>\0<session id>". @type {WeakMap<DaemonContext, Set<string>>} */
const conversations = new WeakMap();

/** @param {string} workspace @param {string} vendor @param {string} session */
const conversationKey = (workspace, vendor, session) => [workspace, vendor, session].join('\u0000');

/**
 * Remembers every agent conversation the tree holds, as the daemon keeps them on disk after
 * their pane is gone. @param {DaemonContext} ctx
 */
export function noteConversations(ctx) {
  let saved = conversations.get(ctx);
  if (!saved) {
    saved = new Set();
    conversations.set(ctx, saved);
  }
  for (const key of heldConversations(ctx)) saved.add(key);
  return saved;
}

/** Conversations some pane of the tree holds now. @param {DaemonContext} ctx */
function heldConversations(ctx) {
  const held = new Set();
  for (const workspace of ctx.tree.workspaces ?? []) {
    for (const tab of workspace.tabs ?? []) {
      for (const pane of tab.panes ?? []) {
        const agent = pane?.agent;
        if (agent && typeof agent.session_id === 'string' && agent.session_id !== '') {
          held.add(conversationKey(workspace.id, agent.vendor, agent.session_id));
        }
      }
    }
  }
  return held;
}

/** @type {Record<string, import('./control.js').Handler>} */
export const sessionHandlers = {
  'pane.takeover': (params, ctx) => {
    const id = idParam(params, 'pane_id');
    const driver = driverOf(ctx, id);
    if (driver?.state !== 'agent') throw new RequestError('invalid_state', 'no agent drives this terminal');
    editPane(ctx, id, (pane) => ({ ...pane, driver: { ...driver, state: 'human' } }));
    return {};
  },
  'pane.handback': (params, ctx) => {
    const id = idParam(params, 'pane_id');
    const driver = driverOf(ctx, id);
    if (driver?.state !== 'human') throw new RequestError('invalid_state', 'this terminal was not taken over from an agent');
    spell += 1;
    const { note: _note, ...rest } = driver;
    editPane(ctx, id, (pane) => ({ ...pane, driver: { ...rest, state: 'agent', since: Date.now() + spell } }));
    return {};
  },
  'pane.release': (params, ctx) => {
    const id = idParam(params, 'pane_id');
    if (driverOf(ctx, id) === null) throw new RequestError('invalid_state', 'no agent holds this terminal');
    editPane(ctx, id, (pane) => {
      const { driver: _driver, ...rest } = pane;
      return rest;
    });
    return {};
  },
  'pane.rename': (params, ctx) => {
    const id = idParam(params, 'pane_id');
    const title = nameParam(params.title, 'title');
    editPane(ctx, id, (pane) => ({ ...pane, title }));
    return {};
  },
  // Moves a pane to the end of another tab; the pane keeps running and its stream stays. A tab
  // left without panes goes.
  'pane.move': (params, ctx) => {
    const id = idParam(params, 'pane_id');
    const tabId = idParam(params, 'tab_id');
    const pane = paneOf(ctx, id);
    if (!hasTab(ctx, tabId)) throw new RequestError('not_found', `no tab ${JSON.stringify(tabId)}`);
    const source = tabHolding(ctx, id);
    if (source === null) throw new RequestError('not_found', `no pane ${JSON.stringify(id)}`);
    if (source.id === tabId) throw new RequestError('invalid_state', 'the pane is already in that tab');
    const without = withTab(ctx.tree, source.id, (tab) => {
      const panes = tab.panes.filter((/** @type {Json} */ p) => p?.id !== id);
      return panes.length === 0 ? null : { ...tab, panes };
    });
    const moved = without === null ? null : withTab(without, tabId, (tab) => ({ ...tab, panes: [...(tab.panes ?? []), pane] }));
    pushEdit(ctx, moved, 'tab', tabId);
    return {};
  },
  'workspace.rename': (params, ctx) => {
    const id = idParam(params, 'workspace_id');
    const name = nameParam(params.name, 'name', { empty: false });
    let found = false;
    const workspaces = (ctx.tree.workspaces ?? []).map((/** @type {Json} */ w) => {
      if (w?.id !== id) return w;
      found = true;
      return { ...w, name };
    });
    pushEdit(ctx, found ? { ...ctx.tree, workspaces } : null, 'workspace', id);
    return {};
  },
  'workspace.delete': (params, ctx) => {
    const id = idParam(params, 'workspace_id');
    const workspaces = ctx.tree.workspaces ?? [];
    const gone = workspaces.find((/** @type {Json} */ w) => w?.id === id);
    if (gone === undefined) throw new RequestError('not_found', `no workspace ${JSON.stringify(id)}`);
    // Its agents' conversations stay saved, as they do when a tab is archived.
    noteConversations(ctx);
    const panes = (gone.tabs ?? []).flatMap((/** @type {Json} */ t) => (t.panes ?? []).map((/** @type {Json} */ p) => p.id));
    ctx.setTree({ ...ctx.tree, workspaces: workspaces.filter((/** @type {Json} */ w) => w !== gone) });
    for (const pane of panes) ctx.panes?.end(pane);
    return {};
  },
  'agent.session.delete': (params, ctx) => {
    const workspaceId = idParam(params, 'workspace_id');
    const vendor = idParam(params, 'vendor');
    const sessionId = idParam(params, 'session_id');
    if (params.confirm !== true) throw new RequestError('bad_request', 'confirm must be true');
    if (!(ctx.tree.workspaces ?? []).some((/** @type {Json} */ w) => w?.id === workspaceId)) {
      throw new RequestError('not_found', `no workspace ${JSON.stringify(workspaceId)}`);
    }
    if (!DELETE_VENDORS.includes(vendor)) {
      throw new RequestError('unsupported_vendor', `saved ${vendor} conversations cannot be deleted`);
    }
    const saved = noteConversations(ctx);
    const key = conversationKey(workspaceId, vendor, sessionId);
    if (heldConversations(ctx).has(key)) {
      throw new RequestError('invalid_state', 'a pane still holds this conversation; archive it first');
    }
    if (!saved.delete(key)) throw new RequestError('not_found', `no saved conversation ${JSON.stringify(sessionId)}`);
    return { deleted: true };
  },
};
