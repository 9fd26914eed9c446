// @ts-check
// Moving work between places: "tab.move" moves a whole tab to another workspace with its panes
// still running; "pane.changes" tells what is not committed where a session runs (from the
// script's `paneChanges`); "pane.wip.push" pushes a WIP branch; "pane.handoff.ensure" gives a
// session the ordinary handoff mark; "workspace.project.preview" says what a mint would stamp.
// The portable "pane.handoff.get" and the older start and clean-up refusals are wrapped around
// the handlers they change by `withContinueScripts`.

import { RequestError, idParam, pushEdit } from './requests.js';
import { findPaneInTree, withPane, withTab } from './tree.js';

/**
 * @typedef {import('./control.js').DaemonContext} DaemonContext
 * @typedef {import('./control.js').Handler} Handler
 * @typedef {Record<string, any>} Json
 */

const WIP_PREFIX = 'wip/';
const BRANCH_MAX = 200;

/** @param {import('./control.js').Connection | undefined} conn @param {string} scope */
function need(conn, scope) {
  if (conn && !conn.scopes.includes(scope)) throw new RequestError('forbidden', `this device lacks the ${scope} scope here`);
}

/** The unsupported-request refusal an older daemon gives. @param {string} type */
const unknownType = (type) => new RequestError('bad_request', `unknown request type ${JSON.stringify(type)}`);

/** @param {DaemonContext} ctx @param {Json} params */
function agentPane(ctx, params) {
  const id = idParam(params, 'pane_id');
  const pane = findPaneInTree(ctx.tree, id);
  if (!pane) throw new RequestError('not_found', `no pane ${JSON.stringify(id)}`);
  if (pane.kind !== 'agent') throw new RequestError('invalid_state', `${JSON.stringify(id)} is not an agent`);
  return { id, pane };
}

/** The workspace holding a pane. @param {DaemonContext} ctx @param {string} paneId */
function workspaceOf(ctx, paneId) {
  return (ctx.tree.workspaces ?? []).find((/** @type {Json} */ w) =>
    (w.tabs ?? []).some((/** @type {Json} */ t) => (t.panes ?? []).some((/** @type {Json} */ p) => p.id === paneId)),
  );
}

/** A handoff text that names the branch the next machine checks out. @param {string} branch */
export function portableText(branch) {
  return `# Handoff\n\nCheck out ${branch} and carry on from there.\n\n- The tests pass.\n- Next: open the pull request.\n`;
}

/** A preview's fields for a workspace, as a mint there would stamp them. @param {Json} workspace */
function previewFields(workspace) {
  /** @type {Json} */
  const fields = { name: { value: workspace.name }, needs_gpu: { value: workspace.needs_gpu === true } };
  if (workspace.quillet !== undefined) fields.quillet = { value: workspace.quillet };
  if (workspace.artifacts_no_upload === true) fields.artifacts_no_upload = { value: true };
  return fields;
}

/** @type {Record<string, Handler>} */
export const continueHandlers = {
  'tab.move': (params, ctx, conn) => {
    need(conn, 'workspace');
    const tabId = idParam(params, 'tab_id');
    const workspaceId = idParam(params, 'workspace_id');
    const workspaces = ctx.tree.workspaces ?? [];
    const from = workspaces.find((/** @type {Json} */ w) => (w.tabs ?? []).some((/** @type {Json} */ t) => t.id === tabId));
    if (!from) throw new RequestError('not_found', `no tab ${JSON.stringify(tabId)}`);
    if (!workspaces.some((/** @type {Json} */ w) => w.id === workspaceId)) throw new RequestError('not_found', `no workspace ${JSON.stringify(workspaceId)}`);
    if (from.id === workspaceId) throw new RequestError('invalid_state', 'the tab is already in that workspace');
    const tab = from.tabs.find((/** @type {Json} */ t) => t.id === tabId);
    const without = withTab(ctx.tree, tabId, () => null);
    // The panes move with their tab and keep running: nothing is ended.
    const tree = without && {
      ...without,
      workspaces: without.workspaces.map((/** @type {Json} */ w) => (w.id === workspaceId ? { ...w, tabs: [...(w.tabs ?? []), tab] } : w)),
    };
    pushEdit(ctx, tree, 'tab', tabId);
    return {};
  },
  'pane.changes': (params, ctx, conn) => {
    need(conn, 'agent');
    if (ctx.script.paneChangesUnsupported === true) throw unknownType('pane.changes');
    agentPane(ctx, params);
    const answer = () => ctx.script.paneChanges ?? { changed: [], untracked: [], stays: [] };
    const hang = ctx.script.paneChangesHangMs;
    if (typeof hang === 'number' && hang > 0) {
      return new Promise((resolve) => {
        setTimeout(() => resolve(answer()), hang).unref();
      });
    }
    return answer();
  },
  'pane.wip.push': (params, ctx, conn) => {
    need(conn, 'agent');
    agentPane(ctx, params);
    const { branch } = params;
    if (typeof branch !== 'string' || !branch.startsWith(WIP_PREFIX) || branch.length <= WIP_PREFIX.length || branch.length > BRANCH_MAX || /\s|\.\.|@\{/.test(branch)) {
      throw new RequestError('bad_request', 'branch must be a wip/ branch name');
    }
    if (typeof ctx.script.wipPushRefusal === 'string') throw new RequestError('invalid_state', ctx.script.wipPushRefusal);
    const pushed = typeof ctx.script.wipPushedAs === 'string' ? ctx.script.wipPushedAs : branch;
    return { branch: pushed };
  },
  'pane.handoff.ensure': (params, ctx, conn) => {
    need(conn, 'agent');
    const { id, pane } = agentPane(ctx, params);
    if (pane.agent?.vendor !== 'claude' || typeof pane.handoff !== 'object' || pane.handoff === null) {
      throw new RequestError('invalid_state', `${JSON.stringify(id)} does not write handoffs`);
    }
    const tree = withPane(ctx.tree, id, (p) => ({ ...p, handoff: { ...p.handoff, marked_at: Date.now() } }));
    if (tree !== null) ctx.setTree(tree);
    return {};
  },
  'workspace.project.preview': (params, ctx, conn) => {
    need(conn, 'workspace');
    const id = idParam(params, 'workspace_id');
    const workspace = (ctx.tree.workspaces ?? []).find((/** @type {Json} */ w) => w?.id === id);
    if (!workspace) throw new RequestError('not_found', `no workspace ${JSON.stringify(id)}`);
    if (typeof workspace.project?.id === 'string') throw new RequestError('invalid_state', 'the workspace is shared already');
    const fields = previewFields(workspace);
    /** @type {string[]} */
    const unstamped = [];
    if (conn === undefined || conn.scopes.includes('machine')) {
      for (const [field, value] of Object.entries(/** @type {Json} */ (workspace.permissions ?? {}))) fields[field] = { value };
    } else unstamped.push('permissions');
    if (typeof ctx.script.previewExtraField === 'string') fields[ctx.script.previewExtraField] = { value: 'on' };
    return { fields, unstamped };
  },
};

/**
 * Wraps the handlers that the continue scripts change: the portable handoff read, the start
 * whose first message an older daemon does not queue, and the clean-up it refuses.
 * @param {Record<string, Handler>} handlers
 */
export function withContinueScripts(handlers) {
  const get = handlers['pane.handoff.get'];
  handlers['pane.handoff.get'] = (params, ctx, conn) => {
    if (params.portable !== true || ctx.script.plainHandoff === true) {
      if (params.portable !== true) return get(params, ctx, conn);
      // An older daemon answers the plain handoff, which points at this machine's own files.
      const id = idParam(params, 'pane_id');
      return { text: `# Handoff\n\nSee the notes in ${workspaceOf(ctx, id)?.cwd ?? 'this folder'}.\n` };
    }
    need(conn, 'agent');
    const { id } = agentPane(ctx, params);
    const own = workspaceOf(ctx, id)?.git?.branch ?? 'main';
    const named = typeof params.branch === 'string' && params.branch !== '' && ctx.script.handoffIgnoresBranch !== true ? params.branch : own;
    return { portable: true, text: portableText(named) };
  };
  const create = handlers['pane.create'];
  handlers['pane.create'] = async (params, ctx, conn) => {
    const reply = /** @type {Json} */ (await create(params, ctx, conn));
    if (ctx.script.olderStart === true && reply && typeof reply === 'object') {
      const { first_message: _queued, ...older } = reply;
      return older;
    }
    return reply;
  };
  const remove = handlers['tab.delete'];
  handlers['tab.delete'] = (params, ctx, conn) => {
    if (typeof ctx.script.tabDeleteRefusal === 'string') throw new RequestError('invalid_state', ctx.script.tabDeleteRefusal);
    return remove(params, ctx, conn);
  };
}
