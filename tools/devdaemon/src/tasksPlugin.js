// @ts-check
// The plugins the Tools page shows in full on the development daemon: a task runner whose manifest
// has every kind of setting (a bounded number, seconds, a secret, a file and a folder path, a pick
// list with its picker, a switch and a choice), tools with each policy, actions of every outcome
// and recent audit lines; and three plugins in the states a page must word: missing, halted, and
// an external one turned off because its files changed, which turns on again only with its digest.
// Machine-wide "plugins.settings" checks every value as a daemon would, in the daemon's words.

import { RequestError } from './requests.js';

export const TASKS_ID = 'tasks';
export const EXTERNAL_ID = 'formatter';
export const EXTERNAL_DIGEST = 'sha256:6f1c0d3a9b';
export const TASK_HOSTS = [
  { id: 'h_build', label: 'build.lan', meta: 'x86_64' },
  { id: 'h_cache', label: 'cache.lan', meta: 'arm64' },
  { id: 'h_old', label: 'old.lan', disabled_reason: 'This host is retired.' },
];
const POLICIES = ['off', 'ask', 'auto'];

export const TASK_SETTINGS = [
  { key: 'max_jobs', kind: 'number', title: 'Parallel jobs', help: 'How many tasks run at once.', min: 1, max: 10 },
  { key: 'interval', kind: 'number', unit: 'seconds', title: 'Check every', min: 60, max: 3600 },
  { key: 'api_key', kind: 'secret', title: 'API key' },
  { key: 'config', kind: 'path', title: 'Config file', accept: ['.toml'] },
  { key: 'work_dir', kind: 'path', title: 'Work folder' },
  { key: 'hosts', kind: 'pick', title: 'Hosts', picker: 'hosts-picker' },
  { key: 'verbose', kind: 'bool', title: 'Verbose log' },
  {
    key: 'mode',
    kind: 'choice',
    title: 'Mode',
    choices: [
      { value: 'fast', label: 'Fast' },
      { value: 'careful', label: 'Careful' },
    ],
  },
];

/** What each workspace may set for itself: the task file its runs read and whether they run on open. */
export const TASK_WORKSPACE_SETTINGS = [
  { key: 'task_file', kind: 'path', title: 'Task file', help: 'The tasks of this workspace.', accept: ['.toml'] },
  { key: 'run_on_open', kind: 'bool', title: 'Run on open' },
];
const WORKSPACE_DEFAULTS = { task_file: '', run_on_open: false };

const TASK_TOOLS = [
  { name: 'run_task', description: 'Runs a named task', auto_allowed: true, secret: false },
  { name: 'list_tasks', description: 'Lists the tasks', auto_allowed: false, secret: false },
  { name: 'read_token', description: 'Reads the stored API token', auto_allowed: true, secret: true },
];

/**
 * @typedef {{ enabled: Record<string, boolean>, values: Record<string, unknown>,
 *   policies: Record<string, string>, trusted: boolean, workspaces?: Record<string, Record<string, unknown>> }} TasksState
 * @param {import('./control.js').DaemonContext} ctx @returns {TasksState}
 */
export function tasksState(ctx) {
  const tools = /** @type {Record<string, any>} */ (ctx.tools);
  tools.tasks ??= {
    enabled: {},
    values: { max_jobs: 4, interval: 300, api_key: false, config: '', work_dir: '/home/dev', hosts: ['h_build'], verbose: false, mode: 'fast' },
    policies: { run_task: 'ask', list_tasks: 'off', read_token: 'ask' },
    trusted: false,
  };
  return tools.tasks;
}

/** @param {string} id @param {string} title @param {Record<string, unknown>} rest */
function base(id, title, rest) {
  return {
    id,
    title,
    description: `${title} for the development daemon`,
    summary: 'Ready.',
    enabled: true,
    status: { state: 'ready' },
    settings: [],
    workspace_settings: [],
    values: {},
    workspace_values: {},
    commands: [],
    tools: [],
    actions: [],
    recent: [],
    audit_path: `/home/dev/.tarvo/plugins/${id}/audit.log`,
    ...rest,
  };
}

/** The plugins of this module as "plugins.list" lists them. @param {import('./control.js').DaemonContext} ctx */
export function tasksPlugins(ctx) {
  const s = tasksState(ctx);
  const at = Date.parse('2026-12-01T09:00:00Z');
  const tasks = base(TASKS_ID, 'Task runner', {
    description: 'Runs the project tasks on this machine',
    summary: `${s.values.max_jobs} jobs at a time`,
    settings: TASK_SETTINGS,
    values: { ...s.values },
    workspace_settings: TASK_WORKSPACE_SETTINGS,
    commands: [{ id: 'run', title: 'Run a task', description: 'Runs one task now', scope: 'machine', result: 'text' }],
    tools: TASK_TOOLS.map((t) => ({
      ...t,
      policy: s.policies[t.name] ?? 'ask',
      overrides: t.name === 'run_task' ? [{ workspace_id: 'w_notes', workspace_name: 'notes' }] : [],
    })),
    tools_supported: { claude: true, codex: false },
    actions: [
      { id: 'ping', title: 'Check the runner' },
      { id: 'rotate', title: 'Rotate the token' },
      { id: 'odd', title: 'Show the queue' },
      { id: 'hosts', title: 'SSH hosts', opens: 'ssh.hosts' },
    ],
    recent: [
      { ts: at, event: 'tool', summary: 'run_task build', initiator: 'agent', decision: 'allow_once', exit: 0 },
      { ts: at + 60_000, event: 'tool', summary: 'read_token', initiator: 'agent', decision: 'deny', reason: 'to call the API' },
      { ts: at + 120_000, event: 'action', summary: 'Check the runner', initiator: 'human' },
    ],
  });
  const missing = base('linter', 'Linter', {
    summary: 'not found',
    status: { state: 'missing', detail: 'Install the linter to use it.', looked_at: ['/usr/bin/lint', '/home/dev/.local/bin/lint'] },
  });
  const halted = base('watcher', 'File watcher', {
    summary: 'stopped after repeated crashes',
    status: { state: 'halted' },
    stderr_tail: ['watcher: inotify limit reached', 'watcher: giving up after 5 restarts'],
  });
  const external = base(EXTERNAL_ID, 'Formatter', {
    source: 'external',
    folder: '/home/dev/plugins/formatter',
    digest: EXTERNAL_DIGEST,
    enabled: s.trusted,
    summary: s.trusted ? 'Ready.' : 'changed on disk',
    status: s.trusted ? { state: 'ready' } : { state: 'changed' },
  });
  return [tasks, missing, halted, external].map((p) =>
    Object.hasOwn(s.enabled, p.id) && p.id !== EXTERNAL_ID ? { ...p, enabled: s.enabled[p.id] } : p,
  );
}

/** The task runner's values for one workspace, as a list read for that workspace holds them. @param {import('./control.js').DaemonContext} ctx @param {string} workspaceId */
export function tasksWorkspaceValues(ctx, workspaceId) {
  return { ...WORKSPACE_DEFAULTS, ...(tasksState(ctx).workspaces?.[workspaceId] ?? {}) };
}

/**
 * A "plugins.settings" {plugin: "tasks", workspace_id, workspace_values}: every value checked as a
 * machine-wide one is, the workspace must exist; needs the "machine" scope.
 * @param {Record<string, any>} params @param {import('./control.js').DaemonContext} ctx @param {{ scopes: string[] }} conn
 */
export function tasksWorkspaceChange(params, ctx, conn) {
  if (!conn.scopes.includes('machine')) throw new RequestError('forbidden', 'changing tool settings needs the machine scope');
  const w = params.workspace_id;
  if (typeof w !== 'string' || w === '') throw new RequestError('bad_request', 'workspace_id is required');
  if (!(ctx.tree.workspaces ?? []).some((/** @type {any} */ x) => x?.id === w)) throw new RequestError('not_found', `no workspace ${JSON.stringify(w)}`);
  const values = params.workspace_values;
  if (typeof values !== 'object' || values === null || Array.isArray(values)) throw new RequestError('bad_request', 'workspace_values must be an object');
  const next = Object.entries(values).map(([key, v]) => {
    const field = TASK_WORKSPACE_SETTINGS.find((f) => f.key === key);
    if (field === undefined) throw new RequestError('not_found', `Task runner has no workspace setting ${JSON.stringify(key)}`);
    return [key, checked(field, v)];
  });
  const s = tasksState(ctx);
  s.workspaces = { ...(s.workspaces ?? {}), [w]: { ...(s.workspaces?.[w] ?? {}), ...Object.fromEntries(next) } };
  ctx.broadcast({ type: 'event', event: 'plugins.changed', plugin: TASKS_ID });
  return {};
}

/** @param {string} key @param {{ min?: number, max?: number }} f */
function rangeWords(key, f) {
  const q = JSON.stringify(key);
  if (f.min !== undefined && f.max !== undefined) return `${q} must be between ${f.min} and ${f.max}`;
  if (f.min !== undefined) return `${q} must be at least ${f.min}`;
  if (f.max !== undefined) return `${q} must be at most ${f.max}`;
  return `${q} is out of range`;
}

/** A checked value to store, or a refusal in the daemon's words. @param {any} field @param {unknown} v */
function checked(field, v) {
  const q = JSON.stringify(field.key);
  switch (field.kind) {
    case 'number':
      if (typeof v !== 'number' || !Number.isFinite(v)) throw new RequestError('bad_request', `${q} must be a number`);
      if ((field.min !== undefined && v < field.min) || (field.max !== undefined && v > field.max)) throw new RequestError('bad_request', rangeWords(field.key, field));
      return v;
    case 'secret':
      if (typeof v !== 'string') throw new RequestError('bad_request', `${q} must be a text`);
      // Only whether it is set is kept; the value goes nowhere.
      return v !== '';
    case 'path':
      if (typeof v !== 'string') throw new RequestError('bad_request', `${q} must be a text`);
      if (v !== '' && !v.startsWith('/')) throw new RequestError('bad_request', `${q} must be an absolute path`);
      if (v !== '' && field.accept && !field.accept.some((/** @type {string} */ e) => v.endsWith(e))) throw new RequestError('bad_request', `${q} must be a ${field.accept.join(' or ')} file`);
      return v;
    case 'bool':
      if (typeof v !== 'boolean') throw new RequestError('bad_request', `${q} must be true or false`);
      return v;
    case 'choice':
      if (!field.choices.some((/** @type {any} */ c) => c.value === v)) throw new RequestError('bad_request', `${q} must be one of ${field.choices.map((/** @type {any} */ c) => c.value).join(', ')}`);
      return v;
    case 'pick':
      if (!Array.isArray(v) || !v.every((x) => typeof x === 'string')) throw new RequestError('bad_request', `${q} must be a list of option ids`);
      return [...v];
    default:
      if (typeof v !== 'string') throw new RequestError('bad_request', `${q} must be a text`);
      return v;
  }
}

/**
 * A machine-wide "plugins.settings" for one of the listed plugins: its switch, its values and
 * its tools' policies, each checked before anything is stored.
 * @param {Record<string, any>} params @param {import('./control.js').DaemonContext} ctx
 * @param {{ scopes: string[] }} conn @param {any[]} listed
 */
export function machineSettingsChange(params, ctx, conn, listed) {
  if (!conn.scopes.includes('machine')) throw new RequestError('forbidden', 'changing tool settings needs the machine scope');
  const plugin = listed.find((p) => p.id === params.plugin);
  if (plugin === undefined) throw new RequestError('not_found', `no plugin ${JSON.stringify(params.plugin)}`);
  const s = tasksState(ctx);
  const keys = ['enabled', 'values', 'tool_policies'].filter((k) => params[k] !== undefined);
  if (keys.length === 0) throw new RequestError('bad_request', 'no change named');
  /** @type {(() => void)[]} */
  const apply = [];
  if (params.enabled !== undefined) {
    if (typeof params.enabled !== 'boolean') throw new RequestError('bad_request', 'enabled must be true or false');
    if (plugin.always_on === true && params.enabled === false) throw new RequestError('bad_request', `${plugin.title} is always on`);
    if (plugin.id === EXTERNAL_ID) {
      if (params.enabled && params.digest !== EXTERNAL_DIGEST) throw new RequestError('bad_request', 'turning on an external plugin needs the digest of the version you trust');
      apply.push(() => (s.trusted = params.enabled));
    } else apply.push(() => (s.enabled[plugin.id] = params.enabled));
  }
  if (params.values !== undefined) {
    const values = params.values;
    if (typeof values !== 'object' || values === null || Array.isArray(values)) throw new RequestError('bad_request', 'values must be an object');
    for (const [key, v] of Object.entries(values)) {
      const field = plugin.settings.find((/** @type {any} */ f) => f.key === key);
      if (field === undefined) throw new RequestError('not_found', `${plugin.title} has no setting ${JSON.stringify(key)}`);
      const value = checked(field, v);
      apply.push(() => (s.values[key] = value));
    }
  }
  if (params.tool_policies !== undefined) {
    const policies = params.tool_policies;
    if (typeof policies !== 'object' || policies === null || Array.isArray(policies)) throw new RequestError('bad_request', 'tool_policies must be an object');
    for (const [name, policy] of Object.entries(policies)) {
      const tool = plugin.tools.find((/** @type {any} */ t) => t.name === name);
      if (tool === undefined) throw new RequestError('not_found', `${plugin.title} has no tool ${JSON.stringify(name)}`);
      if (!POLICIES.includes(/** @type {string} */ (policy))) throw new RequestError('bad_request', 'a policy is "off", "ask" or "auto"');
      if (policy === 'auto' && (!tool.auto_allowed || tool.secret)) throw new RequestError('bad_request', `${name} always asks`);
      apply.push(() => (s.policies[name] = /** @type {string} */ (policy)));
    }
  }
  for (const step of apply) step();
  ctx.broadcast({ type: 'event', event: 'plugins.changed', plugin: plugin.id });
  return {};
}

/** The task runner's actions. @param {Record<string, any>} params @param {Record<string, string>} inputs */
export function tasksAction(params, inputs) {
  switch (params.action) {
    case 'ping':
      return { result: { kind: 'text', message: 'The runner answered in 12 ms.' } };
    case 'rotate':
      if (!Object.hasOwn(inputs, 'token'))
        return { result: { kind: 'needs_input', field: { key: 'token', title: 'New token', secret: true, confirm: true, detail: 'The token the runner signs in with.' } } };
      if (inputs.token === '') throw new RequestError('bad_request', 'the token is empty');
      return { result: { kind: 'text', message: 'The token is rotated.' } };
    case 'odd':
      return { result: { kind: 'queue', items: [] } };
    case 'hosts':
      throw new RequestError('bad_request', 'SSH hosts opens a dialog of the client and has no action');
  }
  throw new RequestError('not_found', `the task runner has no action ${JSON.stringify(params.action)}`);
}

/** The hosts the pick setting offers, filtered by the query. @param {string} query */
export function taskHostOptions(query) {
  const q = query.trim().toLowerCase();
  return TASK_HOSTS.filter((h) => q === '' || h.label.toLowerCase().includes(q));
}
