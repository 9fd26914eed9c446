// @ts-check
import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, it } from 'node:test';
import { startDevDaemon } from '../src/daemon.js';
import { connect, greeted, HELLO, TEST_SHELL } from './helpers.js';

const ID = `m_${'a'.repeat(32)}`;
const OTHER = `m_${'b'.repeat(32)}`;
const FLEET = `f_${'3'.repeat(32)}`;
const KEY = `sha256:${'c'.repeat(64)}`;
const DEVICE = `device.d_${'c'.repeat(32)}`;

/** @type {import('../src/daemon.js').DevDaemon} */
let daemon;
/** @type {ReturnType<import('../src/daemon.js').DevDaemon['tree']>} */
let firstTree;
let n = 10;
/** @param {{ ask: (frame: Record<string, unknown>) => Promise<any> }} c @param {string} type @param {Record<string, unknown>} [params] */
const ask = (c, type, params = {}) => c.ask({ id: ++n, type, ...params });
const stamp = (/** @type {unknown} */ value, at = Date.now() - 1000, by = OTHER) => ({ value, updated_at: at, machine_id: by });
/** A record another member holds: its own entry and some defaults. */
const memberFields = (/** @type {Record<string, unknown>} */ defaults) => ({
  [`member.${OTHER}`]: stamp({ name: 'A' }),
  ...Object.fromEntries(Object.entries(defaults).map(([k, v]) => [`default.${k}`, stamp(v)])),
});

before(async () => {
  daemon = await startDevDaemon({ port: 0, shell: TEST_SHELL, machineId: ID });
  firstTree = daemon.tree();
});
after(() => daemon.close());
beforeEach(() => {
  daemon.setScript({});
  daemon.setFleet(null);
  daemon.setTree({ ...firstTree, settings: { ...firstTree.settings, max_panes: 128 } });
});

describe('making a fleet', () => {
  it('mints the fleet, takes every sent field stamped by itself and lists itself', async () => {
    const c = await greeted(daemon.base);
    const at = Date.now() - 5000;
    const sent = { name: { value: 'Home', updated_at: at, machine_id: OTHER }, 'default.auto_restart': { value: false, updated_at: at } };
    const { result } = await ask(c, 'fleet.set', { fleet: { fields: sent } });
    assert.match(result.fleet.id, /^f_[0-9a-f]{32}$/);
    assert.deepEqual(result.fleet.fields.name, { value: 'Home', updated_at: at, machine_id: ID });
    assert.deepEqual(result.fleet.fields['default.auto_restart'], { value: false, updated_at: at, machine_id: ID });
    assert.equal(result.fleet.fields[`member.${ID}`].machine_id, ID);
    assert.equal(result.fleet.fields[`member.${ID}`].value.name, daemon.tree().machine.name);
    assert.deepEqual(result.accepted, { name: true, 'default.auto_restart': true });
    assert.equal(daemon.tree().machine.fleet.id, result.fleet.id);
    assert.deepEqual((await ask(c, 'fleet.get')).result.fleet.fields, result.fleet.fields);
    c.socket.close();
  });

  it('refuses a create with keep, a carry outside a fleet and a device without machine, writing nothing', async () => {
    const c = await greeted(daemon.base);
    const cases = [
      [{ fleet: { fields: {} }, keep: [] }, 'bad_request'],
      [{ fleet: { id: FLEET, fields: {} }, carry: true }, 'invalid_state'],
    ];
    for (const [params, code] of cases) assert.equal((await ask(c, 'fleet.set', params)).error.code, code);
    c.socket.close();
    daemon.setScript({ helloResult: { scopes: ['view'] } });
    const viewer = await greeted(daemon.base);
    assert.equal((await ask(viewer, 'fleet.set', { fleet: { fields: {} } })).error.code, 'forbidden');
    viewer.socket.close();
    assert.equal(daemon.fleet(), null);
  });
});

describe('joining a fleet', () => {
  it('takes the stamps as sent, records keep as its own values and answers kept sorted', async () => {
    const c = await greeted(daemon.base);
    const fields = memberFields({ max_panes: 64, auto_restart: false });
    const { result } = await ask(c, 'fleet.set', { fleet: { id: FLEET, fields }, keep: ['max_panes', 'cross_machine_agents'] });
    assert.equal(result.fleet.id, FLEET);
    assert.deepEqual(result.kept, ['cross_machine_agents', 'max_panes']);
    assert.deepEqual(result.fleet.fields['default.max_panes'], fields['default.max_panes']);
    assert.equal(result.fleet.fields[`member.${ID}`].machine_id, ID);
    const tree = daemon.tree();
    assert.deepEqual([tree.settings.max_panes, tree.settings.auto_restart], [128, false]);
    assert.deepEqual(tree.settings_source, { max_panes: 'machine', auto_restart: 'fleet' });
    c.socket.close();
  });

  it('refuses a keep it does not know or a device entry it cannot apply, and stays out of the fleet', async () => {
    const c = await greeted(daemon.base);
    const entry = stamp({ name: 'Phone', key: KEY, scopes: ['view'], extra: { [ID]: ['agent'] } });
    daemon.setScript({ refuseJoinDevice: DEVICE });
    const cases = [
      { keep: ['max_panes', 'no_such_setting'], fields: memberFields({}), code: 'bad_request', data: { keep: 'no_such_setting' } },
      { keep: 'max_panes', fields: memberFields({}), code: 'bad_request', data: undefined },
      {
        keep: [],
        fields: { ...memberFields({}), [DEVICE]: entry },
        code: 'invalid_state',
        data: { reason: 'join_refused', refused: { [DEVICE]: 'this machine cannot apply that device entry' } },
      },
    ];
    for (const { keep, fields, code, data } of cases) {
      const { error } = await ask(c, 'fleet.set', { fleet: { id: FLEET, fields }, keep });
      assert.deepEqual([error.code, error.data], [code, data]);
      assert.equal(daemon.fleet(), null);
      assert.equal(daemon.tree().machine.fleet, undefined);
    }
    c.socket.close();
  });

  it('refuses an extra it cannot apply on a daemon before 0.583.0', async () => {
    const old = await startDevDaemon({ port: 0, shell: TEST_SHELL, machineId: ID, version: '0.560.0' });
    const c = await greeted(old.base);
    const fields = { ...memberFields({}), [DEVICE]: stamp({ name: 'Phone', key: KEY, scopes: ['view'], extra: { [ID]: ['agent'] } }) };
    const { error } = await ask(c, 'fleet.set', { fleet: { id: FLEET, fields }, keep: [] });
    assert.equal(error.data.reason, 'join_refused');
    assert.deepEqual(Object.keys(error.data.refused), [DEVICE]);
    assert.equal(old.fleet(), null);
    c.socket.close();
    await old.close();
  });

  it('applies a carried extra from 0.583.0 only', async () => {
    for (const [version, scopes] of /** @type {const} */ ([
      ['0.583.0', ['view', 'agent']],
      ['0.560.0', ['view']],
    ])) {
      const d = await startDevDaemon({ port: 0, shell: TEST_SHELL, machineId: ID, version });
      d.enrol({ key: KEY, serial: 'abc123', name: 'Phone', code: true });
      d.setFleet({ id: FLEET, fields: memberFields({}) });
      const c = await greeted(d.base);
      const entry = stamp({ name: 'Phone', key: KEY, scopes: ['view'], extra: { [ID]: ['agent'] } }, Date.now());
      await ask(c, 'fleet.set', { fleet: { id: FLEET, fields: { [DEVICE]: entry } }, carry: true });
      assert.deepEqual(d.devices().find((x) => x.serial === 'abc123')?.scopes, scopes, version);
      c.socket.close();
      await d.close();
    }
  });

  it('leaves kept out of the answer when scripted, yet records the kept settings', async () => {
    daemon.setScript({ omitKept: true });
    const c = await greeted(daemon.base);
    const { result } = await ask(c, 'fleet.set', { fleet: { id: FLEET, fields: memberFields({ max_panes: 64 }) }, keep: ['max_panes'] });
    assert.equal(Object.hasOwn(result, 'kept'), false);
    assert.deepEqual(daemon.tree().settings_source, { max_panes: 'machine' });
    c.socket.close();
  });
});

describe('the settings in force on a member', () => {
  it('follows own value, then the default, then what it held; leaving brings its own back', async () => {
    const c = await greeted(daemon.base);
    await ask(c, 'fleet.set', { fleet: { id: FLEET, fields: memberFields({}) } });
    const steps = [
      // [what happens, max_panes in force, its source]
      ['joined with no default', () => Promise.resolve(), 128, undefined],
      [
        'a default arrives',
        () => ask(c, 'fleet.set', { fleet: { id: FLEET, fields: { 'default.max_panes': stamp(64, Date.now()) } }, carry: true }),
        64,
        'fleet',
      ],
      ['its own value is recorded', () => ask(c, 'settings.update', { max_panes: 96 }), 96, 'machine'],
      [
        'a newer default',
        () => ask(c, 'fleet.set', { fleet: { id: FLEET, fields: { 'default.max_panes': stamp(32, Date.now() + 10) } }, carry: true }),
        96,
        'machine',
      ],
    ];
    for (const [what, act, max, source] of /** @type {[string, () => Promise<unknown>, number, string | undefined][]} */ (steps)) {
      await act();
      const tree = daemon.tree();
      assert.equal(tree.settings.max_panes, max, what);
      assert.equal(tree.settings_source?.max_panes, source, what);
      if (tree.machine.panes !== undefined) assert.equal(tree.machine.panes.max, max, what);
    }
    const update = await ask(c, 'settings.update', { auto_restart: false });
    assert.equal(update.result.settings.max_panes, 96);
    daemon.setFleet(null);
    assert.equal(daemon.tree().settings.max_panes, 96);
    assert.equal(Object.hasOwn(daemon.tree(), 'settings_source'), false);
    c.socket.close();
  });

  it('shows a babysit default over the built-ins and the automatic cache lifetime as no key', async () => {
    daemon.setTree({ ...firstTree, settings: { ...firstTree.settings, cache_ttl: '1h', babysit: { gh_command: 'gh', max_hours: 2 } } });
    const c = await greeted(daemon.base);
    const babysit = { pr_interval_s: 120, backoff_max_s: 1800, batch_s: 60, cooldown_s: 300, max_wakeups: 100, max_hours: 24 };
    await ask(c, 'fleet.set', { fleet: { id: FLEET, fields: memberFields({ babysit, cache_ttl: 'auto' }) } });
    const { settings } = daemon.tree();
    assert.deepEqual(settings.babysit, { ...babysit, gh_command: 'gh' });
    assert.equal(Object.hasOwn(settings, 'cache_ttl'), false);
    c.socket.close();
  });
});

describe('answers lost with the socket', () => {
  for (const [what, script, params] of /** @type {const} */ ([
    ['a create', { dropCreateAnswer: true }, { fleet: { fields: {} } }],
    ['a join', { dropJoinAnswer: true }, { fleet: { id: FLEET, fields: memberFields({}) }, keep: [] }],
  ])) {
    it(`applies ${what}, then drops the connection before answering`, async () => {
      daemon.setScript(script);
      const c = await connect(daemon.base);
      assert.equal((await c.ask(HELLO)).type, 'ok');
      const closed = new Promise((resolve) => c.socket.once('close', resolve));
      c.socket.send(JSON.stringify({ id: ++n, type: 'fleet.set', ...params }));
      await closed;
      const fleet = daemon.fleet();
      assert.notEqual(fleet, null);
      assert.equal(/** @type {any} */ (fleet).fields[`member.${ID}`].machine_id, ID);
      daemon.setScript({});
      const again = await greeted(daemon.base);
      assert.equal((await ask(again, 'fleet.get')).result.fleet.id, daemon.tree().machine.fleet.id);
      again.socket.close();
    });
  }
});
