// @ts-check
// Usage limits: a restart onto another pool of the session's own vendor, the refusals of an
// unknown or foreign profile, the continue claim a script switch adds, and the capacity continue
// of an eligible recovery only.
import assert from 'node:assert/strict';
import { beforeEach, describe, it } from 'node:test';
import { CAPACITY_RECOVERY_ID, LIMITS_CODEX_PANE_ID, LIMITS_PANE_ID, limitsEvents, withLimitsWorkspace } from '../src/limits.js';
import { defaultTree, findPaneInTree } from '../src/tree.js';
import { daemonSuite, dial } from './helpers.js';

const suite = daemonSuite();
const { ask } = suite;
const agentOf = (/** @type {string} */ id) => findPaneInTree(suite.daemon.tree(), id)?.agent;

/** The first session.started of a pane's stream, and the socket. @param {string} id */
async function started(id) {
  const conn = await dial(suite.daemon.base, id);
  const snapshot = await conn.next();
  assert.equal(snapshot.type, 'snapshot');
  return { conn, first: snapshot.events.find((/** @type {any} */ e) => e.type === 'session.started') };
}

describe('usage limits', () => {
  beforeEach(() => {
    suite.daemon.setScript({});
    suite.daemon.setTree(/** @type {any} */ (withLimitsWorkspace(defaultTree())));
  });

  it('holds a Claude session out of its 5-hour window and three provider profiles', () => {
    const out = agentOf(LIMITS_PANE_ID).pool_out;
    assert.equal(out.window, 'five_hour');
    assert.ok(out.resets_at > Date.now() / 1000);
    const vendors = suite.daemon.tree().settings.provider_profiles.map((/** @type {any} */ p) => p.vendor);
    assert.deepEqual(vendors, ['claude', 'claude', 'codex']);
    const codex = limitsEvents(LIMITS_CODEX_PANE_ID, 1000, []) ?? [];
    assert.equal(codex.find((e) => e.type === 'session.error')?.capacity_recovery_id, CAPACITY_RECOVERY_ID);
  });

  it('restarts onto a profile and back to the login, leaving the pool that ran out', async () => {
    assert.equal((await ask('pane.restart', { pane_id: LIMITS_PANE_ID, profile_id: 'prof_work', force: true })).type, 'ok');
    assert.deepEqual(agentOf(LIMITS_PANE_ID).profile, { id: 'prof_work', name: 'Work API' });
    assert.equal(agentOf(LIMITS_PANE_ID).pool_out, undefined);
    assert.equal((await ask('pane.restart', { pane_id: LIMITS_PANE_ID, profile_id: '', force: true })).type, 'ok');
    assert.equal(agentOf(LIMITS_PANE_ID).profile, undefined);
  });

  for (const [profile, code] of /** @type {const} */ ([
    ['prof_none', 'not_found'],
    ['prof_codex', 'invalid_state'],
  ])) {
    it(`refuses ${profile} with ${code} and changes nothing`, async () => {
      const before = agentOf(LIMITS_PANE_ID);
      const answer = await ask('pane.restart', { pane_id: LIMITS_PANE_ID, profile_id: profile, force: true });
      assert.equal(answer.error?.code, code);
      assert.deepEqual(agentOf(LIMITS_PANE_ID), before);
    });
  }

  it('claims a continue on another vendor only while the script says so', async () => {
    const plain = await started(LIMITS_PANE_ID);
    assert.equal(plain.first.capabilities.includes('continue_other_vendor'), false);
    plain.conn.socket.close();
    suite.daemon.setScript({ continueOtherVendor: true });
    const claimed = await started(LIMITS_CODEX_PANE_ID);
    assert.equal(claimed.first.capabilities.includes('continue_other_vendor'), true);
    claimed.conn.socket.close();
  });

  it('continues an eligible recovery once and plays a turn; refuses another id or a used one', async () => {
    assert.equal((await ask('agent.capacity.continue', { pane_id: LIMITS_CODEX_PANE_ID, recovery_id: 'cr_other' })).error?.code, 'invalid_state');
    assert.equal((await ask('agent.capacity.continue', { pane_id: LIMITS_PANE_ID, recovery_id: CAPACITY_RECOVERY_ID })).error?.code, 'invalid_state');
    assert.equal((await ask('agent.capacity.continue', { pane_id: LIMITS_CODEX_PANE_ID })).error?.code, 'bad_request');
    const { conn } = await started(LIMITS_CODEX_PANE_ID);
    assert.equal((await ask('agent.capacity.continue', { pane_id: LIMITS_CODEX_PANE_ID, recovery_id: CAPACITY_RECOVERY_ID })).type, 'ok');
    assert.equal(agentOf(LIMITS_CODEX_PANE_ID).capacity_recovery.state, 'continued');
    for (;;) {
      const frame = await conn.next();
      if (frame.event?.type === 'turn.started') break;
    }
    conn.socket.close();
    assert.equal((await ask('agent.capacity.continue', { pane_id: LIMITS_CODEX_PANE_ID, recovery_id: CAPACITY_RECOVERY_ID })).error?.code, 'invalid_state');
  });
});
