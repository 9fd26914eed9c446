// @ts-check
// The MCP entries this daemon's CLIs are configured with, as the configuration files hold them
// (values included): Claude's user servers, Codex's servers and each workspace's ".mcp.json"
// server, with a size-and-time stamp per file that every write moves. The list answers
// ("extensions.list") and the status answers read these, so a copy, an approval, a sign-in or
// a switch shows in both. Secret values never leave through the list: only their names do.

/**
 * @typedef {{ name: string, type?: string, command?: string, args?: string[], url?: string,
 *   env?: Record<string, string>, headers?: Record<string, string>, oauth?: Record<string, string>,
 *   error?: string }} McpEntry
 * @typedef {{ size: number, modified_at: number }} FileRev
 * @typedef {{ token: string, name: string, workspace: string, state: 'waiting' | 'signed_in' | 'failed', error?: string }} SignIn
 * @typedef {{ claude: McpEntry[], codex: McpEntry[], revs: { claude: FileRev, codex: FileRev },
 *   folder: McpEntry, approved: Set<string>, off: { claude: Set<string>, codex: Set<string> },
 *   signedIn: Set<string>, signIns: Map<string, SignIn> }} McpConfig
 */

/** @returns {McpEntry[]} */
const claudeEntries = () => [
  {
    name: 'docs',
    type: 'http',
    url: 'https://docs.example/mcp',
    headers: { Authorization: 'Bearer sk-docs-4417c2a9e0b1', 'X-Api-Key': 'key-8812ffa0e1d3' },
    oauth: { client_id: 'tarvo-docs' },
  },
  { name: 'files', type: 'stdio', command: 'npx', args: ['-y', 'files-mcp', '~/projects'], env: { FILES_ROOT: '/home/dev/projects' } },
  { name: 'events', type: 'sse', url: 'https://events.example/sse' },
  { name: 'broken', error: 'command must be a text' },
  { name: 'tarvo', type: 'stdio', command: 'tarvod', args: ['mcp'] },
];

/** @type {WeakMap<object, McpConfig>} */
const configs = new WeakMap();

/** The configuration of this daemon's CLIs, made on first use. @param {any} ctx @returns {McpConfig} */
export function mcpConfig(ctx) {
  let config = configs.get(ctx);
  if (config === undefined) {
    const start = ctx.startedAt ?? Date.now();
    config = {
      claude: claudeEntries(),
      codex: [{ name: 'search', type: 'stdio', command: 'search-mcp' }],
      revs: { claude: { size: 0, modified_at: start }, codex: { size: 0, modified_at: start } },
      folder: { name: 'db', type: 'stdio', command: 'db-mcp', env: { DATABASE_URL: 'postgres://dev:dev-secret@localhost/app' } },
      approved: new Set(),
      off: { claude: new Set(['events']), codex: new Set() },
      signedIn: new Set(['Gmail']),
      signIns: new Map(),
    };
    config.revs.claude.size = JSON.stringify(config.claude).length;
    config.revs.codex.size = JSON.stringify(config.codex).length;
    configs.set(ctx, config);
  }
  return config;
}

/** Moves a file's stamp after a write (or an out-of-band change). @param {McpConfig} config @param {'claude' | 'codex'} vendor */
export function touched(config, vendor) {
  const was = config.revs[vendor].modified_at;
  config.revs[vendor] = { size: JSON.stringify(config[vendor]).length, modified_at: Math.max(Date.now(), was + 1) };
}

/** Claude's user entries; the other machine's fixture has no "events". @param {any} ctx */
export const claudeUserEntries = (ctx) =>
  mcpConfig(ctx).claude.filter((e) => !(ctx.script?.extensionsVariant === 'second' && e.name === 'events'));

/** A configured entry as "extensions.list" rows it: names of secrets, never their values. @param {McpEntry} entry */
export function listed(entry) {
  if (entry.error !== undefined) return { name: entry.name, transport: entry.type ?? 'stdio', error: entry.error };
  return {
    name: entry.name,
    transport: entry.type === 'stdio' || entry.type === 'http' || entry.type === 'sse' ? entry.type : 'unknown',
    ...(entry.command !== undefined ? { command: entry.command } : {}),
    ...(entry.args !== undefined ? { args: [...entry.args] } : {}),
    ...(entry.url !== undefined ? { url: entry.url } : {}),
    ...(entry.env !== undefined ? { env_names: Object.keys(entry.env) } : {}),
    ...(entry.headers !== undefined ? { header_names: Object.keys(entry.headers) } : {}),
  };
}

/**
 * The script's out-of-band changes: `mcpFileChange` {vendor} edits that CLI's file by hand
 * (its stamp moves), `mcpFolderEntry` replaces fields of the folder's server.
 * @param {any} ctx @param {any} script
 */
export function applyMcpScript(ctx, script) {
  const config = mcpConfig(ctx);
  const change = script?.mcpFileChange;
  if (change?.vendor === 'claude' || change?.vendor === 'codex') touched(config, change.vendor);
  const folder = script?.mcpFolderEntry;
  if (folder !== undefined && folder !== null && typeof folder === 'object') config.folder = { ...config.folder, ...folder, name: config.folder.name };
}
