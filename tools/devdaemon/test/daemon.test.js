// @ts-check
import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, it } from 'node:test';
import { startDevDaemon } from '../src/daemon.js';
import { connect as openControl, HELLO, TEST_SHELL } from './helpers.js';

/** @type {import('../src/daemon.js').DevDaemon} */
let daemon;

before(async () => {
  daemon = await startDevDaemon({ port: 0, shell: TEST_SHELL });
});
after(() => daemon.close());
beforeEach(() => daemon.setScript({}));

const connect = () => openControl(daemon.base);

describe('development daemon', () => {
  it('answers hello with the newest common protocol and serves the tree', async () => {
    const c = await connect();
    const hello = await c.ask(HELLO);
    assert.equal(hello.type, 'ok');
    assert.equal(hello.result.protocol, 2);
    assert.match(hello.result.connection_id, /^[0-9a-f]{12}$/);
    assert.match(hello.result.machine_id, /^m_[0-9a-f]{32}$/);
    const state = await c.ask({ id: 2, type: 'state.get' });
    assert.equal(state.id, 2);
    assert.ok(Array.isArray(state.result.state.workspaces));
    c.socket.close();
  });

  it('refuses requests before hello and unknown requests in the error form', async () => {
    const c = await connect();
    assert.deepEqual(await c.ask({ id: 1, type: 'ping' }), { id: 1, error: { code: 'bad_request', message: 'hello must come first' } });
    await c.ask({ ...HELLO, id: 2 });
    const unknown = await c.ask({ id: 3, type: 'nope.nothing' });
    assert.equal(unknown.error.code, 'bad_request');
    assert.match(unknown.error.message, /unknown request type/);
    c.socket.close();
  });

  it('refuses a hello without a common protocol as protocol_mismatch', async () => {
    const c = await connect();
    const reply = await c.ask({ ...HELLO, protocols: [7] });
    assert.equal(reply.error.code, 'protocol_mismatch');
    c.socket.close();
  });

  it('pushes state.changed to every greeted connection', async () => {
    const a = await connect();
    const b = await connect();
    await a.ask(HELLO);
    await b.ask(HELLO);
    daemon.setTree({ workspaces: [] });
    const [ea, eb] = await Promise.all([a.next(), b.next()]);
    for (const e of [ea, eb]) assert.deepEqual(e, { type: 'event', event: 'state.changed', state: { workspaces: [] } });
    a.socket.close();
    b.socket.close();
  });

  it('follows its script: refused hello, refused and delayed requests', async () => {
    daemon.setScript({ refuseHello: { code: 'unavailable', message: 'starting' } });
    const c = await connect();
    assert.deepEqual(await c.ask(HELLO), { id: 1, error: { code: 'unavailable', message: 'starting' } });
    daemon.setScript({ refuse: { 'fs.list': { code: 'busy', message: 'lane full' } }, delayMs: { ping: 50 } });
    await c.ask({ ...HELLO, id: 2 });
    assert.deepEqual(await c.ask({ id: 3, type: 'fs.list' }), { id: 3, error: { code: 'busy', message: 'lane full' } });
    const started = Date.now();
    assert.equal((await c.ask({ id: 4, type: 'ping' })).type, 'ok');
    assert.ok(Date.now() - started >= 40);
    // A refusal naming fields refuses only the requests that carry them.
    daemon.setScript({ refuse: { 'fs.list': { code: 'busy', message: 'lane full', when: { path: '/b' } } } });
    assert.equal((await c.ask({ id: 5, type: 'fs.list', path: '/b' })).error?.code, 'busy');
    // The other goes on to the handler, and this host has no folder /a.
    assert.equal((await c.ask({ id: 6, type: 'fs.list', path: '/a' })).error?.code, 'not_found');
    c.socket.close();
  });

  it('keeps reported incidents and refuses a batch over 20', async () => {
    const c = await connect();
    await c.ask(HELLO);
    const ok = await c.ask({ id: 2, type: 'client.incident.report', incidents: [{ id: 'inc_0000000001' }] });
    assert.deepEqual(ok.result, { accepted: 1 });
    const big = await c.ask({ id: 3, type: 'client.incident.report', incidents: Array(21).fill({}) });
    assert.equal(big.error.code, 'bad_request');
    assert.equal(daemon.incidents().length, 1);
    c.socket.close();
  });

  it('is scripted over HTTP as well', async () => {
    const c = await connect();
    await c.ask(HELLO);
    const posted = await fetch(`http://127.0.0.1:${daemon.port}/__devdaemon/state`, {
      method: 'POST',
      body: JSON.stringify({ workspaces: [{ id: 'w', name: 'w', cwd: '/', tabs: [] }] }),
    });
    assert.equal(posted.status, 200);
    const event = await c.next();
    assert.equal(event.state.workspaces[0].id, 'w');
    const closed = new Promise((resolve) => c.socket.once('close', resolve));
    await fetch(`http://127.0.0.1:${daemon.port}/__devdaemon/drop`, { method: 'POST' });
    await closed;
  });
});

describe('the change log', () => {
  const url = () => `http://127.0.0.1:${daemon.port}/tarvo/CHANGELOG.md`;
  /** @param {unknown} body */
  const publish = (body) =>
    fetch(`http://127.0.0.1:${daemon.port}/__devdaemon/changelog`, { method: 'POST', body: JSON.stringify(body) });

  it('is missing until set, then served with an ETag that a revalidation answers 304 until the text changes', async () => {
    assert.equal((await fetch(url())).status, 404);
    assert.equal((await publish({ text: 42 })).status, 400);
    assert.equal((await publish({ text: '## 1.2.0\n- Faster lists\n' })).status, 200);
    const first = await fetch(url());
    assert.equal(first.status, 200);
    assert.equal(await first.text(), '## 1.2.0\n- Faster lists\n');
    assert.match(String(first.headers.get('content-type')), /^text\/markdown/);
    const etag = String(first.headers.get('etag'));
    assert.match(etag, /^"[0-9a-f]{32}"$/);
    const same = await fetch(url(), { headers: { 'if-none-match': etag } });
    assert.deepEqual([same.status, await same.text(), same.headers.get('etag')], [304, '', etag]);
    await publish({ text: '## 1.3.0\n- Shortcuts\n' });
    const changed = await fetch(url(), { headers: { 'if-none-match': etag } });
    assert.equal(changed.status, 200);
    assert.notEqual(changed.headers.get('etag'), etag);
    assert.equal(await changed.text(), '## 1.3.0\n- Shortcuts\n');
    assert.equal((await fetch(url(), { method: 'POST' })).status, 405);
  });
});

describe('the release manifest', () => {
  const url = () => `http://127.0.0.1:${daemon.port}/tarvo/latest.json`;
  /** @param {unknown} body */
  const publish = (body) =>
    fetch(`http://127.0.0.1:${daemon.port}/__devdaemon/manifest`, { method: 'POST', body: JSON.stringify(body) });

  it('is missing until set, then served as JSON with its ETag, as an object or as raw text', async () => {
    assert.equal((await fetch(url())).status, 404);
    assert.equal((await publish({ manifest: [1] })).status, 400);
    const manifest = { version: '2.0.0', platforms: {}, daemon: { version: '1.1.0', platforms: {} } };
    assert.equal((await publish({ manifest })).status, 200);
    const first = await fetch(url());
    assert.deepEqual([first.status, await first.json()], [200, manifest]);
    assert.match(String(first.headers.get('content-type')), /^application\/json/);
    assert.equal(first.headers.get('access-control-allow-origin'), '*');
    const etag = String(first.headers.get('etag'));
    assert.equal((await fetch(url(), { headers: { 'if-none-match': etag } })).status, 304);
    await publish({ text: 'not json' });
    assert.equal(await (await fetch(url())).text(), 'not json');
  });
});
