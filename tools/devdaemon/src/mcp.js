// @ts-check
// What the CLIs themselves say about their MCP servers ("extensions.mcp.status") and what each
// server did since this daemon started ("mcp.stats"). The status covers every state a CLI
// reports: the user scope's servers (one waiting for sign-in, one failing, one switched off on
// the machine), a workspace's own server waiting for approval and a user server it switched off,
// a plugin's server, a web-app connector, a server only a running session knows and one still
// starting. The script's `mcpStatus` sets a row's state by name (a `null` entry leaves the row
// out), `mcpStatusError` adds the CLI's error line; the statistics come from the fixture's
// calls, stamped after this daemon's start, or from the script's `mcpCalls`.

import { need, workspaceOf } from './extensions.js';
import { claudeUserEntries, listed, mcpConfig } from './mcpConfig.js';
import { RequestError } from './requests.js';

/** @param {any} ctx @param {string | null} workspace @returns {Record<string, unknown>[]} */
function claudeRows(ctx, workspace) {
  const seen = ctx.startedAt + 1000;
  const config = mcpConfig(ctx);
  const withWorkspace = workspace !== null;
  const signedIn = (/** @type {string} */ name) => (config.signedIn.has(name) ? 'connected' : 'needs_auth');
  const fixture = [
    { name: 'docs', kind: 'server', state: signedIn('docs'), transport: 'http', url: 'https://docs.example/mcp', source: 'configuration' },
    withWorkspace
      ? { name: 'files', kind: 'server', state: 'disabled', off: 'workspace', transport: 'stdio', command: 'npx', source: 'configuration' }
      : { name: 'files', kind: 'server', state: 'connected', transport: 'stdio', command: 'npx', source: 'configuration' },
    { name: 'events', kind: 'server', state: 'connected', transport: 'sse', url: 'https://events.example/sse', source: 'configuration' },
    { name: 'broken', kind: 'server', state: 'failed', detail: 'spawn broken ENOENT', transport: 'stdio', source: 'configuration' },
    { name: 'tarvo', kind: 'server', state: 'connected', transport: 'stdio', command: 'tarvod', source: 'configuration' },
    ...(withWorkspace ? [folderRow(ctx, workspace)] : []),
    { name: 'plugin:review-kit:reviewer', kind: 'plugin', state: 'connected', transport: 'stdio', command: 'review-kit-mcp' },
    { name: 'Gmail', kind: 'connector', state: signedIn('Gmail'), transport: 'http', url: 'https://gmail.mcp.example/mcp' },
    { name: 'scratch-github', kind: 'server', state: 'connected', transport: 'http', url: 'https://api.githubcopilot.example/mcp', source: 'session', observed_at: seen },
    { name: 'indexer', kind: 'server', state: 'starting', transport: 'stdio', command: 'indexer-mcp' },
  ];
  const entries = claudeUserEntries(ctx);
  const configured = new Set(entries.map((e) => e.name));
  const rows = fixture.filter((r) => r.source !== 'configuration' || configured.has(r.name) || r.name === config.folder.name);
  return switchedOff([...rows, ...copiedRows(entries, rows)], config.off.claude);
}

/** The folder's server: waiting until approved in a trusted folder. @param {any} ctx @param {string} workspace */
function folderRow(ctx, workspace) {
  const config = mcpConfig(ctx);
  const shown = listed(config.folder);
  const running = config.approved.has(workspace) && ctx.script?.mcpTrusted !== false;
  return { name: shown.name, kind: 'server', state: running ? 'connected' : 'pending', transport: shown.transport, ...(shown.command !== undefined ? { command: shown.command } : {}), source: 'configuration' };
}

/** Rows for entries a copy wrote, which the fixture does not know. @param {import('./mcpConfig.js').McpEntry[]} entries @param {Record<string, unknown>[]} rows */
function copiedRows(entries, rows) {
  const known = new Set(rows.map((r) => r.name));
  return entries
    .filter((e) => !known.has(e.name))
    .map((e) => {
      const shown = listed(e);
      return { name: e.name, kind: 'server', state: 'connected', transport: shown.transport, ...(shown.url !== undefined ? { url: shown.url } : {}), ...(shown.command !== undefined ? { command: shown.command } : {}), source: 'configuration' };
    });
}

/** Rows of servers switched off on the machine read "disabled". @param {Record<string, unknown>[]} rows @param {Set<string>} off */
const switchedOff = (rows, off) =>
  rows.map((r) => (off.has(/** @type {string} */ (r.name)) ? { name: r.name, kind: r.kind, state: 'disabled', off: 'machine', ...(r.transport !== undefined ? { transport: r.transport } : {}), ...(r.source !== undefined ? { source: r.source } : {}) } : r));

/** @param {any} ctx @returns {Record<string, unknown>[]} */
function codexRows(ctx) {
  const config = mcpConfig(ctx);
  const rows = [{ name: 'search', kind: 'server', state: 'connected', transport: 'stdio', command: 'search-mcp', source: 'session', observed_at: ctx.startedAt + 1000 }];
  return switchedOff([...rows, ...copiedRows(config.codex, rows)], config.off.codex);
}

/** The script's states laid over the fixture's rows. @param {any} ctx @param {Record<string, unknown>[]} rows */
function scripted(ctx, rows) {
  const over = ctx.script?.mcpStatus;
  if (over === undefined || over === null || typeof over !== 'object') return rows;
  const names = new Set(rows.map((r) => r.name));
  const kept = rows.flatMap((row) => {
    const name = /** @type {string} */ (row.name);
    if (!Object.hasOwn(over, name)) return [row];
    return over[name] === null ? [] : [{ ...row, ...over[name] }];
  });
  const added = Object.keys(over)
    .filter((name) => !names.has(name) && over[name] !== null && typeof over[name] === 'object')
    .map((name) => ({ name, kind: 'server', ...over[name] }));
  return [...kept, ...added];
}

/**
 * The fixture's calls: files and docs were called, with one failure; every other server was not.
 * @param {any} ctx
 */
function fixtureCalls(ctx) {
  const t = ctx.startedAt;
  return [
    { server: 'files', pane_id: 'p_agent', tool: 'read_file', at: t + 2_000, ms: 38, ok: true },
    { server: 'files', pane_id: 'p_agent', tool: 'list_directory', at: t + 3_000, ms: 12, ok: true },
    { server: 'files', pane_id: 'p_agent', tool: 'read_file', at: t + 4_000, ms: 1_450, ok: false },
    { server: 'docs', pane_id: 'p_agent', tool: 'search_docs', at: t + 5_000, ms: 220, ok: true },
  ];
}

/** @param {number[]} sorted */
const median = (sorted) => (sorted.length === 0 ? 0 : sorted[Math.floor((sorted.length - 1) / 2)]);

/** Per-server figures from a list of calls, sorted by name, recent calls newest first. @param {any[]} calls */
export function statsOf(calls) {
  /** @type {Map<string, any[]>} */
  const by = new Map();
  for (const call of calls) by.set(call.server, [...(by.get(call.server) ?? []), call]);
  return [...by.keys()].sort().map((name) => {
    const list = /** @type {any[]} */ (by.get(name));
    const times = list.map((c) => c.ms).sort((a, b) => a - b);
    const recent = [...list].sort((a, b) => b.at - a.at).slice(0, 10);
    return {
      name,
      calls: list.length,
      errors: list.filter((c) => !c.ok).length,
      latency_p50_ms: median(times),
      latency_max_ms: times.length === 0 ? 0 : times[times.length - 1],
      last_call_at: recent[0]?.at ?? 0,
      recent: recent.map(({ pane_id, tool, at, ms, ok }) => ({ pane_id, tool, at, ms, ok })),
    };
  });
}

/** @type {Record<string, import('./control.js').Handler>} */
export const mcpHandlers = {
  'extensions.mcp.status': (params, ctx, conn) => {
    need(conn, 'machine', 'reading MCP status');
    const vendor = params.vendor ?? 'claude';
    if (vendor !== 'claude' && vendor !== 'codex') throw new RequestError('bad_request', 'vendor must be "claude" or "codex"');
    const workspace = params.workspace_id === undefined ? null : workspaceOf(ctx, params.workspace_id).id;
    const rows = vendor === 'claude' ? claudeRows(ctx, workspace) : codexRows(ctx);
    const error = ctx.script?.mcpStatusError;
    return {
      checked_at: Date.now(),
      servers: scripted(ctx, rows),
      ...(typeof error === 'string' && error !== '' ? { error } : {}),
    };
  },
  'mcp.stats': (_params, ctx, conn) => {
    need(conn, 'machine', 'reading MCP statistics');
    const calls = Array.isArray(ctx.script?.mcpCalls) ? ctx.script.mcpCalls : fixtureCalls(ctx);
    return { servers: statsOf(calls) };
  },
};
