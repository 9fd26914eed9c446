// @ts-check
// A member's own decisions about the fleet's shared tools: approvals checked against the digest of
// what it holds (single and batch, "changed" and "not_held", at most 384 in one request), keeping a
// tool off and taking that back, and keys checked against the binding shown, never echoed.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { keyBinding, stdioDigest } from '../src/fleetReports.js';
import { connect, HELLO } from './helpers.js';
import { startDevDaemon } from '../src/daemon.js';

const FLEET = `f_${'c'.repeat(32)}`;
const OTHER = `m_${'b'.repeat(32)}`;
const SKILL = 'a'.repeat(64);
const at = Date.now() - 1000;
const field = (/** @type {unknown} */ value) => ({ value, updated_at: at, machine_id: OTHER });
const server = { transport: 'stdio', command: 'npx', args: ['docs'], secrets: ['API_KEY'], machines: 'all', shared_from: OTHER };
const plain = { transport: 'stdio', command: 'uvx', args: ['lint'], machines: 'all', shared_from: OTHER };

describe('decisions about shared tools on this machine', () => {
  /** @type {import('../src/daemon.js').DevDaemon} */
  let daemon;
  /** @type {Awaited<ReturnType<typeof connect>>} */
  let control;
  let n = 1;
  const ask = (/** @type {string} */ type, params = {}) => control.ask({ id: ++n, type, ...params });
  const entry = (/** @type {string} */ key) => /** @type {any[]} */ (daemon.tree().fleet_capabilities ?? []).find((e) => e.key === key);

  before(async () => {
    daemon = await startDevDaemon({ port: 0 });
    control = await connect(daemon.base);
    await control.ask(HELLO);
    daemon.setFleet({
      id: FLEET,
      fields: {
        'cap.mcp.docs': field(server),
        'cap.mcp.lint': field(plain),
        'cap.skill.review': field({ digest: SKILL, size: 1, files: 1, exec: 0, machines: 'all', shared_from: OTHER }),
      },
    });
  });
  after(() => {
    control.socket.close();
    return daemon.close();
  });

  it('approves only the digest it holds, and reads "changed since" once the definition moves', async () => {
    const wrong = await ask('fleet.capability.approval', { key: 'cap.mcp.lint', state: 'approved', digest: '9'.repeat(64) });
    assert.deepEqual([wrong.error.code, wrong.error.data.reason], ['invalid_state', 'changed']);
    assert.equal(entry('cap.mcp.lint').state, 'needs_approval');
    const ok = await ask('fleet.capability.approval', { key: 'cap.mcp.lint', state: 'approved', digest: stdioDigest(plain) });
    assert.deepEqual(ok.result, { key: 'cap.mcp.lint', state: 'approved' });
    assert.equal(entry('cap.mcp.lint').state, 'loaded');
    const moved = { ...plain, args: ['lint', '--fix'] };
    daemon.setFleet({ id: FLEET, fields: { .../** @type {any} */ (daemon.fleet())?.fields, 'cap.mcp.lint': field(moved) } });
    assert.deepEqual([entry('cap.mcp.lint').state, entry('cap.mcp.lint').approved_digest], ['needs_approval', stdioDigest(plain)]);
  });

  it('keeps a tool off, takes that back, and refuses what is not a decision', async () => {
    await ask('fleet.capability.approval', { key: 'cap.mcp.docs', state: 'declined' });
    assert.equal(entry('cap.mcp.docs').state, 'declined');
    await ask('fleet.capability.approval', { key: 'cap.mcp.docs', state: 'none' });
    assert.equal(entry('cap.mcp.docs').state, 'needs_approval');
    for (const [params, code] of /** @type {[object, string][]} */ ([
      [{ key: 'cap.mcp.docs', state: 'maybe' }, 'bad_request'],
      [{ key: 'cap.mcp.docs', state: 'approved' }, 'bad_request'],
      [{ key: 'cap.mcp.gone', state: 'declined' }, 'not_found'],
    ])) {
      const { error } = await ask('fleet.capability.approval', params);
      assert.equal(error.code, code, JSON.stringify(params));
    }
  });

  it('answers a batch per item: a skill whose files are not held is "not_held"; past 384 is over the cap', async () => {
    const reply = await ask('fleet.capability.approval', {
      items: [
        { key: 'cap.skill.review', state: 'approved', digest: SKILL },
        { key: 'cap.mcp.docs', state: 'approved', digest: stdioDigest(server) },
      ],
    });
    assert.deepEqual(reply.result.items[0], { ok: false, key: 'cap.skill.review', code: 'invalid_state', reason: 'not_held', message: "cap.skill.review's files are not held here yet" });
    assert.deepEqual(reply.result.items[1], { key: 'cap.mcp.docs', ok: true });
    // Approved, but its key is missing still.
    assert.deepEqual([entry('cap.mcp.docs').state, entry('cap.mcp.docs').missing], ['missing_secret', ['API_KEY']]);
    const many = Array.from({ length: 385 }, () => ({ key: 'cap.mcp.docs', state: 'declined' }));
    const over = await ask('fleet.capability.approval', { items: many });
    assert.equal(over.error.code, 'over_cap');
    assert.equal(entry('cap.mcp.docs').state, 'missing_secret');
  });

  it('takes a key only for the binding shown, never echoes it, and clears it with null', async () => {
    const binding = keyBinding(server);
    const stale = await ask('fleet.capability.key', { key: 'cap.mcp.docs', name: 'API_KEY', binding: '9'.repeat(64), value: 'sk-1' });
    assert.deepEqual([stale.error.code, stale.error.data.reason], ['invalid_state', 'changed']);
    const other = await ask('fleet.capability.key', { key: 'cap.mcp.docs', name: 'OTHER', binding, value: 'sk-1' });
    assert.equal(other.error.code, 'bad_request');
    const set = await ask('fleet.capability.key', { key: 'cap.mcp.docs', name: 'API_KEY', binding, value: 'sk-secret-value' });
    assert.deepEqual(set.result, { key: 'cap.mcp.docs', name: 'API_KEY', set: true });
    assert.deepEqual([entry('cap.mcp.docs').state, entry('cap.mcp.docs').stored, entry('cap.mcp.docs').missing], ['loaded', ['API_KEY'], []]);
    assert.ok(!JSON.stringify(daemon.tree()).includes('sk-secret-value'));
    await ask('fleet.capability.key', { key: 'cap.mcp.docs', name: 'API_KEY', binding, value: null });
    assert.deepEqual([entry('cap.mcp.docs').state, entry('cap.mcp.docs').missing], ['missing_secret', ['API_KEY']]);
  });
});
