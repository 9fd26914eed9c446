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

describe('carried changes and claimed cards', () => {
  it('previews a create, runs it only with that command line, and makes the workspace', async () => {
    const args = { name: 'far', folder: '/srv/far' };
    const call = { plugin: 'workspace', tool: 'workspace_create', arguments: args, origin: ORIGIN };
    const preview = (await suite.ask('plugins.relay.preview', call)).result;
    assert.match(preview.command_line, /workspace create --name "far" --folder "\/srv\/far"/);
    assert.deepEqual(preview.fields.map((/** @type {any} */ f) => f.label), ['Name', 'Folder']);
    const wrong = await suite.ask('plugins.relay.run', { ...call, command_line: 'rm -rf /' });
    assert.equal(wrong.error.code, 'bad_request');
    assert.equal(suite.daemon.tree().workspaces.some((/** @type {any} */ w) => w.name === 'far'), false);
    const ran = await suite.ask('plugins.relay.run', { ...call, command_line: preview.command_line });
    const made = JSON.parse(ran.result.content).workspace_id;
    assert.equal(suite.daemon.tree().workspaces.find((/** @type {any} */ w) => w.id === made)?.cwd, '/srv/far');
  });

  it('claims a card for another machine, takes the report only from the claiming connection, and resumes the turn', async () => {
    const { dial } = await import('./helpers.js');
    const conn = await dial(suite.daemon.base, 'p_agent');
    await conn.next();
    const target = { machine_id: `m_${'b'.repeat(32)}`, name: 'far' };
    const { request_ids: ids } = suite.daemon.askAgent({
      pane_id: 'p_agent',
      asks: [{ kind: 'plugin_call', plugin: 'workspace', tool: 'workspace_create', decisions: ['allow_once', 'deny'], target_machine: target, arguments: { name: 'x', folder: '/x' } }],
    });
    conn.socket.send(JSON.stringify({ type: 'send', text: 'make it there' }));
    /** @param {string} type */
    const eventOf = async (type) => {
      for (;;) {
        const frame = await conn.next();
        assert.ok(frame, 'the socket closed early');
        if (frame.type === 'event' && frame.event.type === type) return frame.event;
      }
    };
    await eventOf('plugin.call.requested');
    const claim = await suite.ask('plugins.call.respond', { pane_id: 'p_agent', request_id: ids[0], decision: 'allow_once' });
    assert.equal(claim.type, 'ok');
    const other = await greeted(suite.daemon.base);
    const stranger = await other.ask({ id: 7, type: 'plugins.relay.respond', request_id: ids[0], content: 'x', is_error: false });
    assert.equal(stranger.error.code, 'conflict');
    other.socket.close();
    const report = await suite.ask('plugins.relay.respond', { request_id: ids[0], content: 'made w_1', is_error: false });
    assert.equal(report.type, 'ok');
    assert.equal((await eventOf('message.assistant')).blocks[0].text, 'workspace_create ran: made w_1');
    conn.socket.close();
  });

  it('drops every control connection once a clone started, when scripted, and the clone goes on', async () => {
    await post('script', { dropDuringClone: true, clonePaceMs: 10 });
    const other = await greeted(suite.daemon.base);
    const closed = new Promise((resolve) => other.socket.once('close', resolve));
    const reply = await other.ask({ id: 9, type: 'workspace.create', name: 'cloned', cwd: '/srv/cloned', clone: { url: 'https://example.com/acme/cloned.git' } });
    assert.match(reply.result.clone_id, /^clone_/);
    await closed;
    await post('script', {});
  });
});
