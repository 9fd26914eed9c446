// @ts-check
// What a person does to an MCP server through the daemon: copy it from one CLI's user
// configuration to the other's (a preview naming the values that look like credentials, then a
// copy guarded by both files' stamps), approve a folder's server exactly as it was shown, sign
// in through an authorize address on this daemon's own loopback page (visiting it signs in),
// sign out, and switch a server off or on for the machine. Every request is checked and a
// change to an entry that moved since it was shown is refused with "conflict". The script's
// `mcpTrusted: false` plays a folder not trusted yet, `mcpAuthorizeUrl` replaces the address.

import { randomBytes } from 'node:crypto';
import { need, workspaceOf } from './extensions.js';
import { listed, mcpConfig, touched } from './mcpConfig.js';
import { RequestError } from './requests.js';

const CLI = { claude: 'Claude', codex: 'Codex' };
const SECRET_NAME = /(token|secret|key|password|passwd|auth|credential|bearer)/i;
const SECRET_ARG = /^--?(api[-_]?key|token|secret|password|auth)=(.+)$/i;
const SECRET_VALUE = /^(sk-|ghp_|gho_|xox[abp]-|Bearer\s)/;

/** @param {unknown} v @param {string} what @returns {'claude' | 'codex'} */
function vendorParam(v, what) {
  if (v !== 'claude' && v !== 'codex') throw new RequestError('bad_request', `${what} must be "claude" or "codex"`);
  return v;
}

/** @param {unknown} v */
function nameParam(v) {
  if (typeof v !== 'string' || v === '' || v.length > 256) throw new RequestError('bad_request', 'name must be a non-empty text');
  return v;
}

/** @param {string} value */
const mask = (value) => `${[...value].slice(0, 4).join('')}••••`;

/** @param {unknown} v */
const isRev = (v) =>
  v !== null && typeof v === 'object' && Number.isSafeInteger(/** @type {any} */ (v).size) && Number.isSafeInteger(/** @type {any} */ (v).modified_at);

/**
 * What a copy from `from` to `to` would write: the entry without its credential values, the
 * credential fields found, the fields the destination has no place for.
 * @param {import('./mcpConfig.js').McpEntry} entry @param {'claude' | 'codex'} to
 */
function plan(entry, to) {
  if (entry.error !== undefined) throw new RequestError('bad_request', 'source MCP entry: the entry could not be read');
  if (to === 'codex' && entry.type === 'sse') throw new RequestError('bad_request', 'source MCP entry: Codex does not run servers over SSE');
  if (entry.type !== 'stdio' && entry.type !== 'http' && entry.type !== 'sse')
    throw new RequestError('bad_request', 'source MCP entry: the transport is not one the other CLI knows');
  /** @type {{ id: string, kind: 'header' | 'env' | 'arg', name: string, masked: string, reason: string, value: string, index?: number }[]} */
  const fields = [];
  for (const [name, value] of Object.entries(entry.headers ?? {}))
    if (SECRET_NAME.test(name) || SECRET_VALUE.test(value))
      fields.push({ id: `header:${name}`, kind: 'header', name, masked: mask(value), reason: 'The header looks like it carries a sign-in.', value });
  for (const [name, value] of Object.entries(entry.env ?? {}))
    if (SECRET_NAME.test(name) || SECRET_VALUE.test(value))
      fields.push({ id: `env:${name}`, kind: 'env', name, masked: mask(value), reason: 'The name looks like a secret.', value });
  (entry.args ?? []).forEach((arg, index) => {
    const m = SECRET_ARG.exec(arg);
    if (m !== null) fields.push({ id: `arg:${index}`, kind: 'arg', name: `--${m[1]}`, masked: mask(m[2]), reason: 'The argument looks like it carries a secret.', value: arg, index });
  });
  const secret = new Set(fields.map((f) => f.id));
  const headers = Object.fromEntries(Object.entries(entry.headers ?? {}).filter(([n]) => !secret.has(`header:${n}`)));
  const env = Object.fromEntries(Object.entries(entry.env ?? {}).filter(([n]) => !secret.has(`env:${n}`)));
  const args = (entry.args ?? []).filter((_, i) => !secret.has(`arg:${i}`));
  const headerKey = to === 'codex' ? 'http_headers' : 'headers';
  /** @type {Record<string, unknown>} */
  const server =
    entry.type === 'stdio'
      ? { ...(to === 'claude' ? { type: 'stdio' } : {}), command: entry.command ?? '', args, ...(Object.keys(env).length > 0 ? { env } : {}) }
      : { ...(to === 'claude' ? { type: entry.type } : {}), url: entry.url ?? '', ...(Object.keys(headers).length > 0 ? { [headerKey]: headers } : {}) };
  const dropped = entry.oauth !== undefined ? [{ field: 'oauth', why: `${CLI[to]} signs in to servers on its own` }] : [];
  return { server, fields, dropped };
}

/** @param {any} ctx @param {Record<string, any>} params */
function copyRequest(ctx, params) {
  const from = vendorParam(params.from, 'from');
  const to = vendorParam(params.to, 'to');
  if (from === to) throw new RequestError('bad_request', 'from and to must be different CLIs');
  if (params.scope !== 'user') throw new RequestError('bad_request', 'scope must be "user"');
  const name = nameParam(params.name);
  const config = mcpConfig(ctx);
  const entry = config[from].find((e) => e.name === name);
  if (entry === undefined) throw new RequestError('not_found', `no MCP server ${JSON.stringify(name)} in ${CLI[from]}`);
  return { from, to, name, config, entry, ...plan(entry, to) };
}

/** The entry a copy writes at the destination, with the included credential values. */
function written(/** @type {ReturnType<typeof copyRequest>} */ ask, /** @type {Set<string>} */ include) {
  /** @type {import('./mcpConfig.js').McpEntry} */
  const entry = { name: ask.name, type: ask.entry.type };
  const server = /** @type {any} */ (ask.server);
  if (ask.entry.type === 'stdio') {
    entry.command = server.command;
    entry.args = (ask.entry.args ?? []).filter((_, i) => !ask.fields.some((f) => f.index === i) || include.has(`arg:${i}`));
    const env = { ...(server.env ?? {}) };
    for (const f of ask.fields) if (f.kind === 'env' && include.has(f.id)) env[f.name] = f.value;
    if (Object.keys(env).length > 0) entry.env = env;
  } else {
    entry.url = server.url;
    const headers = { ...(server.headers ?? server.http_headers ?? {}) };
    for (const f of ask.fields) if (f.kind === 'header' && include.has(f.id)) headers[f.name] = f.value;
    if (Object.keys(headers).length > 0) entry.headers = headers;
  }
  return entry;
}

/** A workspace's folder server named `name`, or a refusal. @param {any} ctx @param {Record<string, any>} params */
function folderServer(ctx, params) {
  workspaceOf(ctx, params.workspace_id);
  const name = nameParam(params.name);
  const config = mcpConfig(ctx);
  if (config.folder.name !== name) throw new RequestError('not_found', `no MCP server ${JSON.stringify(name)} in the folder's .mcp.json`);
  return config;
}

/** The remote server or connector a sign-in names. @param {any} ctx @param {Record<string, any>} params */
function remote(ctx, params) {
  if (params.vendor !== 'claude') throw new RequestError('bad_request', 'vendor must be "claude"');
  const name = nameParam(params.name);
  if (params.workspace_id !== undefined) workspaceOf(ctx, params.workspace_id);
  if (name === 'Gmail') return name;
  const entry = mcpConfig(ctx).claude.find((e) => e.name === name);
  if (entry === undefined) throw new RequestError('not_found', `no MCP server ${JSON.stringify(name)}`);
  if (entry.type !== 'http' && entry.type !== 'sse') throw new RequestError('bad_request', `${name} runs on this machine and has no sign-in`);
  return name;
}

/** @param {Record<string, any>} params */
const signInKey = (params) => `${params.name}\u0000${params.workspace_id ?? ''}`;

/** Signs in the waiting sign-in with `token`; false when there is none. @param {any} ctx @param {string} token */
export function visitAuthorize(ctx, token) {
  const config = mcpConfig(ctx);
  for (const signIn of config.signIns.values()) {
    if (signIn.token !== token || signIn.state !== 'waiting') continue;
    signIn.state = 'signed_in';
    config.signedIn.add(signIn.name);
    return true;
  }
  return false;
}

/** The sign-ins still waiting, with their addresses, for tests that play the browser. @param {any} ctx */
export function waitingSignIns(ctx) {
  return [...mcpConfig(ctx).signIns.values()].filter((s) => s.state === 'waiting').map((s) => ({ name: s.name, authorize_url: authorizeUrl(ctx, s.token) }));
}

/** @param {any} ctx @param {string} token */
const authorizeUrl = (ctx, token) => `${ctx.httpBase ?? 'http://127.0.0.1'}/__devdaemon/mcp/authorize?session=${token}`;

/** @type {Record<string, import('./control.js').Handler>} */
export const mcpActionHandlers = {
  'extensions.mcp.preview': (params, ctx, conn) => {
    need(conn, 'machine', 'copying MCP servers');
    const ask = copyRequest(ctx, params);
    return {
      server: ask.server,
      fields: ask.fields.map(({ id, kind, name, masked, reason }) => ({ id, kind, name, masked, reason })),
      dropped: ask.dropped,
      collision: ask.config[ask.to].some((e) => e.name === ask.name),
      source_rev: { ...ask.config.revs[ask.from] },
      dest_rev: { ...ask.config.revs[ask.to] },
    };
  },
  'extensions.mcp.copy': (params, ctx, conn) => {
    need(conn, 'machine', 'copying MCP servers');
    const ask = copyRequest(ctx, params);
    if (!Array.isArray(params.include) || !params.include.every((/** @type {unknown} */ id) => typeof id === 'string'))
      throw new RequestError('bad_request', 'include must be a list of field ids');
    const include = new Set(/** @type {string[]} */ (params.include));
    for (const id of include) if (!ask.fields.some((f) => f.id === id)) throw new RequestError('bad_request', `no credential field ${JSON.stringify(id)}`);
    if (typeof params.replace !== 'boolean') throw new RequestError('bad_request', 'replace must be a boolean');
    if (!isRev(params.source_rev) || !isRev(params.dest_rev)) throw new RequestError('bad_request', 'source_rev and dest_rev must be {size, modified_at}');
    const same = (/** @type {any} */ a, /** @type {any} */ b) => a.size === b.size && a.modified_at === b.modified_at;
    if (!same(params.source_rev, ask.config.revs[ask.from]) || !same(params.dest_rev, ask.config.revs[ask.to]))
      throw new RequestError('conflict', 'a configuration file changed since the preview');
    const at = ask.config[ask.to].findIndex((e) => e.name === ask.name);
    if ((at >= 0) !== params.replace)
      throw new RequestError('conflict', at >= 0 ? `a server named ${ask.name} exists in ${CLI[ask.to]}` : `no server named ${ask.name} to replace`);
    const entry = written(ask, include);
    if (at >= 0) ask.config[ask.to][at] = entry;
    else ask.config[ask.to].push(entry);
    touched(ask.config, ask.to);
    return { written: true, dest_rev: { ...ask.config.revs[ask.to] } };
  },
  'extensions.mcp.approve': (params, ctx, conn) => {
    need(conn, 'machine', 'approving MCP servers');
    if (params.vendor !== 'claude') throw new RequestError('bad_request', 'vendor must be "claude"');
    const config = folderServer(ctx, params);
    const expect = params.expect;
    if (expect === null || typeof expect !== 'object' || Array.isArray(expect)) throw new RequestError('bad_request', 'expect must be the entry as shown');
    const shown = listed(config.folder);
    const keys = /** @type {const} */ (['transport', 'command', 'args', 'url', 'env_names']);
    if (keys.some((k) => JSON.stringify(expect[k]) !== JSON.stringify(/** @type {any} */ (shown)[k])))
      throw new RequestError('conflict', "The server's entry changed since it was shown. Nothing was approved.");
    config.approved.add(params.workspace_id);
    return { trusted: ctx.script?.mcpTrusted !== false };
  },
  'extensions.mcp.login': (params, ctx, conn) => {
    need(conn, 'machine', 'signing in to MCP servers');
    const name = remote(ctx, params);
    const config = mcpConfig(ctx);
    const token = randomBytes(12).toString('hex');
    config.signIns.set(signInKey(params), { token, name, workspace: params.workspace_id ?? '', state: 'waiting' });
    const scripted = ctx.script?.mcpAuthorizeUrl;
    return { authorize_url: typeof scripted === 'string' ? scripted : authorizeUrl(ctx, token) };
  },
  'extensions.mcp.login.state': (params, ctx, conn) => {
    need(conn, 'machine', 'signing in to MCP servers');
    remote(ctx, params);
    const signIn = mcpConfig(ctx).signIns.get(signInKey(params));
    if (signIn === undefined) throw new RequestError('not_found', `no sign-in to ${params.name} is under way`);
    return { state: signIn.state, ...(signIn.error !== undefined ? { error: signIn.error } : {}) };
  },
  'extensions.mcp.login.finish': (params, ctx, conn) => {
    need(conn, 'machine', 'signing in to MCP servers');
    remote(ctx, params);
    const signIn = mcpConfig(ctx).signIns.get(signInKey(params));
    if (signIn === undefined || signIn.state !== 'waiting') throw new RequestError('not_found', `no sign-in to ${params.name} is under way`);
    if (typeof params.redirect_url !== 'string') throw new RequestError('bad_request', 'redirect_url must be a text');
    /** @type {URL} */
    let url;
    try {
      url = new URL(params.redirect_url);
    } catch {
      throw new RequestError('bad_request', 'That is not the address the sign-in ended on.');
    }
    const loopback = url.hostname === 'localhost' || url.hostname === '127.0.0.1';
    if (!loopback || url.protocol !== 'http:' || url.searchParams.get('state') !== signIn.token || !url.searchParams.get('code'))
      throw new RequestError('bad_request', 'That is not the address the sign-in ended on.');
    visitAuthorize(ctx, signIn.token);
    return { state: 'signed_in' };
  },
  'extensions.mcp.login.cancel': (params, ctx, conn) => {
    need(conn, 'machine', 'signing in to MCP servers');
    remote(ctx, params);
    mcpConfig(ctx).signIns.delete(signInKey(params));
    return {};
  },
  'extensions.mcp.logout': (params, ctx, conn) => {
    need(conn, 'machine', 'signing out of MCP servers');
    const name = remote(ctx, params);
    const config = mcpConfig(ctx);
    if (!config.signedIn.has(name)) throw new RequestError('not_found', `The Claude CLI holds no sign-in for ${name}.`);
    config.signedIn.delete(name);
    return {};
  },
  'extensions.mcp.set_enabled': (params, ctx, conn) => {
    need(conn, 'machine', 'switching MCP servers');
    const vendor = vendorParam(params.vendor, 'vendor');
    const name = nameParam(params.name);
    if (typeof params.enabled !== 'boolean') throw new RequestError('bad_request', 'enabled must be a boolean');
    const config = mcpConfig(ctx);
    const known = config[vendor].some((e) => e.name === name) || (vendor === 'claude' && name === config.folder.name);
    if (!known) throw new RequestError('not_found', `no MCP server ${JSON.stringify(name)} in ${CLI[vendor]}`);
    if (params.enabled) config.off[vendor].delete(name);
    else config.off[vendor].add(name);
    return {};
  },
};
