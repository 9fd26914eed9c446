// @ts-check
// Device approvals and machines' asks on a fleet member: a machine's ask is taken at `view` while
// any other member field needs `machine`; an approved device entry sets the scopes of the pairing
// with its key, and a revoked one revokes that pairing and drops the key's preauthorizations.
import assert from 'node:assert/strict';
import { beforeEach, describe, it } from 'node:test';
import { connect, daemonSuite, HELLO } from './helpers.js';

const suite = daemonSuite();
const { ask } = suite;
const FLEET = `f_${'d'.repeat(32)}`;
const LAB = `m_${'5'.repeat(32)}`;
const KEY = `sha256:${'4'.repeat(64)}`;
const DEVICE = `d_${'4'.repeat(32)}`;
const field = (/** @type {string} */ name, /** @type {unknown} */ value, at = Date.now()) => ({ [name]: { value, updated_at: at } });

describe('approvals on a fleet member', () => {
  beforeEach(() => {
    suite.daemon.setScript({});
    suite.daemon.setFleet({ id: FLEET, fields: {} });
    suite.daemon.setDevices([
      { serial: 'aa01', name: 'tablet', paired_at: '2026-12-01T00:00:00Z', scopes: ['view'], enroll_key: KEY },
      { serial: 'aa02', name: 'phone', paired_at: '2026-12-01T00:00:00Z', scopes: ['view', 'agent'] },
    ]);
  });

  it("takes a machine's ask at view and refuses anything more there", async () => {
    suite.daemon.setScript({ helloResult: { scopes: ['view'] } });
    const viewer = await connect(suite.daemon.base);
    await viewer.ask(HELLO);
    const set = (/** @type {unknown} */ value) =>
      viewer.ask({ id: 2, type: 'fleet.set', fleet: { id: FLEET, fields: field(`member.${LAB}`, value) }, carry: true });
    assert.deepEqual((await set({ name: 'lab', asking: true })).result?.accepted, { [`member.${LAB}`]: true });
    for (const value of [{ name: 'lab' }, { name: 'lab', asking: true, endpoint: 'lab:9701' }, 'none'])
      assert.equal((await set(value)).error?.code, 'forbidden', JSON.stringify(value));
    viewer.socket.close();
  });

  it("sets the pairing's scopes from an approved entry and revokes it with a revoked one", async () => {
    const approved = { name: 'tablet', key: KEY, scopes: ['agent'] };
    assert.equal((await ask('fleet.set', { fleet: { id: FLEET, fields: field(`device.${DEVICE}`, approved) }, carry: true })).type, 'ok');
    const tablet = () => suite.daemon.devices().find((d) => d.serial === 'aa01');
    assert.deepEqual(tablet()?.scopes, ['view', 'agent']);
    assert.deepEqual((await ask('devices.list', {})).result.preauthorizations, []);
    const revoked = { name: 'tablet', key: KEY, revoked: true };
    await ask('fleet.set', { fleet: { id: FLEET, fields: field(`device.${DEVICE}`, revoked, Date.now() + 1) }, carry: true });
    assert.equal(tablet()?.revoked, true);
    assert.equal(suite.daemon.devices().find((d) => d.serial === 'aa02')?.revoked, undefined);
  });
});
