// @ts-check
// What the CLI behind an agent pane says its context window holds ("pane.context", summary or
// full) and what a workspace's agents called over the last 30 days ("workspace.tool_usage"),
// from fixtures sized by the pane's own figures, so the numbers the client shows side by side
// agree. Codex reports no breakdown, a pane whose CLI is not running cannot be asked.

import { idParam, RequestError } from './requests.js';
import { findPaneInTree } from './tree.js';

const DETAILS = ['summary', 'full'];
const DAY_MS = 86_400_000;

/** The fixed parts of the window; the conversation takes the rest of what is used. */
const FIXED = [
  { name: 'System prompt', tokens: 3_100, kind: 'used' },
  { name: 'System tools', tokens: 11_800, kind: 'used' },
  { name: 'MCP tools', tokens: 4_200, kind: 'used' },
  { name: 'Memory files', tokens: 1_900, kind: 'used' },
];

/**
 * The answer for a pane using `used` of a `size` window.
 * @param {'summary' | 'full'} detail @param {number} used @param {number} size @param {string} model
 */
export function contextAnswer(detail, used, size, model) {
  // An exact count lands a little above the estimate, as the CLI's own counting does.
  const total = detail === 'full' ? used + 640 : used;
  const fixed = FIXED.reduce((n, c) => n + c.tokens, 0);
  const messages = Math.max(0, total - fixed);
  const buffer = Math.round(size * 0.225);
  return {
    available: true,
    detail,
    ...(model !== '' ? { model } : {}),
    total_tokens: total,
    max_tokens: size,
    percentage: Math.round((total / size) * 1000) / 10,
    auto_compact: { enabled: true, threshold: size - buffer },
    categories: [
      ...FIXED,
      { name: 'Messages', tokens: messages, kind: 'used' },
      { name: 'Deferred MCP tools', tokens: 5_200, kind: 'deferred' },
      { name: 'Autocompact buffer', tokens: buffer, kind: 'buffer' },
      { name: 'Free space', tokens: Math.max(0, size - total - buffer), kind: 'free' },
    ],
    memory_files: { items: [{ name: 'CLAUDE.md', detail: 'project', tokens: 1_400 }, { name: '~/.claude/CLAUDE.md', detail: 'user', tokens: 500 }] },
    mcp_servers: [
      { name: 'github', tools: 26, loaded: 26, tokens: 3_100 },
      { name: 'postgres', tools: 6, loaded: 6, tokens: 1_100 },
    ],
    mcp_tools: {
      items: [
        { name: 'mcp__github__search_issues', detail: 'github', tokens: 420, loaded: true },
        { name: 'mcp__github__create_issue', detail: 'github', tokens: 380, loaded: true },
        { name: 'mcp__postgres__query', detail: 'postgres', tokens: 610, loaded: true },
      ],
      more: { count: 29, tokens: 2_790 },
    },
    agents: { items: [{ name: 'reviewer', detail: 'project', tokens: 260 }] },
    skills: { items: [{ name: 'release-notes', detail: 'user', tokens: 140 }] },
    messages: { user: Math.round(messages * 0.2), assistant: Math.round(messages * 0.35), tool_calls: Math.round(messages * 0.1), tool_results: Math.round(messages * 0.35) },
    ...(detail === 'full' || used > 0 ? { api_usage: { input: 1_200, output: 2_400, cache_write: 3_100, cache_read: Math.max(0, total - 4_300) } } : {}),
  };
}

/** The workspace's record of MCP calls: one server much used, one never. @param {number} now */
export function toolUsageAnswer(now, recordingSince = now - 40 * DAY_MS) {
  return {
    window_days: 30,
    recording_since: recordingSince,
    sessions: 12,
    servers: [
      {
        name: 'github',
        sessions_used: 7,
        calls: 41,
        last_used_at: now - 2 * 3_600_000,
        tools: [{ name: 'search_issues', calls: 30 }, { name: 'create_issue', calls: 11 }],
      },
      { name: 'postgres', sessions_used: 0, calls: 0, last_used_at: 0, tools: [] },
      { name: 'tarvo', sessions_used: 4, calls: 9, last_used_at: now - 3_600_000, tools: [{ name: 'ssh_run', calls: 6 }, { name: 'session_send', calls: 3 }] },
    ],
    // What each server costs in the context window, measured an hour ago; every tool upfront.
    cost: {
      measured_at: now - 3_600_000,
      vendor: 'claude',
      detail: 'measured from a finished turn',
      servers: [
        { name: 'github', tools: 26, loaded: 26, tokens: 16_700 },
        { name: 'postgres', tools: 4, loaded: 4, tokens: 2_400 },
        { name: 'tarvo', tools: 30, loaded: 30, tokens: 9_800 },
      ],
    },
  };
}

/** @type {Record<string, import('./control.js').Handler>} */
export const contextHandlers = {
  'pane.context': (params, ctx) => {
    const id = idParam(params, 'pane_id');
    const { detail } = params;
    if (!DETAILS.includes(detail)) throw new RequestError('bad_request', 'detail must be "summary" or "full"');
    const pane = findPaneInTree(ctx.tree, id);
    if (pane === null || pane.kind !== 'agent') throw new RequestError('not_found', `no agent pane ${JSON.stringify(id)}`);
    const agent = pane.agent ?? {};
    /** @param {Record<string, unknown>} context */
    const later = (context) => {
      // A scripted pace per detail, so a slow summary can arrive after an exact count.
      const delay = ctx.panes?.contextDelay(id, detail) ?? 0;
      const answer = { context };
      return delay > 0 ? new Promise((resolve) => setTimeout(() => resolve(answer), delay)) : answer;
    };
    if (agent.vendor === 'codex') return later({ available: false, reason: 'unsupported_vendor' });
    if (agent.observed === true) return later({ available: false, reason: 'observed' });
    if (pane.status === 'exited') return later({ available: false, reason: 'not_running' });
    const usage = ctx.panes?.latestUsage(id) ?? {};
    const used = Number(usage.context_used ?? agent.context_used ?? 21_000);
    const size = Number(usage.context_size ?? agent.context_size ?? 200_000);
    return later(contextAnswer(detail, used, size, typeof agent.model === 'string' && agent.model !== 'default' ? agent.model : ''));
  },
  'workspace.tool_usage': (params, ctx) => {
    const id = idParam(params, 'workspace_id');
    if (!(ctx.tree.workspaces ?? []).some((/** @type {any} */ w) => w?.id === id)) {
      throw new RequestError('not_found', `no workspace ${JSON.stringify(id)}`);
    }
    const since = ctx.script.recording_since;
    return toolUsageAnswer(Date.now(), typeof since === 'number' ? since : undefined);
  },
};
