// @ts-check
// A member leaving the fleet when its own "member." field is tombstoned: the record and its mark
// go, its sessions, pairings and settings in force stay; any other tombstone or a stale one keeps it in.
import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, it } from 'node:test';
import { startDevDaemon } from '../src/daemon.js';
import { greeted, TEST_SHELL } from './helpers.js';

const ID = `m_${'a'.repeat(32)}`;
const OTHER = `m_${'b'.repeat(32)}`;
const FLEET = `f_${'3'.repeat(32)}`;

/** @type {import('../src/daemon.js').DevDaemon} */
let daemon;
/** @type {Awaited<ReturnType<typeof greeted>>} */
let control;
let n = 10;
/** @param {string} type @param {Record<string, unknown>} [params] */
const ask = (type, params = {}) => control.ask({ id: ++n, type, ...params });
const stamp = (/** @type {unknown} */ value, at = 1_000) => ({ value, updated_at: at, machine_id: OTHER });
/** @param {Record<string, unknown>} fields */
const write = (fields) => ask('fleet.set', { fleet: { id: FLEET, fields }, carry: true });

before(async () => {
  daemon = await startDevDaemon({ port: 0, shell: TEST_SHELL, machineId: ID });
  control = await greeted(daemon.base);
});
after(async () => {
  control.socket.close();
  await daemon.close();
});
beforeEach(() => {
  daemon.setFleet({
    id: FLEET,
    fields: {
      name: stamp('Home'),
      [`member.${ID}`]: stamp({ name: 'desk' }, 2_000),
      [`member.${OTHER}`]: stamp({ name: 'laptop' }),
      'default.max_panes': stamp(128),
    },
  });
  const tree = daemon.tree();
  daemon.setTree({ ...tree, settings: { ...tree.settings, max_panes: 128 }, settings_source: { max_panes: 'fleet' } });
});

describe('a member tombstoned in the fleet record', () => {
  it('leaves: the record and its mark go, its sessions, pairings and settings in force stay', async () => {
    const before = daemon.tree();
    const pairings = daemon.devices().map((d) => [d.serial, d.scopes, d.revoked === true]);
    assert.ok(before.machine.fleet);
    const reply = await write({ [`member.${ID}`]: { value: 'none', updated_at: Date.now() } });
    assert.deepEqual(reply.result.accepted, { [`member.${ID}`]: true });
    assert.equal(reply.result.fleet.id, FLEET);
    assert.equal(daemon.fleet(), null);
    const tree = daemon.tree();
    assert.equal(tree.machine.fleet, undefined);
    assert.equal(tree.settings.max_panes, 128);
    assert.equal(Object.hasOwn(tree, 'settings_source'), false);
    assert.deepEqual(tree.workspaces, before.workspaces);
    assert.deepEqual(daemon.devices().map((d) => [d.serial, d.scopes, d.revoked === true]), pairings);
    assert.deepEqual((await ask('fleet.get')).result, { fleet: null });
    // Out of the fleet, a further carry is refused as a daemon in no fleet refuses it.
    const again = await write({ name: { value: 'Later', updated_at: Date.now() } });
    assert.equal(again.error.code, 'invalid_state');
    assert.equal(again.error.data.reason, 'not_in_fleet');
  });

  it('keeps a default it followed as its own value on leaving', async () => {
    await write({ 'default.max_panes': stamp(96, 3_000) });
    assert.equal(daemon.tree().settings.max_panes, 96);
    assert.deepEqual(daemon.tree().settings_source, { max_panes: 'fleet' });
    await write({ [`member.${ID}`]: { value: 'none', updated_at: Date.now() } });
    assert.equal(daemon.fleet(), null);
    assert.equal(daemon.tree().settings.max_panes, 96);
    // Now its own: a setting of its own still changes it as before.
    await ask('settings.update', { max_panes: 100 });
    assert.equal(daemon.tree().settings.max_panes, 100);
  });

  const staying = [
    { what: "another member's tombstone", fields: () => ({ [`member.${OTHER}`]: { value: 'none', updated_at: Date.now() } }) },
    { what: 'its own tombstone under an older stamp', fields: () => ({ [`member.${ID}`]: { value: 'none', updated_at: 1_500, machine_id: OTHER } }) },
    { what: 'a change to its own entry', fields: () => ({ [`member.${ID}`]: { value: { name: 'desk two' }, updated_at: Date.now() } }) },
  ];
  for (const { what, fields } of staying) {
    it(`stays on ${what}`, async () => {
      const reply = await write(fields());
      assert.equal(reply.error, undefined);
      assert.equal(daemon.fleet()?.id, FLEET);
      assert.equal(daemon.tree().machine.fleet.id, FLEET);
      assert.deepEqual(daemon.tree().settings_source, { max_panes: 'fleet' });
    });
  }
});
