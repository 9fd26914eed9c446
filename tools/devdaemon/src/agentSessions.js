// @ts-check
// `agent.sessions`: the saved conversations a vendor CLI keeps for a workspace's folder, as the
// daemon reads them from disk, from a small fixture per workspace and vendor. A conversation a
// pane of the tree holds names that pane; one resumed into a new pane is listed with it.

import { idParam, RequestError } from './requests.js';

const DAY = 24 * 60 * 60 * 1000;
const VENDOR = /^[a-z0-9][a-z0-9_-]*$/i;

/**
 * The fixture: by workspace id, then vendor, the saved conversations, their age in days and
 * whether the daemon had more than it answered.
 * @type {Record<string, Record<string, { truncated?: boolean, sessions: { session_id: string, days: number, title?: string, turns?: number, tokens?: number, cost_usd?: number, pane_id?: string, worktree_branch?: string }[] }>>}
 */
export const SAVED_CONVERSATIONS = {
  w_demo: {
    claude: {
      sessions: [
        { session_id: 's-dev-1', days: 0, title: 'List the files in this folder', turns: 2, tokens: 5200, pane_id: 'p_agent' },
        { session_id: 'c-login-page', days: 1, title: 'Add the login page', turns: 7, tokens: 48200, cost_usd: 0.92, worktree_branch: 'feat/x' },
        { session_id: 'c-release-notes', days: 9, title: 'Draft the release notes', turns: 1, tokens: 1800 },
      ],
    },
    codex: { sessions: [] },
  },
  w_notes: {
    codex: {
      sessions: [{ session_id: 'codex-s-1', days: 0, title: 'Review the notes', turns: 3, pane_id: 'p_review' }],
    },
    claude: {
      truncated: true,
      sessions: [{ session_id: 'c-notes-old', days: 40, turns: 4, tokens: 12000 }],
    },
  },
};

/** @type {Record<string, import('./control.js').Handler>} */
export const agentSessionHandlers = {
  'agent.sessions': (params, ctx) => {
    const workspaceId = idParam(params, 'workspace_id');
    const { vendor } = params;
    if (typeof vendor !== 'string' || !VENDOR.test(vendor)) throw new RequestError('bad_request', 'vendor is required');
    if (!(ctx.tree.workspaces ?? []).some((/** @type {any} */ w) => w?.id === workspaceId)) {
      throw new RequestError('not_found', `no workspace ${JSON.stringify(workspaceId)}`);
    }
    const saved = SAVED_CONVERSATIONS[workspaceId]?.[vendor] ?? { sessions: [] };
    const now = Date.now();
    // The pane holding each conversation now, as the tree says.
    /** @type {Map<string, string>} */
    const holders = new Map();
    for (const w of ctx.tree.workspaces ?? []) {
      if (w?.id !== workspaceId) continue;
      for (const t of w.tabs ?? []) {
        for (const p of t.panes ?? []) {
          const id = p?.agent?.session_id;
          if (typeof id === 'string' && p.agent.vendor === vendor) holders.set(id, p.id);
        }
      }
    }
    const sessions = saved.sessions.map(({ days, pane_id: _fixed, ...row }) => {
      const holder = holders.get(row.session_id);
      return { ...row, updated_at: now - days * DAY, ...(holder === undefined ? {} : { pane_id: holder }) };
    });
    return { sessions, ...(saved.truncated === true ? { truncated: true } : {}) };
  },
};
