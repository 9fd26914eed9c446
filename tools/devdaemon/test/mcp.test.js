// @ts-check
// The MCP status per vendor and workspace with every state a CLI reports, the script's states
// and refusals, and the call statistics from the fixture's calls.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { statsOf } from '../src/mcp.js';
import { connect, daemonSuite, HELLO } from './helpers.js';

const suite = daemonSuite();
const { ask } = suite;

/** @param {any} result */
const states = (result) => Object.fromEntries(result.servers.map((/** @type {any} */ r) => [r.name, [r.kind, r.state, r.off ?? null]]));

describe('extensions.mcp.status', () => {
  it('answers every state for Claude, a workspace adding its approval and its own switch', async () => {
    const plain = (await ask('extensions.mcp.status', {})).result;
    assert.equal(typeof plain.checked_at, 'number');
    const rows = states(plain);
    assert.deepEqual(rows.docs, ['server', 'needs_auth', null]);
    assert.deepEqual(rows.files, ['server', 'connected', null]);
    assert.deepEqual(rows.events, ['server', 'disabled', 'machine']);
    assert.deepEqual(rows.broken, ['server', 'failed', null]);
    assert.deepEqual(rows.indexer, ['server', 'starting', null]);
    assert.deepEqual(rows['plugin:review-kit:reviewer'][0], 'plugin');
    assert.deepEqual(rows.Gmail[0], 'connector');
    assert.equal(plain.servers.find((/** @type {any} */ r) => r.name === 'broken').detail, 'spawn broken ENOENT');
    const session = plain.servers.find((/** @type {any} */ r) => r.source === 'session');
    assert.ok(session.observed_at > 0);
    assert.equal(rows.db, undefined);

    const folder = states((await ask('extensions.mcp.status', { vendor: 'claude', workspace_id: 'w_demo' })).result);
    assert.deepEqual(folder.db, ['server', 'pending', null]);
    assert.deepEqual(folder.files, ['server', 'disabled', 'workspace']);

    const codex = (await ask('extensions.mcp.status', { vendor: 'codex' })).result;
    assert.deepEqual(codex.servers.map((/** @type {any} */ r) => r.name), ['search']);
  });

  it('refuses a wrong vendor or workspace, and a device without the machine scope', async () => {
    for (const [params, code] of [
      [{ vendor: 'gemini' }, 'bad_request'],
      [{ workspace_id: 'w_nope' }, 'not_found'],
      [{ workspace_id: 3 }, 'bad_request'],
    ])
      assert.equal((await ask('extensions.mcp.status', /** @type {any} */ (params))).error?.code, code, JSON.stringify(params));
    suite.daemon.setScript({ helloResult: { scopes: ['view', 'workspace'] } });
    const limited = await connect(suite.daemon.base);
    await limited.ask(HELLO);
    for (const type of ['extensions.mcp.status', 'mcp.stats'])
      assert.equal((await limited.ask({ id: 2, type })).error?.code, 'forbidden', type);
    limited.socket.close();
    suite.daemon.setScript({});
  });

  it('lays the script’s states over the rows, drops a null one and adds the CLI’s error line', async () => {
    suite.daemon.setScript({ mcpStatus: { docs: { state: 'connected' }, broken: null, extra: { state: 'failed' } }, mcpStatusError: 'claude mcp list exited 1' });
    const result = (await ask('extensions.mcp.status', {})).result;
    suite.daemon.setScript({});
    const rows = states(result);
    assert.deepEqual([rows.docs[1], rows.broken, rows.extra], ['connected', undefined, ['server', 'failed', null]]);
    assert.equal(result.error, 'claude mcp list exited 1');
  });

  it('is refused as an unknown request when the script says so, and answers after a scripted delay', async () => {
    suite.daemon.setScript({ refuse: { 'extensions.mcp.status': { code: 'bad_request', message: 'unknown request type "extensions.mcp.status"' } } });
    assert.match((await ask('extensions.mcp.status', {})).error.message, /unknown request type/);
    suite.daemon.setScript({ delayMs: { 'extensions.mcp.status': 30 } });
    assert.ok(Array.isArray((await ask('extensions.mcp.status', {})).result.servers));
    suite.daemon.setScript({});
  });
});

describe('mcp.stats', () => {
  it('answers only the servers called, sorted, with their figures and newest call first', async () => {
    const { servers } = (await ask('mcp.stats', {})).result;
    assert.deepEqual(servers.map((/** @type {any} */ s) => s.name), ['docs', 'files']);
    const files = servers[1];
    assert.deepEqual([files.calls, files.errors, files.latency_p50_ms, files.latency_max_ms], [3, 1, 38, 1450]);
    assert.equal(files.last_call_at, files.recent[0].at);
    assert.deepEqual(files.recent.map((/** @type {any} */ c) => c.ok), [false, true, true]);
  });

  it('figures a server without calls as none, and a script’s calls in place of the fixture', async () => {
    assert.deepEqual(statsOf([]), []);
    suite.daemon.setScript({ mcpCalls: [{ server: 'db', pane_id: 'p1', tool: 'query', at: 5, ms: 9, ok: true }] });
    const { servers } = (await ask('mcp.stats', {})).result;
    suite.daemon.setScript({});
    assert.deepEqual(servers, [{ name: 'db', calls: 1, errors: 0, latency_p50_ms: 9, latency_max_ms: 9, last_call_at: 5, recent: [{ pane_id: 'p1', tool: 'query', at: 5, ms: 9, ok: true }] }]);
  });
});
