// @ts-check
// A workspace's tools on the development daemon: "plugins.list" {workspace_id} with the
// session plugin, workspace policies, overrides and grants; "plugins.settings" changing them
// under the machine scope; and the Claude switches kept per machine and workspace.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { connect, daemonSuite, HELLO } from './helpers.js';

const suite = daemonSuite();
const { ask, eventWhere } = suite;
/** @param {string} w */
const list = async (w) => /** @type {any[]} */ ((await ask('plugins.list', { workspace_id: w })).result.plugins);
/** @param {any[]} plugins @param {string} id */
const row = (plugins, id) => plugins.find((p) => p.id === id);
/** @param {any[]} plugins @param {string} id @param {string} tool */
const toolOf = (plugins, id, tool) => row(plugins, id).tools.find((/** @type {any} */ t) => t.name === tool);

describe("a workspace's tools", () => {
  it('lists the session plugin, policies, overrides and grants for the workspace only', async () => {
    const notes = await list('w_notes');
    assert.deepEqual(row(notes, 'session').workspace_settings.map((/** @type {any} */ f) => f.key), ['workspace_messaging', 'workspace_spawning', 'workspace_watch_renewal']);
    assert.deepEqual(toolOf(notes, 'ssh', 'ssh_trust_host_key').overrides, [{ workspace_id: 'w_notes', workspace_name: 'notes' }]);
    assert.equal(toolOf(notes, 'ssh', 'ssh_sftp_get').workspace_policy, 'off');
    for (const [id, key] of [['ssh', 'login_grants'], ['ssh', 'read_only_grants'], ['ssh', 'host_grants'], ['ssh', 'download_grants'], ['terminal', 'terminal_grants'], ['terminal', 'secret_grants'], ['browser', 'browser_login_grants']]) {
      assert.equal(row(notes, id)[key].length, 1, `${id} ${key}`);
    }
    const demo = await list('w_demo');
    assert.deepEqual(toolOf(demo, 'ssh', 'ssh_trust_host_key').overrides, []);
    assert.equal(row(demo, 'ssh').host_grants.length, 0);
    assert.equal((await ask('plugins.list', { workspace_id: 'w_gone' })).error.code, 'not_found');
    suite.daemon.setScript({ noWorkspacePolicy: true });
    assert.equal(toolOf(await list('w_notes'), 'ssh', 'ssh_run').workspace_policy, undefined);
    suite.daemon.setScript({});
  });

  it('switches a tool off and back to inherit, a plugin off, the session switches, and announces each', async () => {
    const set = (/** @type {Record<string, unknown>} */ params) => ask('plugins.settings', params);
    assert.deepEqual((await set({ plugin: 'ssh', workspace_id: 'w_notes', workspace_access: { tools: { ssh_run: 'off' } } })).result, {});
    await eventWhere((f) => f.event === 'plugins.changed' && f.plugin === 'ssh');
    let notes = await list('w_notes');
    assert.deepEqual([toolOf(notes, 'ssh', 'ssh_run').workspace_access, toolOf(notes, 'ssh', 'ssh_run').workspace_policy], ['off', 'off']);
    await set({ plugin: 'ssh', workspace_id: 'w_notes', workspace_access: { tools: { ssh_run: 'inherit' } } });
    notes = await list('w_notes');
    assert.deepEqual([toolOf(notes, 'ssh', 'ssh_run').workspace_access, toolOf(notes, 'ssh', 'ssh_run').workspace_policy], [undefined, 'ask']);
    await set({ plugin: 'session', workspace_id: 'w_notes', workspace_access: { plugin: 'off' } });
    notes = await list('w_notes');
    assert.deepEqual([row(notes, 'session').workspace_access, toolOf(notes, 'session', 'session_send').workspace_policy], ['off', 'off']);
    await set({ plugin: 'session', workspace_id: 'w_notes', workspace_values: { workspace_messaging: true } });
    assert.equal(row(await list('w_notes'), 'session').workspace_values.workspace_messaging, true);
    assert.equal((await set({ plugin: 'session', workspace_id: 'w_notes', workspace_values: { workspace_other: true } })).error.code, 'not_found');
    assert.equal((await set({ plugin: 'ssh', workspace_id: 'w_notes', workspace_access: { tools: { nope: 'off' } } })).error.code, 'not_found');
    assert.equal((await set({ plugin: 'gone', workspace_id: 'w_notes', workspace_access: { plugin: 'off' } })).error.code, 'not_found');
  });

  it('clears an override and revokes a grant once; a second time is not found', async () => {
    const clear = { plugin: 'ssh', clear_override: { tool: 'ssh_trust_host_key', workspace_id: 'w_notes' } };
    assert.deepEqual((await ask('plugins.settings', clear)).result, {});
    assert.deepEqual(toolOf(await list('w_notes'), 'ssh', 'ssh_trust_host_key').overrides, []);
    assert.equal((await ask('plugins.settings', clear)).error.code, 'not_found');
    const grant = row(await list('w_notes'), 'browser').browser_login_grants[0].id;
    assert.deepEqual((await ask('plugins.settings', { plugin: 'browser', revoke_browser_login_grant: grant })).result, {});
    assert.equal(row(await list('w_notes'), 'browser').browser_login_grants.length, 0);
    assert.equal((await ask('plugins.settings', { plugin: 'browser', revoke_browser_login_grant: grant })).error.code, 'not_found');
    assert.equal((await ask('plugins.settings', { plugin: 'ssh', revoke_secret_grant: 'x' })).error.code, 'bad_request');
  });

  it('keeps Claude switches per machine and workspace, and both requests need the machine scope', async () => {
    await ask('claude_tools.set', { servers: { docs: 'off' } });
    await ask('claude_tools.set', { workspace_id: 'w_notes', servers: { docs: 'on' }, plugins: { review: 'off' } });
    assert.deepEqual((await ask('claude_tools.list', { workspace_id: 'w_notes' })).result, {
      machine: { servers: { docs: 'off' }, plugins: {} },
      workspace: { servers: { docs: 'on' }, plugins: { review: 'off' } },
    });
    await ask('claude_tools.set', { workspace_id: 'w_notes', servers: { docs: 'inherit' } });
    assert.deepEqual((await ask('claude_tools.list', { workspace_id: 'w_notes' })).result.workspace.servers, {});
    assert.equal((await ask('claude_tools.set', { servers: { docs: 'maybe' } })).error.code, 'bad_request');
    suite.daemon.setScript({ helloResult: { scopes: ['view', 'workspace', 'agent'] } });
    const limited = await connect(suite.daemon.base);
    await limited.ask(HELLO);
    for (const [n, type] of [[2, 'claude_tools.list'], [3, 'claude_tools.set'], [4, 'plugins.settings']]) {
      const answer = await limited.ask({ id: n, type, plugin: 'ssh', workspace_id: 'w_notes', workspace_access: { plugin: 'off' }, servers: { docs: 'off' } });
      assert.equal(answer.error.code, 'forbidden', String(type));
    }
    limited.socket.close();
    suite.daemon.setScript({});
  });
});
