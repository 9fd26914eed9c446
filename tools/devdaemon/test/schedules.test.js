// @ts-check
// Schedules: setting one of each kind with its checks, the per-session cap, the features a
// daemon may lack, pause, resume and cancel by id, a run sending the instruction, and the end at
// the run limit.
import assert from 'node:assert/strict';
import { beforeEach, describe, it } from 'node:test';
import { nextDaily } from '../src/schedules.js';
import { defaultTree, findPaneInTree, withPane } from '../src/tree.js';
import { daemonSuite } from './helpers.js';

const suite = daemonSuite();
const { ask } = suite;
const paneOf = () => /** @type {Record<string, any>} */ (findPaneInTree(suite.daemon.tree(), 'p_agent'));
const EVERY = { pane_id: 'p_agent', kind: 'every', instruction: 'Check CI', every_s: 3600, max_runs: 2, max_hours: 48, zone: 'Europe/Berlin' };

/** @param {Record<string, unknown>} body */
const run = (body) =>
  fetch(`http://127.0.0.1:${suite.daemon.port}/__devdaemon/schedule/run`, { method: 'POST', body: JSON.stringify(body) });

describe('schedules', () => {
  beforeEach(() => {
    suite.daemon.setTree(defaultTree());
    suite.daemon.setScript({});
  });

  it('sets an every schedule and writes both fields', async () => {
    const before = Date.now();
    const reply = await ask('pane.schedule.set', EVERY);
    assert.equal(reply.type, 'ok');
    const pane = paneOf();
    assert.equal(pane.schedules.length, 1);
    assert.deepEqual(pane.schedule, pane.schedules[0]);
    const s = pane.schedule;
    assert.equal(s.status, 'scheduled');
    assert.equal(s.zone, 'Europe/Berlin');
    assert.ok(s.next_due >= before + 3_600_000);
    assert.ok(s.expires_at >= before + 48 * 3_600_000);
  });

  for (const [name, params, code] of /** @type {[string, Record<string, unknown>, string][]} */ ([
    ['a short gap', { ...EVERY, every_s: 600 }, 'bad_request'],
    ['too many runs', { ...EVERY, max_runs: 101 }, 'bad_request'],
    ['an empty instruction', { ...EVERY, instruction: '  ' }, 'bad_request'],
    ['a once schedule too soon', { pane_id: 'p_agent', kind: 'once', instruction: 'x', at_ms: Date.now() + 1000 }, 'bad_request'],
    ['a bad clock', { pane_id: 'p_agent', kind: 'daily', instruction: 'x', at: '25:00', max_runs: 1, max_hours: 24 }, 'bad_request'],
    ['unordered weekdays', { pane_id: 'p_agent', kind: 'daily', instruction: 'x', at: '09:00', weekdays: [3, 1], max_runs: 1, max_hours: 24 }, 'bad_request'],
    ['a bad zone', { ...EVERY, zone: 'Mars/Base' }, 'bad_request'],
    ['a terminal', { ...EVERY, pane_id: 'p_shell' }, 'invalid_state'],
  ])) {
    it(`refuses ${name} with ${code}`, async () => {
      const reply = await ask('pane.schedule.set', params);
      assert.equal(reply.error?.code, code);
      assert.equal(paneOf().schedules, undefined);
    });
  }

  it('keeps at most eight live schedules a session', async () => {
    for (let i = 0; i < 8; i += 1) assert.equal((await ask('pane.schedule.set', { ...EVERY, add: true })).type, 'ok');
    assert.equal((await ask('pane.schedule.set', { ...EVERY, add: true })).error?.code, 'invalid_state');
    // Replacing one is not another.
    const id = paneOf().schedules[0].id;
    assert.equal((await ask('pane.schedule.set', { ...EVERY, schedule_id: id })).type, 'ok');
    assert.equal(paneOf().schedules.length, 8);
  });

  it('refuses weekdays and schedule ids to a daemon without the features', async () => {
    suite.daemon.setScript({ helloResult: { features: ['devdaemon'] } });
    const daily = { pane_id: 'p_agent', kind: 'daily', instruction: 'x', at: '09:00', weekdays: [1], max_runs: 1, max_hours: 24 };
    assert.equal((await ask('pane.schedule.set', daily)).error?.code, 'bad_request');
    assert.equal((await ask('pane.schedule.set', { ...EVERY, add: true })).error?.code, 'bad_request');
    assert.equal((await ask('pane.schedule.set', { pane_id: 'p_agent', kind: 'keepalive', duration_s: 3600 })).error?.code, 'bad_request');
  });

  it('takes a keepalive only on Claude without the five-minute cache', async () => {
    const keepalive = { pane_id: 'p_agent', kind: 'keepalive', duration_s: 3600 };
    suite.daemon.setTree({ ...defaultTree(), settings: { cache_ttl: '5m' } });
    assert.equal((await ask('pane.schedule.set', keepalive)).error?.code, 'invalid_state');
    suite.daemon.setTree(defaultTree());
    const reply = await ask('pane.schedule.set', keepalive);
    assert.equal(reply.type, 'ok');
    assert.equal(paneOf().schedule.kind, 'keepalive');
    assert.equal(paneOf().schedule.awaiting_cache_ttl, true);
  });

  it('pauses, resumes and cancels by id, and asks for the id among several', async () => {
    await ask('pane.schedule.set', EVERY);
    await ask('pane.schedule.set', { ...EVERY, add: true, every_s: 7200 });
    const [first] = paneOf().schedules;
    assert.equal((await ask('pane.schedule.pause', { pane_id: 'p_agent' })).error?.code, 'bad_request');
    await ask('pane.schedule.pause', { pane_id: 'p_agent', schedule_id: first.id });
    assert.equal(paneOf().schedules[0].status, 'paused');
    assert.equal((await ask('pane.schedule.pause', { pane_id: 'p_agent', schedule_id: first.id })).error?.code, 'invalid_state');
    await ask('pane.schedule.resume', { pane_id: 'p_agent', schedule_id: first.id });
    assert.equal(paneOf().schedules[0].status, 'scheduled');
    await ask('pane.schedule.cancel', { pane_id: 'p_agent', schedule_id: first.id });
    assert.equal(paneOf().schedules[0].status, 'cancelled');
    assert.equal(paneOf().schedules[0].next_due, undefined);
  });

  it('a run sends the instruction, counts it, and ends at the run limit', async () => {
    await ask('pane.schedule.set', EVERY);
    assert.equal((await run({ pane_id: 'p_agent' })).status, 200);
    let s = paneOf().schedule;
    assert.equal(s.runs, 1);
    assert.equal(s.last_result, 'sent');
    assert.equal(s.status, 'scheduled');
    // Mid-turn the message waits its turn.
    suite.daemon.setTree(/** @type {any} */ (withPane(suite.daemon.tree(), 'p_agent', (p) => ({ ...p, agent: { ...p.agent, turn: 'running' } }))));
    await run({ pane_id: 'p_agent' });
    s = paneOf().schedule;
    assert.equal(s.runs, 2);
    assert.equal(s.last_result, 'queued');
    assert.equal(s.status, 'completed');
    assert.equal((await run({ pane_id: 'p_agent' })).status, 400);
  });

  it('computes the next daily run in the zone, on the days picked', () => {
    // Wed 14 Oct 2026 12:00 UTC; 09:00 in New York is 13:00 UTC.
    const now = Date.UTC(2026, 9, 14, 12, 0);
    assert.equal(nextDaily('09:00', undefined, 'America/New_York', now), Date.UTC(2026, 9, 14, 13, 0));
    assert.equal(nextDaily('07:00', undefined, 'Europe/Berlin', now), Date.UTC(2026, 9, 15, 5, 0));
    // Mondays only: Mon 19 Oct, 07:00 CEST.
    assert.equal(nextDaily('07:00', [1], 'Europe/Berlin', now), Date.UTC(2026, 9, 19, 5, 0));
    // Across the clock change on 25 Oct: 07:00 CET is 06:00 UTC.
    assert.equal(nextDaily('07:00', [1], 'Europe/Berlin', Date.UTC(2026, 9, 20, 0, 0)), Date.UTC(2026, 9, 26, 6, 0));
  });
});
