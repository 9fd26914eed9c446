// @ts-check
// What "plugins.list" {workspace_id} adds for one workspace, held per workspace: the session
// plugin with its three workspace switches, tools with the machine's policy, the workspace's
// policy, its own access values and "always" overrides, and the SSH, terminal and browser
// plugins' standing grants. "plugins.settings" changes that state (workspace access, cleared
// overrides, the session switches, revoked grants) and announces "plugins.changed". The script's
// `noWorkspacePolicy` plays a daemon too old to report workspace policies.

import { RequestError } from './requests.js';

export const SESSION_KEYS = ['workspace_messaging', 'workspace_spawning', 'workspace_watch_renewal'];

/** Which tools each workspace plugin offers, with the machine's policy. */
const TOOLS = {
  session: [['session_send', 'ask'], ['session_spawn', 'ask'], ['session_watch_renew', 'ask']],
  ssh: [['ssh_run', 'ask'], ['ssh_trust_host_key', 'ask'], ['ssh_sftp_get', 'off']],
  terminal: [['terminal_read', 'ask'], ['terminal_close', 'ask']],
  browser: [['browser_login', 'ask']],
};

/** The grant lists each plugin keeps, and the revoke key that removes one of them. */
const REVOKES = {
  revoke_login_grant: ['ssh', 'login_grants'],
  revoke_read_only_grant: ['ssh', 'read_only_grants'],
  revoke_host_grant: ['ssh', 'host_grants'],
  revoke_download_grant: ['ssh', 'download_grants'],
  revoke_terminal_grant: ['terminal', 'terminal_grants'],
  revoke_secret_grant: ['terminal', 'secret_grants'],
  revoke_browser_login_grant: ['browser', 'browser_login_grants'],
};

const TITLES = { session: 'Sessions', ssh: 'SSH', terminal: 'Terminal', browser: 'Browser' };

/**
 * @typedef {import('./control.js').DaemonContext} DaemonContext
 * @typedef {Record<string, any>} Json
 * @typedef {{ pluginAccess: Record<string, 'off'>, toolAccess: Record<string, 'on' | 'off'>, values: Record<string, boolean>, overrides: Set<string>, grants: Record<string, Json[]> }} WorkspaceTools
 */

/** The default tree's notes workspace starts with one standing grant of every kind. */
const SEEDED = 'w_notes';
const NO_GRANTS = Object.fromEntries(Object.values(REVOKES).map(([, list]) => [list, []]));

/** The standing grants a fresh workspace starts with. @param {string} w @param {number} at */
function seedGrants(w, at) {
  if (w !== SEEDED) return structuredClone(NO_GRANTS);
  const login = { workspace_id: w, host: 'prod-db', source: 'vault', target: 'deploy@10.0.0.7', created_at: at };
  return {
    login_grants: [{ id: `lg-${w}`, ...login }],
    read_only_grants: [{ id: `ro-${w}`, ...login }],
    host_grants: [{ id: `hg-${w}`, ...login, host: 'web', target: 'root@10.0.0.11', sudo: true }],
    download_grants: [{ id: `dg-${w}`, ...login, folder: '/var/log', replace: false }],
    terminal_grants: [{ id: `tg-${w}`, workspace_id: w, created_at: at }],
    secret_grants: [{ id: `sg-${w}`, workspace_id: w, source: 'keepass', entry: 'Mail account', secret: 'password', created_at: at }],
    browser_login_grants: [{ id: `bg-${w}`, workspace_id: w, source: 'keepass', entry: 'Bank', origin: 'https://bank.example', deliver: 'chrome', totp: true, created_at: at, submit_selector: '#go' }],
  };
}

/** The workspace's held state, made on first use. @param {DaemonContext} ctx @param {string} w @returns {WorkspaceTools} */
export function workspaceTools(ctx, w) {
  const all = (ctx.tools.workspaces ??= new Map());
  let held = all.get(w);
  if (held === undefined) {
    const overrides = new Set(w === SEEDED ? ['ssh/ssh_trust_host_key', 'ssh/ssh_run'] : []);
    held = { pluginAccess: {}, toolAccess: {}, values: {}, overrides, grants: seedGrants(w, Date.now() - 86_400_000) };
    all.set(w, held);
  }
  return held;
}

/** The policy in this workspace once its access is applied. @param {WorkspaceTools} s @param {string} plugin @param {string} tool @param {string} policy */
function workspacePolicy(s, plugin, tool, policy) {
  const own = s.toolAccess[`${plugin}/${tool}`];
  if (own === 'off') return 'off';
  if (own === 'on') return policy === 'off' ? 'ask' : policy;
  return s.pluginAccess[plugin] === 'off' ? 'off' : policy;
}

/** The workspace's plugin rows. @param {DaemonContext} ctx @param {string} w @param {string} name @param {(id: string, title: string) => Json} base */
export function workspacePlugins(ctx, w, name, base) {
  const s = workspaceTools(ctx, w);
  const reports = ctx.script.noWorkspacePolicy !== true;
  return Object.entries(TOOLS).map(([id, tools]) => {
    const row = base(id, TITLES[/** @type {keyof typeof TITLES} */ (id)]);
    /** @type {Json[]} */
    const held = row.tools ?? [];
    row.tools = tools.map(([tool, policy]) => {
      const before = held.find((t) => t.name === tool)?.overrides ?? [];
      const mine = s.overrides.has(`${id}/${tool}`) ? [{ workspace_id: w, workspace_name: name }] : [];
      /** @type {Json} */
      const out = { name: tool, description: `${tool} for the development daemon`, auto_allowed: false, secret: false, policy, overrides: [...before, ...mine] };
      if (reports) out.workspace_policy = workspacePolicy(s, id, tool, policy);
      const own = s.toolAccess[`${id}/${tool}`];
      if (own !== undefined) out.workspace_access = own;
      return out;
    });
    // Tools an approval card added to the machine's row stay listed.
    row.tools.push(...held.filter((t) => !row.tools.some((/** @type {Json} */ x) => x.name === t.name)));
    if (s.pluginAccess[id] === 'off') row.workspace_access = 'off';
    if (id === 'session') {
      row.always_on = true;
      row.workspace_settings = SESSION_KEYS.map((key) => ({ key, kind: 'bool', title: key }));
      row.workspace_values = { ...s.values };
    }
    // Beside the grants an approval card stored on the machine's own row.
    for (const [plugin, list] of Object.values(REVOKES)) if (plugin === id) row[list] = [...(row[list] ?? []), ...s.grants[list]];
    return row;
  });
}

/** @param {unknown} v */
const isRecord = (v) => typeof v === 'object' && v !== null && !Array.isArray(v);

/**
 * A "plugins.settings" change for one workspace; null when the request holds none of its keys
 * (it is then a machine-wide change). Needs the "machine" scope.
 * @param {Json} params @param {DaemonContext} ctx @param {{ scopes: string[] }} conn @param {string[]} pluginIds
 */
export function workspaceSettingsChange(params, ctx, conn, pluginIds) {
  const revoke = Object.keys(REVOKES).find((k) => params[k] !== undefined);
  const keys = ['workspace_access', 'clear_override', 'workspace_values'];
  if (revoke === undefined && !keys.some((k) => params[k] !== undefined)) return null;
  if (!conn.scopes.includes('machine')) throw new RequestError('forbidden', 'changing tool settings needs the machine scope');
  const plugin = params.plugin;
  if (typeof plugin !== 'string' || !pluginIds.includes(plugin)) throw new RequestError('not_found', `no plugin ${JSON.stringify(plugin)}`);
  const toolsOf = (/** @type {string} */ p) => (TOOLS[/** @type {keyof typeof TOOLS} */ (p)] ?? []).map(([t]) => t);
  if (revoke !== undefined) {
    const [owner, list] = REVOKES[/** @type {keyof typeof REVOKES} */ (revoke)];
    if (owner !== plugin) throw new RequestError('bad_request', `${revoke} belongs to the ${owner} plugin`);
    const id = params[revoke];
    if (typeof id !== 'string') throw new RequestError('bad_request', `${revoke} must be a grant id`);
    for (const s of ctx.tools.workspaces?.values() ?? []) {
      const at = s.grants[list].findIndex((g) => g.id === id);
      if (at !== -1) {
        s.grants[list] = s.grants[list].filter((_, i) => i !== at);
        return changed(ctx, plugin);
      }
    }
    throw new RequestError('not_found', `no grant ${JSON.stringify(id)}`);
  }
  if (params.clear_override !== undefined) {
    const { tool, workspace_id: w } = isRecord(params.clear_override) ? params.clear_override : {};
    if (typeof tool !== 'string' || typeof w !== 'string') throw new RequestError('bad_request', 'clear_override needs tool and workspace_id');
    const s = workspaceTools(ctx, w);
    if (!s.overrides.delete(`${plugin}/${tool}`)) throw new RequestError('not_found', `no always allow for ${JSON.stringify(tool)}`);
    return changed(ctx, plugin);
  }
  const w = params.workspace_id;
  if (typeof w !== 'string' || w === '') throw new RequestError('bad_request', 'workspace_id is required');
  const s = workspaceTools(ctx, w);
  if (params.workspace_values !== undefined) {
    if (plugin !== 'session' || !isRecord(params.workspace_values)) throw new RequestError('bad_request', 'workspace_values are the session plugin\u2019s switches');
    const entries = Object.entries(params.workspace_values);
    for (const [key, value] of entries) {
      if (!SESSION_KEYS.includes(key)) throw new RequestError('not_found', `no workspace setting ${JSON.stringify(key)}`);
      if (typeof value !== 'boolean') throw new RequestError('bad_request', `${key} must be true or false`);
    }
    for (const [key, value] of entries) s.values[key] = /** @type {boolean} */ (value);
    return changed(ctx, plugin);
  }
  const access = params.workspace_access;
  if (!isRecord(access)) throw new RequestError('bad_request', 'workspace_access must be an object');
  if (Object.hasOwn(access, 'plugin')) {
    const v = access.plugin;
    if (v !== 'off' && v !== 'inherit') throw new RequestError('bad_request', 'a plugin is "off" or "inherit"');
    if (v === 'off') s.pluginAccess[plugin] = 'off';
    else delete s.pluginAccess[plugin];
    return changed(ctx, plugin);
  }
  if (!isRecord(access.tools)) throw new RequestError('bad_request', 'workspace_access names the plugin or its tools');
  const tools = Object.entries(access.tools);
  for (const [tool, v] of tools) {
    if (!toolsOf(plugin).includes(tool)) throw new RequestError('not_found', `no tool ${JSON.stringify(tool)}`);
    if (v !== 'on' && v !== 'off' && v !== 'inherit') throw new RequestError('bad_request', 'a tool is "on", "off" or "inherit"');
  }
  for (const [tool, v] of tools) {
    if (v === 'inherit') delete s.toolAccess[`${plugin}/${tool}`];
    else s.toolAccess[`${plugin}/${tool}`] = /** @type {'on' | 'off'} */ (v);
  }
  return changed(ctx, plugin);
}

/** @param {DaemonContext} ctx @param {string} plugin */
function changed(ctx, plugin) {
  ctx.broadcast({ type: 'event', event: 'plugins.changed', plugin });
  return {};
}

export const WORKSPACE_PLUGIN_IDS = Object.keys(TOOLS);

/** The Claude switches: a machine-wide map and one per workspace, servers and plugins each. @param {DaemonContext} ctx */
function claudeTools(ctx) {
  return (ctx.tools.claude ??= { machine: { servers: {}, plugins: {} }, workspaces: new Map() });
}

/** @param {Json} params @param {DaemonContext} ctx */
function claudeLevel(params, ctx) {
  const held = claudeTools(ctx);
  const w = params.workspace_id;
  if (w === undefined) return { held, level: held.machine };
  if (typeof w !== 'string' || !(ctx.tree.workspaces ?? []).some((/** @type {Json} */ x) => x?.id === w)) throw new RequestError('not_found', `no workspace ${JSON.stringify(w)}`);
  let level = held.workspaces.get(w);
  if (level === undefined) held.workspaces.set(w, (level = { servers: {}, plugins: {} }));
  return { held, level };
}

/** @type {Record<string, import('./control.js').Handler>} */
export const claudeToolHandlers = {
  'claude_tools.list': (params, ctx, conn) => {
    if (!conn.scopes.includes('machine')) throw new RequestError('forbidden', 'reading Claude tool switches needs the machine scope');
    const { held, level } = claudeLevel(params, ctx);
    return params.workspace_id === undefined ? { machine: held.machine } : { machine: held.machine, workspace: level };
  },
  'claude_tools.set': (params, ctx, conn) => {
    if (!conn.scopes.includes('machine')) throw new RequestError('forbidden', 'changing Claude tool switches needs the machine scope');
    const { level } = claudeLevel(params, ctx);
    const changes = /** @type {[ 'servers' | 'plugins', [string, unknown][] ][]} */ (
      ['servers', 'plugins'].filter((k) => params[k] !== undefined).map((k) => {
        if (!isRecord(params[k])) throw new RequestError('bad_request', `${k} must be an object`);
        return [k, Object.entries(params[k])];
      })
    );
    if (changes.length === 0) throw new RequestError('bad_request', 'name servers or plugins');
    for (const [, entries] of changes)
      for (const [name, v] of entries) {
        if (v !== 'on' && v !== 'off' && v !== 'inherit') throw new RequestError('bad_request', `${name} must be "on", "off" or "inherit"`);
        if (name === 'tarvo') throw new RequestError('invalid_state', 'the tarvo server stays on');
      }
    for (const [kind, entries] of changes)
      for (const [name, v] of entries) {
        if (v === 'inherit') delete level[kind][name];
        else level[kind][name] = v;
      }
    return {};
  },
};
