// @ts-check
// The plugins the command palette lists: the KeePass database of keepass.js (its unlock runs
// while locked and asks for the master password), an SSH plugin whose picker connects a
// terminal pane in the tab the run names, a tunnel whose run is refused, and a notes plugin
// with a secret asked twice, a text result with an audit warning and a clipboard value, and a
// browser plugin whose one command opens the client's Chrome bridge dialog (it has no run).
// "plugins.list", "plugins.options" and "plugins.run" answer them; a change of the vault's
// state is announced with "plugins.changed".

import { randomBytes } from 'node:crypto';
import { RequestError, idParam } from './requests.js';
import { withCallGrants } from './agentAsks.js';
import { SSH_PLUGIN, sshCommandLine, sshMove, sshOptions, sshPlugin, sshUnlock } from './sshVault.js';
import { pluginHandlers } from './plugins.js';
import { KEEPASS_PLUGIN, keepassCopyPassword, keepassOptions, keepassPlugin, keepassUnlock } from './keepass.js';
import { WORKSPACE_PLUGIN_IDS, workspacePlugins, workspaceSettingsChange } from './workspacePlugins.js';
import { TASKS_ID, machineSettingsChange, taskHostOptions, tasksAction, tasksPlugins, tasksWorkspaceChange, tasksWorkspaceValues } from './tasksPlugin.js';

export const VAULT_ID = KEEPASS_PLUGIN;
export const SSH_ID = SSH_PLUGIN;
export const NOTES_ID = 'notes';
export const NOTES_AUDIT_WARNING = 'The notes plugin could not record how this ended';
export const TUNNEL_REFUSAL = 'The tunnel host does not answer.';
export const TAILSCALE_ID = 'tailscale';
export const BROWSER_ID = 'browser';
export const CHROME_BRIDGE_DIALOG = 'browser.chromeBridge';
export const TAILSCALE_SUMMARY = 'devdaemon.tail1234.ts.net · 100.64.0.7';

const MAX_QUERY = 200;


const NOTES = plugin(NOTES_ID, 'Notes', 'ready', 'Ready.', [
  command('set-token', 'Set the API token', 'Stores a token, asked for twice', { result: 'text' }),
  command('stamp', 'Stamp a note', 'Writes a time stamp into the notes', { result: 'text' }),
  command('copy-date', 'Copy today’s date', 'Puts the date on the clipboard', { result: 'clipboard' }),
]);

/**
 * @param {string} id @param {string} title @param {string} state @param {string} summary
 * @param {Record<string, unknown>[]} commands
 */
function plugin(id, title, state, summary, commands) {
  return {
    id,
    title,
    description: `${title} for the development daemon`,
    summary,
    enabled: true,
    status: { state, detail: `/home/dev/.tarvo/plugins/${id} at 2026-01-01T00:00:00Z` },
    settings: [],
    workspace_settings: [],
    values: {},
    workspace_values: {},
    commands,
    tools: [],
    actions: [],
    recent: [],
    audit_path: `/home/dev/.tarvo/plugins/${id}/audit.log`,
  };
}

/** @param {string} id @param {string} title @param {string} description @param {Record<string, unknown>} rest */
function command(id, title, description, rest) {
  return { id, title, description, scope: 'machine', ...rest };
}

const BROWSER = plugin(BROWSER_ID, 'Browser', 'ready', 'Chrome bridge not connected', [
  command('chrome-bridge', 'Chrome bridge', 'Sets up the bridge that hands website logins to Chrome', {
    opens: CHROME_BRIDGE_DIALOG,
  }),
]);

/** The built-in tailnet plugin: ready with its summary, unless a script switched it off. @param {boolean} on */
function tailscale(on) {
  return { ...plugin(TAILSCALE_ID, 'Tailscale', 'ready', TAILSCALE_SUMMARY, []), enabled: on };
}

/** @param {import('./control.js').DaemonContext} ctx */
function listed(ctx) {
  const grants = ctx.tools.callGrants ?? [];
  // A script can leave one plugin out, as a second machine that lacks it.
  const lacks = ctx.script.lacksPlugin;
  return [keepassPlugin(ctx.keepass), sshPlugin(ctx.ssh), NOTES, BROWSER, tailscale(ctx.script.tailscaleOff !== true), ...tasksPlugins(ctx)]
    .filter((p) => p.id !== lacks)
    .map((p) => withCallGrants(p, grants));
}

/** @param {import('./control.js').DaemonContext} ctx @param {Record<string, any>} params */
function commandOf(ctx, params) {
  const pluginId = idParam(params, 'plugin');
  const commandId = idParam(params, 'command');
  const found = listed(ctx).find((p) => p.id === pluginId);
  if (!found) throw new RequestError('not_found', `no plugin ${JSON.stringify(pluginId)}`);
  const cmd = found.commands.find((c) => c.id === commandId);
  if (!cmd) throw new RequestError('not_found', `${found.title} has no command ${JSON.stringify(commandId)}`);
  return { plugin: found, command: cmd };
}

/** @param {Record<string, any>} params */
function inputsOf(params) {
  const inputs = params.inputs ?? {};
  if (typeof inputs !== 'object' || inputs === null || Array.isArray(inputs)) throw new RequestError('bad_request', 'inputs must be an object');
  for (const value of Object.values(inputs)) if (typeof value !== 'string') throw new RequestError('bad_request', 'every input must be a text');
  return /** @type {Record<string, string>} */ (inputs);
}

/** The picker's options that match the query. @param {import('./control.js').DaemonContext} ctx @param {string} picker @param {unknown} query */
function options(ctx, picker, query) {
  if (typeof query !== 'string' || [...query].length > MAX_QUERY) throw new RequestError('bad_request', `query must be a text of at most ${MAX_QUERY} characters`);
  const all = picker === 'hosts' ? sshOptions(ctx.ssh) : keepassOptions(ctx.keepass);
  const q = query.trim().toLowerCase();
  return all.filter((o) => q === '' || o.label.toLowerCase().includes(q));
}

/** @param {import('./control.js').DaemonContext} ctx @param {string} picker @param {unknown} optionId */
function pickedOption(ctx, picker, optionId) {
  if (typeof optionId !== 'string' || optionId === '') throw new RequestError('bad_request', 'option_id is required');
  const option = /** @type {{ id: string, label: string, disabled_reason?: string }[]} */ (picker === 'hosts' ? sshOptions(ctx.ssh) : keepassOptions(ctx.keepass)).find((o) => o.id === optionId);
  if (!option) throw new RequestError('not_found', `no option ${JSON.stringify(optionId)}`);
  if (option.disabled_reason !== undefined) throw new RequestError('invalid_state', option.disabled_reason);
  return option;
}

/**
 * A terminal pane in the tab the run names, which must exist on this daemon.
 * @param {import('./control.js').DaemonContext} ctx @param {Record<string, any>} params @param {string} title @param {string} [line]
 */
function openPane(ctx, params, title, line) {
  const tabId = idParam(params, 'tab_id');
  const paneId = `p_${randomBytes(4).toString('hex')}`;
  let found = false;
  const workspaces = (ctx.tree.workspaces ?? []).map((/** @type {any} */ w) => ({
    ...w,
    tabs: (w.tabs ?? []).map((/** @type {any} */ t) => {
      if (t.id !== tabId) return t;
      found = true;
      return { ...t, panes: [...(t.panes ?? []), { id: paneId, kind: 'terminal', title, status: 'running' }] };
    }),
  }));
  if (!found) throw new RequestError('not_found', `no tab ${JSON.stringify(tabId)}`);
  // The terminal prints the command line it stands for and stays open; the line is an argument,
  // never shell text.
  if (line !== undefined) ctx.panes?.launch(paneId, { command: ['sh', '-c', 'printf "%s\\n" "$1"; exec cat', 'ssh', line] });
  ctx.setTree({ ...ctx.tree, workspaces });
  return { kind: 'pane', pane_id: paneId, tab_id: tabId };
}

/** @param {import('./control.js').DaemonContext} ctx @param {Record<string, unknown>} answer */
function withAudit(ctx, answer) {
  return ctx.ssh.auditWarning === null ? answer : { ...answer, audit_warning: ctx.ssh.auditWarning };
}

/** @type {Record<string, import('./control.js').Handler>} */
export const toolPluginHandlers = {
  // The ssh plugin's unlock; every other plugin's action is the board's.
  'plugins.action': (params, ctx, conn) => {
    if (params.plugin === KEEPASS_PLUGIN) {
      if (params.action !== 'unlock') throw new RequestError('bad_request', `the keepass plugin has no action ${JSON.stringify(params.action)}`);
      return keepassUnlock(ctx, inputsOf(params));
    }
    if (params.plugin === TASKS_ID && listed(ctx).some((p) => p.id === TASKS_ID)) return tasksAction(params, inputsOf(params));
    if (params.plugin !== SSH_PLUGIN) return pluginHandlers['plugins.action'](params, ctx, conn);
    if (params.action !== 'unlock') throw new RequestError('bad_request', `the ssh plugin has no action ${JSON.stringify(params.action)}`);
    return sshUnlock(ctx, inputsOf(params));
  },
  'plugins.list': (params, ctx) => {
    const w = params.workspace_id;
    if (w !== undefined && typeof w !== 'string') throw new RequestError('bad_request', 'workspace_id must be a text');
    const rows = listed(ctx);
    if (w === undefined) return { plugins: rows };
    for (const r of rows) if (r.id === TASKS_ID) r.workspace_values = tasksWorkspaceValues(ctx, w);
    const workspace = (ctx.tree.workspaces ?? []).find((/** @type {any} */ x) => x?.id === w);
    if (workspace === undefined) throw new RequestError('not_found', `no workspace ${JSON.stringify(w)}`);
    // The workspace's plugins extend a row the machine already lists (SSH), or join the list.
    const extra = workspacePlugins(ctx, w, workspace.name, (id, title) => {
      const held = rows.find((r) => r.id === id);
      return held === undefined ? plugin(id, title, 'ready', 'Ready.', []) : { ...held };
    });
    return { plugins: [...rows.map((r) => extra.find((x) => x.id === r.id) ?? r), ...extra.filter((x) => !rows.some((r) => r.id === x.id))] };
  },
  'plugins.settings': (params, ctx, conn) => {
    if (params.plugin === TASKS_ID && params.workspace_values !== undefined && listed(ctx).some((p) => p.id === TASKS_ID)) return tasksWorkspaceChange(params, ctx, conn);
    const done = workspaceSettingsChange(params, ctx, conn, [...listed(ctx).map((p) => p.id), ...WORKSPACE_PLUGIN_IDS]);
    return done ?? machineSettingsChange(params, ctx, conn, listed(ctx));
  },
  'plugins.options': (params, ctx) => {
    // The task runner's pick setting has its own hidden picker.
    if (params.plugin === TASKS_ID && params.command === 'hosts-picker' && listed(ctx).some((p) => p.id === TASKS_ID)) {
      const query = params.query ?? '';
      if (typeof query !== 'string' || [...query].length > MAX_QUERY) throw new RequestError('bad_request', `query must be a text of at most ${MAX_QUERY} characters`);
      return { options: taskHostOptions(query) };
    }
    const { command: cmd } = commandOf(ctx, params);
    if (typeof cmd.picker !== 'string') throw new RequestError('bad_request', `${cmd.title} has no picker`);
    return { options: options(ctx, cmd.picker, params.query ?? '') };
  },
  'plugins.run': (params, ctx) => {
    const { plugin: p, command: cmd } = commandOf(ctx, params);
    const inputs = inputsOf(params);
    // A dialog command is the client's to open; the daemon has nothing to run for it.
    if (cmd.opens !== undefined) throw new RequestError('bad_request', `${cmd.title} opens a dialog of the client and has no run`);
    if (p.status.state !== 'ready' && cmd.while_locked !== true) throw new RequestError('invalid_state', p.summary);
    if (typeof cmd.picker === 'string' && cmd.result !== 'text') pickedOption(ctx, cmd.picker, params.option_id);
    switch (`${p.id}:${cmd.id}`) {
      case `${VAULT_ID}:unlock`:
        return keepassUnlock(ctx, inputs);
      case `${VAULT_ID}:copy-password`:
        return keepassCopyPassword(ctx.keepass, params.option_id);
      case `${SSH_ID}:connect`: {
        const host = pickedOption(ctx, 'hosts', params.option_id).label;
        if (inputs.direct !== undefined && inputs.direct !== 'true') throw new RequestError('bad_request', 'direct must be "true" when given');
        const line = sshCommandLine(ctx.ssh, host, inputs.direct === 'true', ctx.machineId, ctx.keepass);
        return { result: openPane(ctx, params, `ssh ${host}`, line) };
      }
      case `${SSH_ID}:share`:
      case `${SSH_ID}:unshare`:
      case `${SSH_ID}:import`: {
        if (typeof params.option_id !== 'string' || params.option_id === '') throw new RequestError('bad_request', 'option_id is required');
        const message = sshMove(ctx, cmd.id, params.option_id, inputs);
        return withAudit(ctx, { result: { kind: 'text', message } });
      }
      case `${SSH_ID}:tunnel`:
        idParam(params, 'tab_id');
        throw new RequestError('unavailable', TUNNEL_REFUSAL);
      case `${NOTES_ID}:set-token`: {
        if (!Object.hasOwn(inputs, 'token'))
          return {
            result: {
              kind: 'needs_input',
              field: { key: 'token', title: 'API token', secret: true, confirm: true, detail: 'The token from your account page.' },
            },
          };
        if (inputs.token === '') throw new RequestError('bad_request', 'the token is empty');
        ctx.tools.tokens.push(inputs.token);
        return { result: { kind: 'text', message: 'The token is stored.' } };
      }
      case `${TASKS_ID}:run`:
        return { result: { kind: 'text', message: 'The task ran.' } };
      case `${NOTES_ID}:stamp`:
        return { result: { kind: 'text', message: 'Stamped.' }, audit_warning: NOTES_AUDIT_WARNING };
      case `${NOTES_ID}:copy-date`:
        return { result: { kind: 'clipboard', value: '2026-12-16', label: 'Today’s date', clear_after_seconds: 20 } };
    }
    throw new RequestError('internal', `no run for ${p.id}:${cmd.id}`);
  },
};
