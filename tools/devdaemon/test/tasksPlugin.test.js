// @ts-check
// The Tools page's plugins on the development daemon: machine-wide "plugins.settings" checking
// every value in the daemon's words, a secret kept as set or not, tool policies, the external
// plugin's digest, the pick setting's picker, the task runner's actions and a script leaving a
// plugin out.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { daemonSuite } from './helpers.js';

const suite = daemonSuite();
const { ask, eventWhere } = suite;
const plugins = async () => /** @type {any[]} */ ((await ask('plugins.list', {})).result.plugins);
const tasks = async () => (await plugins()).find((p) => p.id === 'tasks');
const set = (/** @type {Record<string, unknown>} */ params) => ask('plugins.settings', { plugin: 'tasks', ...params });

describe('the task runner plugin', () => {
  it('refuses values outside what the manifest says, in the daemon words, and stores nothing', async () => {
    for (const [values, words] of /** @type {[Record<string, unknown>, string][]} */ ([
      [{ max_jobs: 11 }, '"max_jobs" must be between 1 and 10'],
      [{ max_jobs: 'four' }, '"max_jobs" must be a number'],
      [{ interval: 30 }, '"interval" must be between 60 and 3600'],
      [{ config: '/home/dev/tasks.json' }, '"config" must be a .toml file'],
      [{ work_dir: 'relative/dir' }, '"work_dir" must be an absolute path'],
      [{ mode: 'reckless' }, '"mode" must be one of fast, careful'],
      [{ hosts: 'h_build' }, '"hosts" must be a list of option ids'],
      [{ verbose: 'yes' }, '"verbose" must be true or false'],
      [{ max_jobs: 5, nope: 1 }, 'Task runner has no setting "nope"'],
    ])) {
      const answer = await set({ values });
      assert.equal(answer.error?.message, words, JSON.stringify(values));
    }
    assert.equal((await tasks()).values.max_jobs, 4);
  });

  it('stores good values, keeps a secret as set or not, and announces the change', async () => {
    assert.deepEqual((await set({ values: { max_jobs: 7, interval: 2700, api_key: 'hunter2' } })).result, {});
    await eventWhere((f) => f.event === 'plugins.changed' && f.plugin === 'tasks');
    let row = await tasks();
    assert.deepEqual([row.values.max_jobs, row.values.interval, row.values.api_key], [7, 2700, true]);
    assert.ok(!JSON.stringify(row).includes('hunter2'));
    await set({ values: { api_key: '' } });
    row = await tasks();
    assert.equal(row.values.api_key, false);
  });

  it('sets tool policies, refusing Auto for a tool that reads a secret', async () => {
    assert.deepEqual((await set({ tool_policies: { run_task: 'auto' } })).result, {});
    assert.equal((await set({ tool_policies: { read_token: 'auto' } })).error?.message, 'read_token always asks');
    assert.equal((await set({ tool_policies: { list_tasks: 'auto' } })).error?.message, 'list_tasks always asks');
    const row = await tasks();
    assert.deepEqual(row.tools.map((/** @type {any} */ t) => t.policy), ['auto', 'off', 'ask']);
  });

  it('switches a plugin, and turns the external one on only with its digest', async () => {
    await set({ enabled: false });
    assert.equal((await tasks()).enabled, false);
    await set({ enabled: true });
    const external = (await plugins()).find((p) => p.id === 'formatter');
    assert.equal(external.status.state, 'changed');
    assert.equal((await ask('plugins.settings', { plugin: 'formatter', enabled: true })).error?.code, 'bad_request');
    await ask('plugins.settings', { plugin: 'formatter', enabled: true, digest: external.digest });
    const on = (await plugins()).find((p) => p.id === 'formatter');
    assert.deepEqual([on.enabled, on.status.state], [true, 'ready']);
  });

  it('offers the pick setting choices by query and answers each action kind', async () => {
    const options = async (query = '') => (await ask('plugins.options', { plugin: 'tasks', command: 'hosts-picker', query })).result.options;
    assert.deepEqual((await options()).map((/** @type {any} */ o) => o.id), ['h_build', 'h_cache', 'h_old']);
    assert.deepEqual((await options('CACHE')).map((/** @type {any} */ o) => o.id), ['h_cache']);
    const act = (/** @type {string} */ action, /** @type {Record<string, string>} */ inputs = {}) => ask('plugins.action', { plugin: 'tasks', action, inputs });
    assert.equal((await act('ping')).result.result.kind, 'text');
    assert.equal((await act('rotate')).result.result.field.confirm, true);
    assert.equal((await act('rotate', { token: 't0k' })).result.result.message, 'The token is rotated.');
    assert.equal((await act('odd')).result.result.kind, 'queue');
  });

  it('leaves a plugin out when the script says the machine lacks it', async () => {
    suite.daemon.setScript({ lacksPlugin: 'tasks' });
    assert.equal(await tasks(), undefined);
    assert.equal((await set({ values: { max_jobs: 2 } })).error?.code, 'not_found');
    suite.daemon.setScript({});
  });
});
