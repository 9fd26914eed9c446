// @ts-check
import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, it } from 'node:test';
import { startDevDaemon } from '../src/daemon.js';
import { greeted, TEST_SHELL } from './helpers.js';

const A_ID = `m_${'a'.repeat(32)}`;
const B_ID = `m_${'b'.repeat(32)}`;
const FLEET = `f_${'1'.repeat(32)}`;
const CA_A = `sha256:${'c'.repeat(64)}`;
const CA_B = `sha256:${'d'.repeat(64)}`;
const OTHER_CA = `sha256:${'e'.repeat(64)}`;
const MINUTE = 60_000;

/** @type {import('../src/daemon.js').DevDaemon} */
let a;
/** @type {import('../src/daemon.js').DevDaemon} */
let b;
let n = 100;

const http = (/** @type {import('../src/daemon.js').DevDaemon} */ d) => d.base.replace(/^ws:/, 'http:');

/** @param {import('../src/daemon.js').DevDaemon} d @param {string} path @param {unknown} body */
async function post(d, path, body) {
  const res = await fetch(`${http(d)}${path}`, { method: 'POST', body: JSON.stringify(body) });
  return { status: res.status, body: /** @type {any} */ (await res.json()) };
}

/** @param {import('../src/daemon.js').DevDaemon} d @param {string} type @param {Record<string, unknown>} [params] */
async function ask(d, type, params = {}) {
  const c = await greeted(d.base);
  try {
    return await c.ask({ id: ++n, type, ...params });
  } finally {
    c.socket.close();
  }
}

/** Waits for `check` to hold of what `read` answers, failing with the last reading. @template T */
async function until(/** @type {() => Promise<T>} */ read, /** @type {(v: T) => boolean} */ check, what = 'condition') {
  let last;
  for (let i = 0; i < 200; i += 1) {
    last = await read();
    if (check(last)) return last;
    await new Promise((r) => setTimeout(r, 50));
  }
  assert.fail(`${what}: last read ${JSON.stringify(last)}`);
}

const members = (caOfB = CA_B) => ({
  [`member.${A_ID}`]: { value: { name: 'A', endpoint: '127.0.0.1:9801', ca: CA_A }, updated_at: 1000, machine_id: A_ID },
  [`member.${B_ID}`]: { value: { name: 'B', endpoint: '127.0.0.1:9802', ca: caOfB }, updated_at: 1000, machine_id: B_ID },
});

/** Puts both in one fleet, each listening under its own CA, each routed to the other. */
async function oneFleet(caOfB = CA_B) {
  for (const d of [a, b]) {
    d.setFleet({ id: FLEET, fields: members(caOfB) });
    d.setDevices([]);
  }
  a.setListener({ endpoint: '127.0.0.1:9801', ca: CA_A });
  b.setListener({ endpoint: '127.0.0.1:9802', ca: CA_B });
  await post(a, '/__devdaemon/peer/routes', { routes: { [B_ID]: b.port } });
  await post(b, '/__devdaemon/peer/routes', { routes: { [A_ID]: a.port } });
}

/** The steps a linking device takes for one direction, from enrolling on to. */
async function enrol(/** @type {typeof a} */ from, /** @type {typeof a} */ to, /** @type {string} */ toId, ca = CA_B) {
  const key = (await ask(from, 'peers.key')).result;
  const pre = await ask(to, 'devices.preauthorize', { key: key.key, name: key.name, scopes: ['peer'], expires_at: Date.now() + 5 * MINUTE - 1000 });
  assert.equal(pre.type, 'ok', JSON.stringify(pre));
  return { key, link: await ask(from, 'peers.link', { machine_id: toId, ca }) };
}

before(async () => {
  a = await startDevDaemon({ port: 0, shell: TEST_SHELL, machineId: A_ID });
  b = await startDevDaemon({ port: 0, shell: TEST_SHELL, machineId: B_ID });
  for (const [d, name] of /** @type {const} */ ([[a, 'A'], [b, 'B']])) d.setTree({ ...d.tree(), machine: { ...d.tree().machine, name } });
});
after(async () => {
  await a.close();
  await b?.close().catch(() => {});
});
beforeEach(async () => {
  // Every test starts unlinked, with no peer permission pending.
  for (const [d, other] of /** @type {const} */ ([[a, b], [b, a]])) {
    await ask(d, 'peers.unlink', { machine_id: other === a ? A_ID : B_ID });
    await ask(d, 'devices.revoke_preauth', { key: (await ask(other, 'peers.key')).result.key });
  }
  await oneFleet();
});

describe('peer keys and peer permissions', () => {
  it('"peers.key" names this machine and a key of the fingerprint form', async () => {
    const reply = await ask(a, 'peers.key');
    assert.equal(reply.type, 'ok');
    assert.match(reply.result.key, /^sha256:[0-9a-f]{64}$/);
    assert.deepEqual({ ...reply.result, key: 'k' }, { key: 'k', machine_id: A_ID, name: 'A' });
  });

  const key = `sha256:${'7'.repeat(64)}`;
  for (const [what, params, code] of /** @type {const} */ ([
    ['longer than 5 minutes', { scopes: ['peer'], expires_at: 6 * MINUTE }, 'bad_request'],
    ['beside another scope', { scopes: ['peer', 'view'], expires_at: MINUTE }, 'bad_request'],
    ['an unknown scope', { scopes: ['peers'], expires_at: MINUTE }, 'bad_request'],
  ])) {
    it(`a peer preauthorization ${what} is refused`, async () => {
      const reply = await ask(b, 'devices.preauthorize', { key, name: 'A', ...params, expires_at: Date.now() + params.expires_at });
      assert.equal(reply.error?.code, code);
    });
  }

  it('a peer preauthorization holds "peer" alone and is listed', async () => {
    const reply = await ask(b, 'devices.preauthorize', { key, name: 'A', scopes: ['peer'], expires_at: Date.now() + 5 * MINUTE - 1000 });
    assert.deepEqual(reply.result.preauthorization.scopes, ['peer']);
    const listed = (await ask(b, 'devices.list')).result.preauthorizations;
    assert.deepEqual(listed.find((/** @type {any} */ p) => p.key === key)?.scopes, ['peer']);
    // A pairing front's code-less request cannot spend it as a device's pairing.
    const front = await post(b, '/__devdaemon/enrol', { key, serial: 'abc123' });
    assert.equal(front.status, 403);
  });
});

describe('linking', () => {
  it('links A to B with the pinned CA: B spends the permission and A carries its record there', async () => {
    const { key, link } = await enrol(a, b, B_ID);
    assert.equal(link.type, 'ok', JSON.stringify(link));
    assert.equal(link.result.peer.state, 'reachable');
    // The link carried the record once before it answered.
    assert.ok(Number.isFinite(Date.parse(link.result.peer.last_carried_at)));
    const peer = b.devices().find((d) => d.enroll_key === key.key);
    assert.deepEqual(peer && { name: peer.name, scopes: peer.scopes, peer: peer.peer }, { name: 'A', scopes: ['peer'], peer: true });
    const pending = (await ask(b, 'devices.list')).result.preauthorizations;
    assert.equal(pending.some((/** @type {any} */ p) => p.key === key.key), false);

    // A newer field on A reaches B by the rank; an older one on A does not replace B's.
    const held = /** @type {any} */ (a.fleet()).fields;
    a.setFleet({ id: FLEET, fields: { ...held, 'default.max_panes': { value: 96, updated_at: 5000, machine_id: A_ID }, name: { value: 'Old', updated_at: 10, machine_id: A_ID } } });
    const bHeld = /** @type {any} */ (b.fleet()).fields;
    b.setFleet({ id: FLEET, fields: { ...bHeld, name: { value: 'Home', updated_at: 20, machine_id: B_ID } } });
    const fields = await until(
      async () => /** @type {any} */ (b.fleet())?.fields ?? {},
      (f) => f['default.max_panes']?.value === 96,
      'the carried default on B',
    );
    assert.equal(fields.name.value, 'Home');
    const list = (await ask(a, 'peers.list')).result.peers;
    assert.equal(list.length, 1);
    assert.equal(list[0].machine_id, B_ID);
    assert.equal(list[0].state, 'reachable');
    assert.ok(Number.isFinite(Date.parse(list[0].linked_at)));
    const carried = await until(
      async () => (await ask(a, 'peers.list')).result.peers[0],
      (p) => typeof p.last_carried_at === 'string',
      'a carry time',
    );
    assert.ok(Number.isFinite(Date.parse(carried.last_carried_at)));
    // Only A links to B: B lists no peer of its own.
    assert.deepEqual((await ask(b, 'peers.list')).result.peers, []);
  });

  it('refuses with ca_mismatch and sends nothing when the record lists another CA', async () => {
    for (const d of [a, b]) d.setFleet({ id: FLEET, fields: members(OTHER_CA) });
    const { key, link } = await enrol(a, b, B_ID);
    assert.equal(link.error?.code, 'invalid_state');
    assert.equal(link.error.data.reason, 'ca_mismatch');
    // B kept its permission unspent and has no peer: the link never reached it.
    assert.equal(b.devices().some((d) => d.enroll_key === key.key), false);
    const pending = (await ask(b, 'devices.list')).result.preauthorizations;
    assert.equal(pending.some((/** @type {any} */ p) => p.key === key.key), true);
    assert.deepEqual((await ask(a, 'peers.list')).result.peers, []);
  });

  it('a pin that is not the certificate B presents is refused by B', async () => {
    for (const d of [a, b]) {
      const fields = members();
      delete (/** @type {any} */ (fields[`member.${B_ID}`].value).ca);
      d.setFleet({ id: FLEET, fields });
    }
    const { link } = await enrol(a, b, B_ID, OTHER_CA);
    assert.equal(link.error?.data?.reason, 'ca_mismatch');
  });

  for (const [what, params, code, reason] of /** @type {const} */ ([
    ['no machine id', { ca: CA_B }, 'bad_request', undefined],
    ['a CA that is no fingerprint', { machine_id: B_ID, ca: 'sha256:zz' }, 'bad_request', undefined],
    ['a machine the record does not list', { machine_id: `m_${'f'.repeat(32)}`, ca: CA_B }, 'invalid_state', 'no_member'],
  ])) {
    it(`"peers.link" with ${what} is refused`, async () => {
      const reply = await ask(a, 'peers.link', params);
      assert.equal(reply.error?.code, code);
      assert.equal(reply.error?.data?.reason, reason);
    });
  }

  it('without a peer permission on B the link is refused there', async () => {
    const reply = await ask(a, 'peers.link', { machine_id: B_ID, ca: CA_B });
    assert.equal(reply.error?.code, 'forbidden');
    assert.equal(reply.error?.data?.reason, 'refused');
  });

  it('unlinking takes the access back on B; B then refuses a carry', async () => {
    const { key } = await enrol(a, b, B_ID);
    const unlinked = await ask(a, 'peers.unlink', { machine_id: B_ID });
    assert.deepEqual(unlinked.result, { unlinked: true, revoked_remote: true });
    assert.equal(b.devices().find((d) => d.enroll_key === key.key)?.revoked, true);
    assert.deepEqual((await ask(a, 'peers.list')).result.peers, []);
    const carry = await post(b, '/__devdaemon/peer/carry', { key: key.key, ca: CA_B, fleet: a.fleet() });
    assert.equal(carry.status, 403);
  });

  it('a record that lists a new CA for B afterwards stops the carry as ca_changed', async () => {
    await enrol(a, b, B_ID);
    const fields = { ...members(), [`member.${B_ID}`]: { value: { name: 'B', endpoint: '127.0.0.1:9802', ca: OTHER_CA }, updated_at: 2000, machine_id: B_ID } };
    a.setFleet({ id: FLEET, fields });
    await until(async () => (await ask(a, 'peers.list')).result.peers[0], (p) => p.state === 'ca_changed', 'ca_changed');
  });
});

describe('a stopped peer', () => {
  it('reads "unreachable", and unlinking it cannot revoke there', async () => {
    await enrol(a, b, B_ID);
    await b.close();
    const peer = await until(async () => (await ask(a, 'peers.list')).result.peers[0], (p) => p.state === 'unreachable', 'unreachable');
    assert.equal(typeof peer.last_error, 'string');
    const unlinked = await ask(a, 'peers.unlink', { machine_id: B_ID });
    assert.deepEqual(unlinked.result, { unlinked: true, revoked_remote: false });
    // Started again for after(), which closes it once more.
    b = await startDevDaemon({ port: 0, shell: TEST_SHELL, machineId: B_ID });
  });
});
