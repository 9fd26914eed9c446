// @ts-check
import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, it } from 'node:test';
import { WebSocket } from 'ws';
import { startDevDaemon } from '../src/daemon.js';
import { greeted, HELLO, TEST_SHELL } from './helpers.js';

const ID = `m_${'e'.repeat(32)}`;
const FLEET = `f_${'1'.repeat(32)}`;
const KEY = `sha256:${'ab'.repeat(32)}`;
const OTHER_KEY = `sha256:${'cd'.repeat(32)}`;
const DEVICE = `d_${'ab'.repeat(16)}`;
const CA = `sha256:${'c'.repeat(64)}`;
const DAY = 86_400_000;

/** @type {import('../src/daemon.js').DevDaemon} */
let daemon;
let n = 10;

before(async () => {
  daemon = await startDevDaemon({ port: 0, shell: TEST_SHELL, machineId: ID });
});
after(() => daemon.close());
beforeEach(() => {
  daemon.setScript({});
  daemon.setFleet(null);
  daemon.setListener(null);
});

/** @param {string} path @param {unknown} body */
async function post(path, body) {
  const res = await fetch(`${daemon.base.replace(/^ws:/, "http:")}${path}`, { method: 'POST', body: JSON.stringify(body) });
  return { status: res.status, body: /** @type {any} */ (await res.json()) };
}

/** A greeted connection that a loopback front vouches for as the pairing `serial`. @param {string} serial */
async function asPaired(serial) {
  const cert = { subject: 'laptop', serial, paired_at: '2026-12-01T09:00:00Z', peer: '10.0.0.9' };
  const socket = new WebSocket(`${daemon.base}/ws/control`, { headers: { 'x-tarvo-client-cert': JSON.stringify(cert) } });
  /** @type {Map<number, (frame: any) => void>} */
  const replies = new Map();
  socket.on('message', (data) => {
    const frame = JSON.parse(data.toString());
    replies.get(frame.id)?.(frame);
  });
  const closed = new Promise((resolve) => socket.once('close', (code) => resolve(code)));
  await new Promise((resolve, reject) => {
    socket.once('open', resolve);
    socket.once('error', reject);
  });
  /** @param {string} type @param {Record<string, unknown>} [params] @returns {Promise<any>} */
  const ask = (type, params = {}) =>
    new Promise((resolve) => {
      const id = ++n;
      replies.set(id, resolve);
      socket.send(JSON.stringify({ id, type, ...params }));
    });
  const hello = await new Promise((resolve) => {
    replies.set(HELLO.id, resolve);
    socket.send(JSON.stringify(HELLO));
  });
  return { socket, ask, hello: /** @type {any} */ (hello).result, closed };
}

/** @param {Awaited<ReturnType<typeof greeted>>} c @param {string} type @param {Record<string, unknown>} [params] */
const ask = (c, type, params = {}) => c.ask({ id: ++n, type, ...params });

const preauth = (over = {}) => ({ key: KEY, name: 'laptop', scopes: ['view', 'agent'], expires_at: Date.now() + 7 * DAY - 60_000, ...over });

describe('preauthorizations', () => {
  it('are refused while this machine takes no remote connections', async () => {
    const c = await greeted(daemon.base);
    const { error } = await ask(c, 'devices.preauthorize', preauth());
    assert.equal(error.code, 'invalid_state');
    assert.deepEqual(error.data, { reason: 'no_remote' });
    c.socket.close();
  });

  const refusals = [
    ['a key that is not a fingerprint', { key: 'sha256:AB' }, 'bad_request'],
    ['more than seven days', { expires_at: Date.now() + 7 * DAY + 60_000 }, 'bad_request'],
    ['an expiry in the past', { expires_at: Date.now() - 1 }, 'bad_request'],
    ['an unknown scope', { scopes: ['view', 'root'] }, 'bad_request'],
    ['a name with a control character', { name: 'lap\u0007top' }, 'bad_request'],
  ];
  for (const [name, over, code] of refusals) {
    it(`refuses ${name}`, async () => {
      await post('/__devdaemon/listener', { endpoint: '10.0.0.5:9701', ca: CA });
      const c = await greeted(daemon.base);
      const { error } = await ask(c, 'devices.preauthorize', preauth(/** @type {any} */ (over)));
      assert.equal(error?.code, code);
      c.socket.close();
    });
  }

  it('are listed, spent by one enrolment, and revoked', async () => {
    await post('/__devdaemon/listener', { endpoint: '10.0.0.5:9701', ca: CA });
    const c = await greeted(daemon.base);
    assert.equal((await ask(c, 'devices.preauthorize', preauth())).type, 'ok');
    assert.equal((await ask(c, 'devices.preauthorize', preauth({ key: OTHER_KEY }))).type, 'ok');
    const listed = (await ask(c, 'devices.list')).result.preauthorizations;
    assert.deepEqual(listed.map((/** @type {any} */ p) => p.key), [KEY, OTHER_KEY]);

    assert.equal((await post('/__devdaemon/enrol', { key: `sha256:${'9'.repeat(64)}`, serial: 'a1' })).status, 403);
    const enrolled = await post('/__devdaemon/enrol', { key: KEY, serial: 'a1' });
    assert.equal(enrolled.status, 200);
    assert.equal((await post('/__devdaemon/enrol', { key: KEY, serial: 'a2' })).status, 403);

    const after = (await ask(c, 'devices.list')).result;
    assert.deepEqual(after.preauthorizations.map((/** @type {any} */ p) => p.key), [OTHER_KEY]);
    const device = after.devices.find((/** @type {any} */ d) => d.serial === 'a1');
    assert.equal(device.enroll_key, KEY);
    assert.deepEqual(device.scopes, ['view', 'agent']);
    assert.equal(typeof device.paired_at, 'string');

    const paired = await asPaired('a1');
    assert.deepEqual(paired.hello.scopes, ['view', 'agent']);
    assert.equal((await ask(c, 'devices.list')).result.devices.find((/** @type {any} */ d) => d.serial === 'a1').connected, true);
    // The enrolled device may not grant what it does not hold.
    const { error } = await paired.ask('devices.preauthorize', preauth({ key: OTHER_KEY }));
    assert.equal(error.code, 'forbidden');

    assert.deepEqual((await ask(c, 'devices.revoke_preauth', { key: OTHER_KEY })).result, { revoked: true });
    assert.deepEqual((await ask(c, 'devices.list')).result.preauthorizations, []);
    paired.socket.close();
    c.socket.close();
  });
});

describe('the listener', () => {
  it('stamps the member entry on joining and when it changes', async () => {
    daemon.setFleet({ id: FLEET, fields: {} });
    assert.equal(Object.hasOwn(daemon.fleet()?.fields ?? {}, `member.${ID}`), false);
    assert.equal((await post('/__devdaemon/listener', { endpoint: 'nope', ca: CA })).status, 400);
    await post('/__devdaemon/listener', { endpoint: '10.0.0.5:9701', ca: CA });
    const stamped = /** @type {any} */ (daemon.fleet()).fields[`member.${ID}`];
    assert.equal(stamped.machine_id, ID);
    assert.deepEqual({ ...stamped.value, name: 'x' }, { name: 'x', endpoint: '10.0.0.5:9701', ca: CA });
    assert.equal(daemon.tree().machine.fleet.digest !== undefined, true);
    await post('/__devdaemon/listener', { endpoint: '10.0.0.5:9701', ca: CA });
    assert.equal(/** @type {any} */ (daemon.fleet()).fields[`member.${ID}`].updated_at, stamped.updated_at);
    await post('/__devdaemon/listener', { endpoint: '10.0.0.6:9701', ca: CA });
    assert.equal(/** @type {any} */ (daemon.fleet()).fields[`member.${ID}`].value.endpoint, '10.0.0.6:9701');
    daemon.setFleet(null);
    daemon.setFleet({ id: FLEET, fields: {} });
    assert.equal(/** @type {any} */ (daemon.fleet()).fields[`member.${ID}`].value.endpoint, '10.0.0.6:9701');
  });
});

describe('device entries in the fleet record', () => {
  /** @param {Record<string, unknown>} value */
  const field = (value, at = Date.now()) => ({ [`device.${DEVICE}`]: { value, updated_at: at } });

  /** A device paired here with a code through the front, holding `view` only. */
  async function viewDevice(serial) {
    await post('/__devdaemon/listener', { endpoint: '10.0.0.5:9701', ca: CA });
    daemon.setFleet({ id: FLEET, fields: {} });
    assert.equal((await post('/__devdaemon/enrol', { key: KEY, serial, code: true, name: 'laptop' })).status, 200);
    const admin = await greeted(daemon.base);
    await ask(admin, 'devices.set_scopes', { serial, scopes: ['view'] });
    return { admin, device: await asPaired(serial) };
  }

  it('a device writes its own ask at view under its pairing key, and nothing more', async () => {
    const { admin, device } = await viewDevice('b1');
    assert.deepEqual(device.hello.scopes, ['view']);
    const askValue = { name: 'laptop', key: KEY, scopes: ['view'], asking: true };
    const cases = [
      ['an approval of itself', { ...askValue, asking: undefined }, 'forbidden'],
      ['an ask under another key', { ...askValue, key: OTHER_KEY }, 'forbidden'],
      ['its own ask', askValue, 'ok'],
    ];
    for (const [name, value, type] of cases) {
      const reply = await device.ask('fleet.set', { fleet: { id: FLEET, fields: field(/** @type {any} */ (value)) }, carry: true });
      assert.equal(reply.type ?? reply.error.code, type, String(name));
    }
    const other = `member.m_${'7'.repeat(32)}`;
    const machineAsk = await device.ask('fleet.set', {
      fleet: { id: FLEET, fields: { [other]: { value: { name: 'lab', asking: true }, updated_at: Date.now() } } },
      carry: true,
    });
    assert.equal(machineAsk.result.accepted[other], true);
    const listing = await device.ask('fleet.set', {
      fleet: { id: FLEET, fields: { [other]: { value: { name: 'lab', endpoint: '10.0.0.7:9701', ca: CA }, updated_at: Date.now() } } },
      carry: true,
    });
    assert.equal(listing.error.code, 'forbidden');
    device.socket.close();
    admin.socket.close();
  });

  it('an approved entry sets the pairing scopes; a revoked one revokes it and its preauthorizations', async () => {
    const { admin, device } = await viewDevice('b2');
    const approved = await ask(admin, 'fleet.set', {
      fleet: { id: FLEET, fields: field({ name: 'laptop', key: KEY, scopes: ['view', 'agent'], except: { [ID]: ['agent'] }, extra: { [ID]: ['terminal'] } }) },
      carry: true,
    });
    assert.equal(approved.result.accepted[`device.${DEVICE}`], true);
    const listed = (await ask(admin, 'devices.list')).result.devices.find((/** @type {any} */ d) => d.serial === 'b2');
    assert.deepEqual(listed.scopes, ['view', 'terminal']);

    await ask(admin, 'devices.preauthorize', preauth());
    await ask(admin, 'fleet.set', { fleet: { id: FLEET, fields: field({ name: 'laptop', key: KEY, revoked: true }) }, carry: true });
    assert.equal(await device.closed, 4003);
    const after = (await ask(admin, 'devices.list')).result;
    assert.equal(after.devices.find((/** @type {any} */ d) => d.serial === 'b2').revoked, true);
    assert.deepEqual(after.preauthorizations, []);
    admin.socket.close();
  });
});
