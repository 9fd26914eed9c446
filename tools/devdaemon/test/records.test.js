// @ts-check
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, before, beforeEach, describe, it } from 'node:test';
import { startDevDaemon } from '../src/daemon.js';
import { createHash } from 'node:crypto';
import { contentDigest } from '../src/fleetContent.js';
import { canonicalJson, compareBytes, digestJson, digestOf } from '../src/records.js';
import { connect, greeted, HELLO, TEST_SHELL } from './helpers.js';

// The client's tests read the same table, so the daemon's bytes and the client's are one.
const vectors = JSON.parse(readFileSync(new URL('../../../web/src/records/canonicalVectors.json', import.meta.url), 'utf8'));

const ID = `m_${'e'.repeat(32)}`;
const OTHER = `m_${'f'.repeat(32)}`;
const FLEET = `f_${'1'.repeat(32)}`;

describe('canonical JSON', () => {
  it('writes every shared vector exactly', () => {
    for (const { value, canonical } of vectors.encode) assert.equal(canonicalJson(value), canonical, JSON.stringify(value));
  });
  it('orders texts by their UTF-8 bytes', () => {
    for (const { a, b, sign } of vectors.order) assert.equal(Math.sign(compareBytes(a, b)), sign, `${a} ${b}`);
  });
});

// The client's digest tests read this table too: a server's definition, a key binding, a rules
// list and a content file list hash to the same bytes on both sides.
const digestVectors = JSON.parse(readFileSync(new URL('../../../web/src/fleet/capDigestVectors.json', import.meta.url), 'utf8'));
const sha256 = (/** @type {string} */ text) => createHash('sha256').update(text, 'utf8').digest('hex');

describe('digest form', () => {
  for (const group of ['stdio', 'binding', 'rules']) {
    for (const v of digestVectors[group]) {
      it(`${group}: ${v.what}`, () => {
        assert.equal(digestJson(JSON.parse(v.source)), v.source);
        assert.equal(sha256(v.source), v.digest);
      });
    }
  }
  for (const v of digestVectors.content) {
    it(`content: ${v.what}`, () => assert.equal(contentDigest(v.files), v.digest));
  }
  it('keeps <, > and & literal, which the record form escapes', () => {
    assert.equal(digestJson({ b: '<&>', a: '\u2028' }), '{"a":"\\u2028","b":"<&>"}');
    assert.equal(canonicalJson({ b: '<&>' }), '{"b":"\\u003c\\u0026\\u003e"}');
  });
});

/** @type {import('../src/daemon.js').DevDaemon} */
let daemon;
let n = 10;
/** @param {Awaited<ReturnType<typeof greeted>>} c @param {string} type @param {Record<string, unknown>} [params] */
const ask = (c, type, params = {}) => c.ask({ id: ++n, type, ...params });

before(async () => {
  daemon = await startDevDaemon({ port: 0, shell: TEST_SHELL, machineId: ID });
});
after(() => daemon.close());
beforeEach(() => {
  daemon.setScript({});
  daemon.setPrefs({ prefs: {}, updated_at: 0, device: '' });
  daemon.setFleet(null);
});

describe('the preferences document', () => {
  it('keeps the newer document, names the pushing device and tells every connection', async () => {
    daemon.setScript({ deviceName: 'laptop' });
    const a = await greeted(daemon.base);
    const b = await greeted(daemon.base);
    const set = await ask(a, 'prefs.set', { prefs: { 'tarvo.density': 'compact' }, updated_at: 500 });
    assert.deepEqual(set.result, { prefs: { 'tarvo.density': 'compact' }, updated_at: 500, device: 'laptop' });
    assert.deepEqual(await b.event(), { type: 'event', event: 'prefs.changed', updated_at: 500 });
    const older = await ask(b, 'prefs.set', { prefs: { 'tarvo.density': 'cosy' }, updated_at: 400 });
    assert.equal(older.result.updated_at, 500);
    assert.deepEqual((await ask(b, 'prefs.get')).result.prefs, { 'tarvo.density': 'compact' });
    a.socket.close();
    b.socket.close();
  });

  it('refuses an unknown key, a value over its cap and a key outside the write scope', async () => {
    const c = await greeted(daemon.base);
    const cases = [
      [{ 'tarvo.nope': 'x' }, 'bad_request', 'unknown preference "tarvo.nope"'],
      [{ 'tarvo.density': 'x'.repeat(300) }, 'bad_request', 'preference "tarvo.density" is over 256 bytes'],
    ];
    for (const [prefs, code, message] of cases) {
      const { error } = await ask(c, 'prefs.set', { prefs, updated_at: 10 });
      assert.deepEqual([error.code, error.message], [code, message]);
    }
    c.socket.close();
    daemon.setScript({ helloResult: { scopes: ['view'] } });
    const viewer = await greeted(daemon.base);
    const refused = await ask(viewer, 'prefs.set', { prefs: { 'tarvo.handoff.auto': 'on' }, updated_at: 10 });
    assert.equal(refused.error.code, 'forbidden');
    const taken = await ask(viewer, 'prefs.set', { prefs: { 'tarvo.glass': 'on' }, updated_at: 10 });
    assert.equal(taken.result.updated_at, 10);
    viewer.socket.close();
  });
});

describe('the fleet record', () => {
  const stamp = (/** @type {unknown} */ value, at = Date.now() - 1000, by = OTHER) => ({ value, updated_at: at, machine_id: by });

  it('is named in the hello and the tree, and changes its mark with every write that lands', async () => {
    daemon.setFleet({ id: FLEET, fields: { name: stamp('Home') } });
    const c = await connect(daemon.base);
    const hello = (await c.ask(HELLO)).result;
    assert.equal(hello.fleet.id, FLEET);
    const before = (await ask(c, 'fleet.get')).result.fleet;
    assert.equal(before.digest, digestOf({ name: stamp('Home', before.fields.name.updated_at) }));
    const newer = stamp('Work', Date.now());
    const set = await ask(c, 'fleet.set', { fleet: { id: FLEET, fields: { name: newer, 'pref.tarvo.glass': { value: 'on', updated_at: 5 } } }, carry: true });
    assert.deepEqual(set.result.accepted, { name: true, 'pref.tarvo.glass': true });
    assert.notEqual(set.result.fleet.digest, before.digest);
    assert.equal(daemon.tree().machine.fleet.digest, set.result.fleet.digest);
    // A stamp without a machine id is this daemon's; a losing stamp is not taken.
    assert.equal(daemon.fleet()?.fields['pref.tarvo.glass'].machine_id, ID);
    const stale = await ask(c, 'fleet.set', { fleet: { id: FLEET, fields: { name: stamp('Old', 1) } }, carry: true });
    assert.deepEqual(stale.result.accepted, { name: false });
    c.socket.close();
  });

  it('refuses what a daemon refuses, naming the field', async () => {
    daemon.setFleet({ id: FLEET, fields: {} });
    daemon.setScript({ refuseField: 'default.theme' });
    const c = await greeted(daemon.base);
    const cases = [
      [{ mystery: stamp(1) }, 'bad_request', 'unknown fleet field "mystery"'],
      [{ name: stamp('x'.repeat(65)) }, 'bad_request', 'fleet field name: a fleet name is 1 to 64 characters without outer spaces'],
      [{ 'default.x': stamp('x'.repeat(5000)) }, 'bad_request', 'fleet field default.x: over 4096 bytes'],
      [{ 'cap.mcp.x': stamp({ transport: 'stdio', command: 'x'.repeat(5000) }) }, 'bad_request', 'fleet field cap.mcp.x: over 4096 bytes'],
      [{ 'cap.settings.deny': stamp({ rules: ['x'.repeat(33_000)], machines: 'all' }) }, 'bad_request', 'fleet field cap.settings.deny: over 32768 bytes'],
      [{ 'default.x': stamp(1, Date.now() + 3_700_000) }, 'bad_request', 'fleet field default.x: its stamp is ahead of this clock'],
      [{ 'default.theme': stamp('dark') }, 'bad_request', 'fleet field default.theme: refused by this machine'],
    ];
    for (const [fields, code, message] of cases) {
      const { error } = await ask(c, 'fleet.set', { fleet: { id: FLEET, fields }, carry: true });
      assert.deepEqual([error.code, error.message], [code, message]);
      assert.equal(error.data.field, Object.keys(fields)[0]);
    }
    const other = await ask(c, 'fleet.set', { fleet: { id: `f_${'2'.repeat(32)}`, fields: {} }, carry: true });
    assert.deepEqual([other.error.code, other.error.data.reason], ['invalid_state', 'other_fleet']);
    // The cap.settings. lists are carried like every other family.
    const shared = await ask(c, 'fleet.set', { fleet: { id: FLEET, fields: { 'cap.settings.deny': stamp({ rules: ['Bash(rm:*)'], machines: 'all' }) } }, carry: true });
    assert.deepEqual(shared.result.accepted, { 'cap.settings.deny': true });
    // A list of about 6 KB is past the 4,096 bytes of other families and within the record's cap.
    const six = Array.from({ length: 20 }, (_, i) => `Bash(${'x'.repeat(300)}-${i})`);
    const long = await ask(c, 'fleet.set', { fleet: { id: FLEET, fields: { 'cap.settings.ask': stamp({ rules: six, machines: 'all' }) } }, carry: true });
    assert.deepEqual(long.result.accepted, { 'cap.settings.ask': true });
    c.socket.close();
  });

  it('takes write scopes from the hello and never joins a fleet by a carry', async () => {
    const c = await greeted(daemon.base);
    const carry = await ask(c, 'fleet.set', { fleet: { id: FLEET, fields: {} }, carry: true });
    assert.deepEqual([carry.error.code, carry.error.data.reason], ['invalid_state', 'not_in_fleet']);
    assert.deepEqual((await ask(c, 'fleet.get')).result, { fleet: null });
    c.socket.close();
    daemon.setFleet({ id: FLEET, fields: {} });
    daemon.setScript({ helloResult: { scopes: ['view'] } });
    const viewer = await greeted(daemon.base);
    const refused = await ask(viewer, 'fleet.set', { fleet: { id: FLEET, fields: { 'pref.tarvo.handoff.auto': stamp('on') } }, carry: true });
    assert.deepEqual([refused.error.code, refused.error.data.field], ['forbidden', 'pref.tarvo.handoff.auto']);
    const taken = await ask(viewer, 'fleet.set', { fleet: { id: FLEET, fields: { 'pref.tarvo.glass': stamp('on') } }, carry: true });
    assert.deepEqual(taken.result.accepted, { 'pref.tarvo.glass': true });
    viewer.socket.close();
  });

  it('seeds a new record with the preferences document', () => {
    daemon.setPrefs({ prefs: { 'tarvo.glass': 'off' }, updated_at: 77, device: 'laptop' });
    daemon.setFleet({ id: FLEET });
    assert.deepEqual(daemon.fleet()?.fields, { 'pref.tarvo.glass': { value: 'off', updated_at: 77, machine_id: ID } });
  });
});
