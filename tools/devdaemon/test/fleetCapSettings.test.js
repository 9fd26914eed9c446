// @ts-check
// Shared permission lists and environment names on a member: deny and ask apply, an allow list
// waits for an approval naming its rules' digest and names what the last approval lacked, names
// take their values here write-only; a daemon before shared settings reports none and refuses them.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { rulesDigest } from '../src/fleetCapSettings.js';
import { WITHHELD } from '../src/fleetCapRequests.js';
import { connect, HELLO } from './helpers.js';
import { startDevDaemon } from '../src/daemon.js';

const FLEET = `f_${'c'.repeat(32)}`;
const OTHER = `m_${'b'.repeat(32)}`;
const at = Date.now() - 1000;
const field = (/** @type {unknown} */ value) => ({ value, updated_at: at, machine_id: OTHER });
const ALLOW = ['Bash(git status)', 'Bash(npm test)'];
const fields = {
  'cap.settings.allow': field({ rules: ALLOW, machines: 'all', shared_from: OTHER }),
  'cap.settings.deny': field({ rules: ['Read(.env)'], machines: 'all', shared_from: OTHER }),
  'cap.settings.ask': field({ rules: ['Bash(git push)'], machines: [OTHER], shared_from: OTHER }),
  'cap.settings.env': field({ names: ['EDITOR', 'HTTP_PROXY'], machines: 'all', shared_from: OTHER }),
};

/** @param {string} version */
async function member(version) {
  const daemon = await startDevDaemon({ port: 0, version });
  const control = await connect(daemon.base);
  await control.ask(HELLO);
  daemon.setFleet({ id: FLEET, fields });
  let n = 1;
  return {
    daemon,
    ask: (/** @type {string} */ type, params = {}) => control.ask({ id: ++n, type, ...params }),
    entry: (/** @type {string} */ key) => /** @type {any[]} */ (daemon.tree().fleet_capabilities ?? []).find((e) => e.key === key),
    close: () => {
      control.socket.close();
      return daemon.close();
    },
  };
}

describe('shared settings on a member from 0.700.0', () => {
  /** @type {Awaited<ReturnType<typeof member>>} */
  let m;
  before(async () => {
    m = await member('0.700.0');
  });
  after(() => m.close());

  it('reports deny applying, ask not for it, the allow list waiting with its digest, names missing', () => {
    const deny = m.entry('cap.settings.deny');
    assert.deepEqual([deny.state, deny.rules, deny.digest], ['loaded', 1, rulesDigest(['Read(.env)'])]);
    assert.equal(m.entry('cap.settings.ask').state, 'not_targeted');
    const allow = m.entry('cap.settings.allow');
    assert.deepEqual([allow.state, allow.rules, allow.digest, allow.added], ['needs_approval', 2, rulesDigest(ALLOW), undefined]);
    const env = m.entry('cap.settings.env');
    assert.deepEqual([env.state, env.missing, env.stored], ['loaded', ['EDITOR', 'HTTP_PROXY'], []]);
  });

  it('approves only the digest of the rules it holds, then names what a new list adds', async () => {
    const wrong = await m.ask('fleet.capability.approval', { key: 'cap.settings.allow', state: 'approved', digest: rulesDigest(['Bash(git status)']) });
    assert.deepEqual([wrong.error.code, wrong.error.data.reason, wrong.error.data.digest], ['invalid_state', 'changed', rulesDigest(ALLOW)]);
    assert.equal(m.entry('cap.settings.allow').state, 'needs_approval');
    const ok = await m.ask('fleet.capability.approval', { key: 'cap.settings.allow', state: 'approved', digest: rulesDigest(ALLOW) });
    assert.deepEqual(ok.result, { key: 'cap.settings.allow', state: 'approved' });
    assert.deepEqual([m.entry('cap.settings.allow').state, m.entry('cap.settings.allow').approved_digest], ['loaded', rulesDigest(ALLOW)]);
    const wider = ['Bash(git status)', 'Bash(npm test)', 'Bash(curl *)'];
    m.daemon.setFleet({ id: FLEET, fields: { ...fields, 'cap.settings.allow': field({ rules: wider, machines: 'all', shared_from: OTHER }) } });
    const moved = m.entry('cap.settings.allow');
    assert.deepEqual([moved.state, moved.digest, moved.approved_digest, moved.added], ['needs_approval', rulesDigest(wider), rulesDigest(ALLOW), ['Bash(curl *)']]);
    m.daemon.setFleet({ id: FLEET, fields });
    assert.equal(m.entry('cap.settings.allow').state, 'loaded');
  });

  it('keeps an allow list off, takes that back, and refuses what is not an allow list decision', async () => {
    await m.ask('fleet.capability.approval', { key: 'cap.settings.allow', state: 'declined' });
    assert.equal(m.entry('cap.settings.allow').state, 'declined');
    await m.ask('fleet.capability.approval', { key: 'cap.settings.allow', state: 'none' });
    assert.equal(m.entry('cap.settings.allow').state, 'needs_approval');
    for (const [params, code] of /** @type {[object, string][]} */ ([
      [{ key: 'cap.settings.deny', state: 'approved', digest: rulesDigest(['Read(.env)']) }, 'bad_request'],
      [{ key: 'cap.settings.ask', state: 'declined' }, 'bad_request'],
      [{ key: 'cap.settings.allow', state: 'approved' }, 'bad_request'],
      [{ key: 'cap.settings.nope', state: 'declined' }, 'not_found'],
    ])) {
      const { error } = await m.ask('fleet.capability.approval', params);
      assert.equal(error.code, code, JSON.stringify(params));
    }
    const batch = await m.ask('fleet.capability.approval', {
      items: [
        { key: 'cap.settings.allow', state: 'approved', digest: rulesDigest(ALLOW) },
        { key: 'cap.settings.deny', state: 'declined' },
      ],
    });
    assert.deepEqual(batch.result.items[0], { key: 'cap.settings.allow', ok: true });
    assert.equal(batch.result.items[1].code, 'bad_request');
    assert.deepEqual([m.entry('cap.settings.allow').state, m.entry('cap.settings.deny').state], ['loaded', 'loaded']);
  });

  it('sets a shared name write-only, clears it with null, and refuses a name or binding not shared', async () => {
    const set = await m.ask('fleet.capability.key', { key: 'cap.settings.env', name: 'EDITOR', binding: 'env', value: 'nvim-secret' });
    assert.deepEqual(set.result, { key: 'cap.settings.env', name: 'EDITOR', set: true });
    assert.deepEqual([m.entry('cap.settings.env').stored, m.entry('cap.settings.env').missing], [['EDITOR'], ['HTTP_PROXY']]);
    assert.ok(!JSON.stringify(m.daemon.tree()).includes('nvim-secret'));
    // Nor does the request log keep it.
    const logged = m.daemon.requests().filter((r) => r.type === 'fleet.capability.key');
    assert.deepEqual(logged.map((r) => r.params.value), [WITHHELD]);
    for (const [params, code] of /** @type {[object, string][]} */ ([
      [{ name: 'EDITOR', binding: 'd'.repeat(64), value: 'x' }, 'bad_request'],
      [{ name: 'PAGER', binding: 'env', value: 'less' }, 'invalid_state'],
      [{ name: 'EDITOR', binding: 'env', value: '' }, 'bad_request'],
    ])) {
      const { error } = await m.ask('fleet.capability.key', { key: 'cap.settings.env', ...params });
      assert.equal(error.code, code, JSON.stringify(params));
    }
    await m.ask('fleet.capability.key', { key: 'cap.settings.env', name: 'EDITOR', binding: 'env', value: null });
    assert.deepEqual([m.entry('cap.settings.env').stored, m.entry('cap.settings.env').missing], [[], ['EDITOR', 'HTTP_PROXY']]);
  });
});

describe('shared settings on a member below 0.700.0', () => {
  /** @type {Awaited<ReturnType<typeof member>>} */
  let m;
  before(async () => {
    m = await member('0.699.9');
  });
  after(() => m.close());

  it('reports none of them and refuses every settings request as a bad request', async () => {
    assert.deepEqual(/** @type {any[]} */ (m.daemon.tree().fleet_capabilities ?? []).filter((e) => e.kind === 'settings'), []);
    const approve = await m.ask('fleet.capability.approval', { key: 'cap.settings.allow', state: 'approved', digest: rulesDigest(ALLOW) });
    const key = await m.ask('fleet.capability.key', { key: 'cap.settings.env', name: 'EDITOR', binding: 'env', value: 'x' });
    const share = await m.ask('fleet.capability.share', { kind: 'settings', name: 'deny', rules: ['Read(.env)'] });
    assert.deepEqual([approve.error.code, key.error.code, share.error.code], ['bad_request', 'bad_request', 'bad_request']);
    assert.match(share.error.message, /0\.700\.0/);
  });
});
