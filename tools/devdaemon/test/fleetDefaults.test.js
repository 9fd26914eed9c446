// @ts-check
import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, it } from 'node:test';
import { startDevDaemon } from '../src/daemon.js';
import { greeted, TEST_SHELL } from './helpers.js';

const ID = `m_${'a'.repeat(32)}`;
const OTHER = `m_${'b'.repeat(32)}`;
const FLEET = `f_${'4'.repeat(32)}`;

/** @type {import('../src/daemon.js').DevDaemon} */
let daemon;
/** @type {ReturnType<import('../src/daemon.js').DevDaemon['tree']>} */
let firstTree;
let n = 10;
/** @param {{ ask: (frame: Record<string, unknown>) => Promise<any> }} c @param {string} type @param {Record<string, unknown>} [params] */
const ask = (c, type, params = {}) => c.ask({ id: ++n, type, ...params });
const stamp = (/** @type {unknown} */ value) => ({ value, updated_at: Date.now() - 1000, machine_id: OTHER });
const fields = {
  [`member.${OTHER}`]: stamp({ name: 'A' }),
  'default.max_panes': stamp(64),
  'default.auto_restart': stamp(false),
};

/** Joins the fleet keeping its own pane limit and restart switch. */
async function join() {
  const c = await greeted(daemon.base);
  const { result } = await ask(c, 'fleet.set', { fleet: { id: FLEET, fields }, keep: ['max_panes', 'auto_restart'] });
  assert.equal(result.fleet.id, FLEET);
  return c;
}

before(async () => {
  daemon = await startDevDaemon({ port: 0, shell: TEST_SHELL, machineId: ID });
  firstTree = daemon.tree();
});
after(() => daemon.close());
beforeEach(() => {
  daemon.setScript({});
  daemon.setFleet(null);
  daemon.setTree({ ...firstTree, settings: { ...firstTree.settings, max_panes: 128, auto_restart: true } });
});

describe('settings.use_fleet_default', () => {
  it("drops the member's own value for the named keys; settings and sources follow", async () => {
    const c = await join();
    assert.deepEqual(daemon.tree().settings_source, { max_panes: 'machine', auto_restart: 'machine' });
    const { result } = await ask(c, 'settings.use_fleet_default', { keys: ['max_panes'] });
    assert.deepEqual(result.settings_source, { max_panes: 'fleet', auto_restart: 'machine' });
    const tree = daemon.tree();
    assert.deepEqual([tree.settings.max_panes, tree.settings.auto_restart], [64, true]);
    assert.deepEqual(tree.settings_source, result.settings_source);
    assert.equal(tree.machine.panes.max, 64);
    // A later write of its own makes it the machine's again.
    await ask(c, 'settings.update', { max_panes: 96 });
    assert.deepEqual([daemon.tree().settings.max_panes, daemon.tree().settings_source.max_panes], [96, 'machine']);
    c.socket.close();
  });

  it('refuses what a daemon would, changing nothing', async () => {
    const c = await join();
    const cases = [
      [{}, 'bad_request'],
      [{ keys: [] }, 'bad_request'],
      [{ keys: 'max_panes' }, 'bad_request'],
      [{ keys: ['max_panes', 'no_such_setting'] }, 'bad_request'],
      [{ keys: ['cache_ttl'] }, 'invalid_state'],
    ];
    for (const [params, code] of cases) {
      const { error } = await ask(c, 'settings.use_fleet_default', params);
      assert.equal(error?.code, code, JSON.stringify(params));
      assert.deepEqual(daemon.tree().settings_source, { max_panes: 'machine', auto_restart: 'machine' });
    }
    c.socket.close();
    daemon.setScript({ helloResult: { scopes: ['view'] } });
    const viewer = await greeted(daemon.base);
    assert.equal((await ask(viewer, 'settings.use_fleet_default', { keys: ['max_panes'] })).error.code, 'forbidden');
    viewer.socket.close();
    assert.equal(daemon.tree().settings.max_panes, 128);
  });

  it('outside a fleet and before 0.534.0 it is refused', async () => {
    const c = await greeted(daemon.base);
    const { error } = await ask(c, 'settings.use_fleet_default', { keys: ['max_panes'] });
    assert.deepEqual([error.code, error.data?.reason], ['invalid_state', 'not_in_fleet']);
    c.socket.close();
    const old = await startDevDaemon({ port: 0, shell: TEST_SHELL, machineId: ID, version: '0.533.0' });
    const o = await greeted(old.base);
    const refused = await ask(o, 'settings.use_fleet_default', { keys: ['max_panes'] });
    assert.match(refused.error.message, /unknown request type/);
    o.socket.close();
    await old.close();
  });
});
