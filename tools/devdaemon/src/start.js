// @ts-check
// Starting sessions: `tab.create` in a workspace, `pane.create` for an agent (its own log, a
// first message taken and answered "queued") or a terminal (worktree, size, a command run in
// the pty), and the pane's priority. Each request is checked and refused the way the daemon
// refuses it, and the tree it changes is pushed.

import { randomBytes } from 'node:crypto';
import { idParam, pushEdit, RequestError } from './requests.js';
import { newId, withTab } from './tree.js';

export const MAX_TAB_NAME = 200;
export const MAX_FIRST_MESSAGE_BYTES = 32768;
export const MAX_ARGS = 16;
export const MAX_COMMAND_WORDS = 64;
export const EFFORT_LEVELS = {
  claude: ['low', 'medium', 'high', 'xhigh', 'max'],
  codex: ['low', 'medium', 'high', 'xhigh', 'max', 'ultra'],
};
export const PRIORITIES = ['urgent', 'high', 'medium', 'low'];
const VENDOR = /^[a-z0-9][a-z0-9_-]*$/i;

/**
 * @typedef {import('./control.js').DaemonContext} DaemonContext
 * @typedef {Record<string, any>} Json
 */

/** The workspace and tab holding the tab id. @param {DaemonContext} ctx @param {string} tabId */
function tabOf(ctx, tabId) {
  for (const workspace of ctx.tree.workspaces ?? []) {
    for (const tab of workspace.tabs ?? []) if (tab?.id === tabId) return { workspace, tab };
  }
  throw new RequestError('not_found', `no tab ${JSON.stringify(tabId)}`);
}

/** A name the daemon keeps for a tab: its control and bidi characters stripped. @param {string} name */
function cleanTabName(name) {
  return name.replace(/[\u0000-\u001f\u007f-\u009f\u2028\u2029\u202a-\u202e\u2066-\u2069]/gu, '').trim();
}

/** A worktree block {branch, create}, checked, or undefined. @param {unknown} value */
function worktreeParam(value) {
  if (value === undefined) return undefined;
  const w = /** @type {Json} */ (value);
  if (typeof w !== 'object' || w === null || typeof w.branch !== 'string' || w.branch.trim() === '') {
    throw new RequestError('bad_request', 'worktree needs a branch');
  }
  if (w.create !== undefined && typeof w.create !== 'boolean') throw new RequestError('bad_request', 'worktree.create must be true or false');
  if (w.branch.includes('..') || w.branch.startsWith('-') || w.branch.length > 200) {
    throw new RequestError('bad_request', `${JSON.stringify(w.branch)} is not a branch name`);
  }
  return { branch: w.branch, create: w.create !== false };
}

/** The size of a new terminal: both whole numbers from 1 to 1000, or neither. @param {Json} params */
function sizeParams(params) {
  const { cols, rows } = params;
  if (cols === undefined && rows === undefined) return {};
  const whole = (/** @type {unknown} */ n) => Number.isInteger(n) && /** @type {number} */ (n) >= 1 && /** @type {number} */ (n) <= 1000;
  if (!whole(cols) || !whole(rows)) throw new RequestError('bad_request', 'cols and rows must be whole numbers from 1 to 1000');
  return { cols, rows };
}

/** The folder a pane runs in: the workspace's, or its worktree's. @param {Json} workspace @param {{ branch: string } | undefined} worktree */
function paneCwd(workspace, worktree) {
  const folder = String(workspace.cwd ?? '/home/dev').replace(/\/+$/, '');
  return worktree ? `${folder}/.tarvo-worktrees/${worktree.branch}` : folder;
}

/** @param {DaemonContext} ctx @param {string} vendor */
function vendorMissing(ctx, vendor) {
  return ctx.tree.catalog?.[vendor]?.command?.missing === true;
}

/** The agent block of an agent `pane.create`, checked as the daemon checks it. @param {DaemonContext} ctx @param {unknown} value */
function agentParam(ctx, value) {
  const a = /** @type {Json} */ (value);
  if (typeof a !== 'object' || a === null || Array.isArray(a)) throw new RequestError('bad_request', 'agent must be an object');
  if (typeof a.vendor !== 'string' || !VENDOR.test(a.vendor)) throw new RequestError('bad_request', 'agent.vendor is required');
  const { vendor } = a;
  if (vendorMissing(ctx, vendor)) throw new RequestError('not_found', `the ${vendor} CLI is not installed on this machine`);
  for (const key of ['model', 'permission_mode', 'profile_id', 'resume', 'speed_mode', 'effort']) {
    if (a[key] !== undefined && (typeof a[key] !== 'string' || a[key] === '')) {
      throw new RequestError('bad_request', `agent.${key} must be a non-empty text`);
    }
  }
  if (a.effort !== undefined && !(/** @type {Record<string, string[]>} */ (EFFORT_LEVELS)[vendor] ?? []).includes(a.effort)) {
    throw new RequestError('bad_request', `agent.effort ${JSON.stringify(a.effort)} is not a level of ${vendor}`);
  }
  if (a.speed_mode !== undefined && (a.speed_mode !== 'fast' || a.profile_id !== undefined)) {
    throw new RequestError('bad_request', 'agent.speed_mode may only be "fast", on the vendor\'s own login');
  }
  if (a.prompt_cache_1h !== undefined && (typeof a.prompt_cache_1h !== 'boolean' || a.profile_id === undefined)) {
    throw new RequestError('bad_request', 'agent.prompt_cache_1h goes only with a profile');
  }
  if (a.args !== undefined) {
    if (!Array.isArray(a.args) || a.args.length > MAX_ARGS || !a.args.every((w) => typeof w === 'string' && w !== '' && w.length <= 200)) {
      throw new RequestError('bad_request', `agent.args must be at most ${MAX_ARGS} words`);
    }
  }
  if (a.profile_id !== undefined) {
    const profiles = ctx.tree.settings?.provider_profiles;
    const known = Array.isArray(profiles) && profiles.some((p) => p?.id === a.profile_id && p?.vendor === vendor);
    if (!known) throw new RequestError('not_found', `no ${vendor} profile ${JSON.stringify(a.profile_id)}`);
  }
  return { ...a, worktree: worktreeParam(a.worktree) };
}

/** @type {Record<string, import('./control.js').Handler>} */
export const startHandlers = {
  'tab.create': (params, ctx) => {
    const workspaceId = idParam(params, 'workspace_id');
    const { name } = params;
    if (typeof name !== 'string' || [...name].length > MAX_TAB_NAME) {
      throw new RequestError('bad_request', `name must be a text of at most ${MAX_TAB_NAME} characters`);
    }
    const workspace = (ctx.tree.workspaces ?? []).find((/** @type {Json} */ w) => w?.id === workspaceId);
    // A system workspace goes with its last tab: a tab asked for it afterwards finds nothing.
    if (!workspace) throw new RequestError('not_found', `no workspace ${JSON.stringify(workspaceId)}`);
    const id = newId('t_');
    const tab = { id, name: cleanTabName(name), panes: [] };
    ctx.setTree({
      ...ctx.tree,
      workspaces: ctx.tree.workspaces.map((/** @type {Json} */ w) => (w.id === workspaceId ? { ...w, tabs: [...(w.tabs ?? []), tab] } : w)),
    });
    return { tab: { id } };
  },
  'pane.create': (params, ctx) => {
    const tabId = idParam(params, 'tab_id');
    const { workspace } = tabOf(ctx, tabId);
    const id = newId('p_');
    /** @type {Json} */
    let pane;
    /** @type {Json} */
    const result = { pane: { id } };
    let firstMessage = null;
    if (params.kind === 'agent') {
      const agent = agentParam(ctx, params.agent);
      if (params.first_message !== undefined) {
        const text = params.first_message;
        if (typeof text !== 'string' || text.trim() === '' || Buffer.byteLength(text, 'utf8') > MAX_FIRST_MESSAGE_BYTES) {
          throw new RequestError('bad_request', `first_message must be a text of at most ${MAX_FIRST_MESSAGE_BYTES} bytes`);
        }
        firstMessage = text;
        result.first_message = 'queued';
      }
      const profile = agent.profile_id === undefined ? undefined : ctx.tree.settings.provider_profiles.find((/** @type {Json} */ p) => p.id === agent.profile_id);
      pane = {
        id,
        kind: 'agent',
        title: agent.vendor,
        status: 'running',
        cwd: paneCwd(workspace, agent.worktree),
        settled: false,
        snoozed_until: 0,
        ...(agent.vendor === 'claude' ? { handoff: {} } : {}),
        agent: {
          vendor: agent.vendor,
          turn: 'idle',
          model: agent.model ?? 'default',
          ...(agent.permission_mode === undefined ? {} : { permission_mode: agent.permission_mode }),
          ...(agent.effort === undefined ? {} : { effort: agent.effort }),
          ...(agent.speed_mode === undefined ? {} : { speed_mode: agent.speed_mode }),
          ...(profile === undefined ? {} : { profile: { id: profile.id, name: profile.name, ...(agent.prompt_cache_1h === true ? { prompt_cache_1h: true } : {}) } }),
          session_id: agent.resume ?? `s-${randomBytes(6).toString('hex')}`,
        },
      };
      ctx.panes?.launch(id, { kind: 'agent', sessionId: pane.agent.session_id, resumed: agent.resume !== undefined, model: pane.agent.model, cwd: pane.cwd });
    } else if (params.kind === 'terminal') {
      const worktree = worktreeParam(params.worktree);
      const size = sizeParams(params);
      const { command } = params;
      if (command !== undefined && (!Array.isArray(command) || command.length === 0 || command.length > MAX_COMMAND_WORDS || !command.every((w) => typeof w === 'string' && w !== ''))) {
        throw new RequestError('bad_request', `command must be a list of 1 to ${MAX_COMMAND_WORDS} words`);
      }
      pane = {
        id,
        kind: 'terminal',
        title: command?.[0] ?? 'bash',
        status: 'running',
        cwd: paneCwd(workspace, worktree),
        command: command ?? ['bash'],
        settled: false,
        snoozed_until: 0,
        ...size,
      };
      ctx.panes?.launch(id, { kind: 'terminal', ...(command === undefined ? {} : { command }), ...size });
    } else {
      throw new RequestError('bad_request', 'kind must be "agent" or "terminal"');
    }
    pushEdit(ctx, withTab(ctx.tree, tabId, (tab) => ({ ...tab, panes: [...(tab.panes ?? []), pane] })), 'tab', tabId);
    if (firstMessage !== null) ctx.panes?.firstMessage(id, firstMessage);
    return result;
  },
  'pane.session_meta': (params, ctx) => {
    const id = idParam(params, 'pane_id');
    const { priority } = params;
    if (priority !== 'none' && !PRIORITIES.includes(priority)) {
      throw new RequestError('bad_request', `priority must be one of ${PRIORITIES.join(', ')} or "none"`);
    }
    /** @type {Record<string, any> | null} */
    let tree = null;
    for (const workspace of ctx.tree.workspaces ?? []) {
      for (const tab of workspace.tabs ?? []) {
        if (!(tab.panes ?? []).some((/** @type {Json} */ p) => p?.id === id)) continue;
        tree = withTab(ctx.tree, tab.id, (t) => ({
          ...t,
          panes: t.panes.map((/** @type {Json} */ p) => {
            if (p.id !== id) return p;
            const { priority: _old, priority_by: _by, ...rest } = p;
            return priority === 'none' ? rest : { ...rest, priority, priority_by: 'user' };
          }),
        }));
      }
    }
    pushEdit(ctx, tree, 'pane', id);
    return {};
  },
};

/**
 * The tree after a tab went: a system workspace left without tabs goes with it, as the daemon
 * drops it.
 * @param {Record<string, any>} tree
 */
export function withoutEmptySystem(tree) {
  const workspaces = (tree.workspaces ?? []).filter((/** @type {Json} */ w) => !(w.system === true && (w.tabs ?? []).length === 0));
  return workspaces.length === tree.workspaces.length ? tree : { ...tree, workspaces };
}

export const AUTO_TAB_NAME = 'New agent session';
const AUTO_NAME_CHARS = 40;
const DONE_BLOCK = /\n\nWhen you are done:\n[\s\S]*$/;

/**
 * The tree after a prompt reached an agent pane: a tab still under its automatic name is named
 * after its first message (without a trailing "When you are done:" block), unless the person
 * renamed it.
 * @param {Record<string, any>} tree @param {string} paneId @param {string} text @param {Set<string>} named
 * @returns {Record<string, any> | null} the new tree, or null when nothing changes
 */
export function namedFromMessage(tree, paneId, text, named) {
  for (const workspace of tree.workspaces ?? []) {
    for (const tab of workspace.tabs ?? []) {
      if (!(tab.panes ?? []).some((/** @type {Json} */ p) => p?.id === paneId)) continue;
      if (named.has(tab.id) || tab.name !== AUTO_TAB_NAME) return null;
      const line = text.replace(DONE_BLOCK, '').split('\n').find((l) => l.trim() !== '')?.trim() ?? '';
      if (line === '') return null;
      const points = [...cleanTabName(line)];
      const name = points.length > AUTO_NAME_CHARS ? `${points.slice(0, AUTO_NAME_CHARS).join('')}…` : points.join('');
      return withTab(tree, tab.id, (t) => ({ ...t, name }));
    }
  }
  return null;
}
