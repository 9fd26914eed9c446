// @ts-check
// The Tools page's rows on the development daemon: the agents' KeePass groups while locked, the
// vault sync's scripted outcomes and its re-key, and the Quillet sign-in through the loopback page
// or a pasted callback address.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { SSH_PASSPHRASE } from '../src/sshVault.js';
import { daemonSuite } from './helpers.js';

const suite = daemonSuite();
const { ask, treeWhere } = suite;

/** @param {string} path @param {Record<string, unknown>} body */
const post = (path, body) => fetch(`http://127.0.0.1:${suite.daemon.port}/__devdaemon/${path}`, { method: 'POST', body: JSON.stringify(body) });
const sync = (/** @type {Record<string, unknown>} */ params) => ask('ssh.vault.sync', params);

describe('the Tools page rows', () => {
  it('lists the agents’ KeePass groups while locked, path only, and removes one', async () => {
    const listed = (await ask('keepass.agent_groups.list', {})).result;
    assert.equal(listed.locked, true);
    assert.deepEqual(listed.groups.map((/** @type {any} */ g) => [g.workspace_id, g.entries]), [['w_demo', undefined]]);
    assert.equal((await ask('keepass.agent_groups.remove', { workspace_id: 'w_demo' })).result.removed, true);
    assert.deepEqual((await ask('keepass.agent_groups.list', {})).result.groups, []);
  });

  it('fails status reads while scripted, ends a sync as scripted, and re-keys only after a mismatch', async () => {
    await ask('plugins.action', { plugin: 'ssh', action: 'unlock', inputs: { passphrase: SSH_PASSPHRASE } });
    await post('ssh', { sync_remote: 'git.example.net' });
    assert.equal((await sync({ action: 'reset' })).error.code, 'invalid_state');
    assert.equal((await sync({ action: 'sync', confirm_remote: 'other.example.net' })).error.code, 'bad_request');
    assert.equal((await sync({ action: 'sync', confirm_remote: 'git.example.net' })).result.report.outcome, 'ok');
    await post('ssh', { sync_status_error: 'The vault file cannot be read.' });
    assert.deepEqual((await sync({ action: 'status' })).error, { code: 'unavailable', message: 'The vault file cannot be read.' });
    await post('ssh', { sync_status_error: null, sync_outcome: { outcome: 'needs_review', reach_changed: [{ host: 'build', loosening: true, fields: [{ field: 'jump_host', loosening: true }] }] } });
    const review = (await sync({ action: 'sync' })).result.report;
    assert.deepEqual([review.outcome, review.pushed, review.reach_changed[0].host], ['needs_review', false, 'build']);
    const status = (await sync({ action: 'status' })).result;
    assert.deepEqual([status.state, status.first_sync_done, status.last.outcome], ['idle', true, 'needs_review']);
    assert.equal((await sync({ action: 'rekey_old', confirm_remote: 'git.example.net' })).error.code, 'invalid_state');
    await post('ssh', { sync_outcome: { outcome: 'passphrase_mismatch', detail: 'The remote opens with another passphrase.' }, sync_old_passphrase: true });
    assert.equal((await sync({ action: 'sync' })).result.report.outcome, 'passphrase_mismatch');
    const synced = suite.eventWhere((f) => f.event === 'ssh.vault.synced' && f.outcome === 'ok');
    const rekeyed = (await sync({ action: 'rekey_old', confirm_remote: 'git.example.net' })).result.report;
    assert.deepEqual([rekeyed.outcome, rekeyed.rekeyed], ['ok', true]);
    await synced;
    assert.equal((await sync({ action: 'status' })).result.old_passphrase_kept, undefined);
    assert.equal((await post('ssh', { sync_outcome: { outcome: 'made_up' } })).status, 400);
  });

  it('signs in to Quillet through the loopback page, and by a pasted callback address', async () => {
    suite.daemon.setTree({ ...suite.daemon.tree(), quillet: { status: 'signed_out' } });
    assert.equal((await ask('quillet.sign_out', {})).error.code, 'invalid_state');
    assert.equal((await ask('quillet.sign_in.finish', { redirect_url: 'http://127.0.0.1/quillet/callback' })).error.code, 'invalid_state');
    const address = new URL((await ask('quillet.sign_in', {})).result.authorize_url);
    assert.deepEqual([address.protocol, address.hostname, address.pathname], ['http:', '127.0.0.1', '/__devdaemon/quillet/authorize']);
    await treeWhere((t) => t.quillet?.status === 'pending');
    assert.equal((await fetch(`${address.origin}${address.pathname}?state=wrong`)).status, 400);
    assert.equal((await fetch(address)).status, 200);
    await treeWhere((t) => t.quillet?.status === 'signed_in');
    assert.deepEqual((await ask('quillet.sign_out', {})).result, {});
    await treeWhere((t) => t.quillet?.status === 'signed_out');

    const state = new URL((await ask('quillet.sign_in', {})).result.authorize_url).searchParams.get('state');
    const refused = [
      'https://127.0.0.1/quillet/callback?state=x&code=1',
      'http://evil.example/quillet/callback?state=x&code=1',
      `http://127.0.0.1:8123/quillet/callback?state=other&code=1`,
      `http://127.0.0.1:8123/quillet/callback?state=${state}`,
      ` http://127.0.0.1:8123/quillet/callback?state=${state}&code=1`,
    ];
    for (const redirect of refused) assert.equal((await ask('quillet.sign_in.finish', { redirect_url: redirect })).error.code, 'bad_request', redirect);
    assert.deepEqual((await ask('quillet.sign_in.finish', { redirect_url: `http://127.0.0.1:8123/quillet/callback?state=${state}&code=c1` })).result, {});
    await treeWhere((t) => t.quillet?.status === 'signed_in');
  });
});

describe('the task runner in a workspace', () => {
  it('checks and keeps each workspace’s own values, read back only for that workspace', async () => {
    const set = (/** @type {Record<string, unknown>} */ params) => ask('plugins.settings', { plugin: 'tasks', ...params });
    assert.equal((await set({ workspace_id: 'w_nope', workspace_values: { run_on_open: true } })).error.code, 'not_found');
    assert.equal((await set({ workspace_id: 'w_demo', workspace_values: { task_file: '/home/dev/tasks.json' } })).error.message, '"task_file" must be a .toml file');
    assert.equal((await set({ workspace_id: 'w_demo', workspace_values: { colour: 'red' } })).error.code, 'not_found');
    const changed = suite.eventWhere((f) => f.event === 'plugins.changed' && f.plugin === 'tasks');
    assert.deepEqual((await set({ workspace_id: 'w_demo', workspace_values: { task_file: '/home/dev/tasks.toml', run_on_open: true } })).result, {});
    await changed;
    const values = async (/** @type {string | undefined} */ w) =>
      (await ask('plugins.list', w === undefined ? {} : { workspace_id: w })).result.plugins.find((/** @type {any} */ p) => p.id === 'tasks').workspace_values;
    assert.deepEqual(await values('w_demo'), { task_file: '/home/dev/tasks.toml', run_on_open: true });
    assert.deepEqual(await values('w_notes'), { task_file: '', run_on_open: false });
    assert.deepEqual(await values(undefined), {});
  });
});
