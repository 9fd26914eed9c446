// @ts-check
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { daemonSuite, greeted, HELLO } from './helpers.js';

const suite = daemonSuite();
/** @param {string} path @param {unknown} body */
const post = (path, body) =>
  fetch(`http://127.0.0.1:${suite.daemon.port}/__devdaemon/${path}`, { method: 'POST', body: JSON.stringify(body) });
const answers = async () => (await fetch(`http://127.0.0.1:${suite.daemon.port}/__devdaemon/relays`)).json();
const ORIGIN = { machine_id: `m_${'a'.repeat(32)}`, machine_name: 'desk' };

describe('relays raised to the client', () => {
  it('raises the event, takes the first answer and refuses a later one as a conflict', async () => {
    const raised = await post('relay', { tool: 'workspace_list', machine_id: `m_${'b'.repeat(32)}`, origin: ORIGIN });
    const { request_id: id } = await raised.json();
    const event = await suite.eventWhere((f) => f.event === 'plugin.relay.requested' && f.request_id === id);
    assert.deepEqual(
      { plugin: event.plugin, tool: event.tool, arguments: event.arguments, machine_id: event.machine_id, origin: event.origin },
      { plugin: 'workspace', tool: 'workspace_list', arguments: {}, machine_id: `m_${'b'.repeat(32)}`, origin: ORIGIN },
    );
    const first = await suite.ask('plugins.relay.respond', { request_id: id, content: '[]', is_error: false });
    assert.equal(first.type, 'ok');
    const late = await suite.ask('plugins.relay.respond', { request_id: id, content: 'x', is_error: true });
    assert.equal(late.error.code, 'conflict');
    const shown = (await answers()).find((/** @type {any} */ r) => r.request_id === id);
    assert.deepEqual(shown.answer, { content: '[]', is_error: false });
  });

  for (const [name, body] of /** @type {[string, unknown][]} */ ([
    ['no tool', { machine_id: 'm' }],
    ['no machine id', { tool: 'workspace_list' }],
    ['arguments that are no object', { tool: 'workspace_list', machine_id: 'm', arguments: [] }],
  ])) {
    it(`refuses a relay with ${name}`, async () => {
      assert.equal((await post('relay', body)).status, 400);
    });
  }

  it('refuses an answer without content, and one for a relay never raised', async () => {
    assert.equal((await suite.ask('plugins.relay.respond', { request_id: 'relay-x', content: 1, is_error: false })).error.code, 'bad_request');
    assert.equal((await suite.ask('plugins.relay.respond', { request_id: 'relay-x', content: '', is_error: false })).error.code, 'conflict');
  });
});

describe('relayed reads run here', () => {
  it('lists the workspaces and gets one from the tree', async () => {
    const tree = suite.daemon.tree();
    const first = tree.workspaces.find((/** @type {any} */ w) => w.system !== true);
    const listed = await suite.ask('plugins.relay.run', { plugin: 'workspace', tool: 'workspace_list', arguments: {}, origin: ORIGIN });
    assert.equal(listed.result.is_error, false);
    assert.ok(JSON.parse(listed.result.content).some((/** @type {any} */ w) => w.id === first.id && w.folder === first.cwd));
    const got = await suite.ask('plugins.relay.run', { plugin: 'workspace', tool: 'workspace_get', arguments: { workspace_id: first.id }, origin: ORIGIN });
    assert.equal(JSON.parse(got.result.content).name, first.name);
    const missing = await suite.ask('plugins.relay.run', { plugin: 'workspace', tool: 'workspace_get', arguments: { workspace_id: 'w_none' }, origin: ORIGIN });
    assert.equal(missing.result.is_error, true);
  });

  for (const [name, params, code] of /** @type {[string, Record<string, unknown>, string][]} */ ([
    ['an origin that is no object', { plugin: 'workspace', tool: 'workspace_list', origin: 'desk' }, 'bad_request'],
    ['another tool', { plugin: 'workspace', tool: 'workspace_delete', origin: ORIGIN }, 'bad_request'],
  ])) {
    it(`refuses ${name}`, async () => {
      assert.equal((await suite.ask('plugins.relay.run', params)).error.code, code);
    });
  }

  it('answers a scripted result, and a hello without a machine id when scripted', async () => {
    await post('script', { relayResult: { content: 'scripted', is_error: false }, noMachineId: true });
    const run = await suite.ask('plugins.relay.run', { plugin: 'workspace', tool: 'workspace_list', origin: ORIGIN });
    assert.equal(run.result.content, 'scripted');
    const other = await greeted(suite.daemon.base).catch(() => null);
    assert.ok(other);
    const hello = await other.ask({ ...HELLO, id: 5 });
    assert.equal(Object.hasOwn(hello.result, 'machine_id'), false);
    other.socket.close();
    await post('script', {});
  });
});
