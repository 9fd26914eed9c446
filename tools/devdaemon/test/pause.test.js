// @ts-check
// The graceful pause: an idle agent is held at once and a running turn once it ends (steered, with
// its note), a pending permission blocks, terminals are not covered, new turns wait behind the
// barrier, a resume lets members go one at a time, and resuming a preparing batch cancels it.
import assert from 'node:assert/strict';
import { beforeEach, describe, it } from 'node:test';
import { defaultTree, findPaneInTree, withPane } from '../src/tree.js';
import { connect, daemonSuite, dial, HELLO } from './helpers.js';
import { startDevDaemon } from '../src/daemon.js';

const suite = daemonSuite();
const { ask } = suite;
const script = (/** @type {Record<string, unknown>} */ body) =>
  fetch(`http://127.0.0.1:${suite.daemon.port}/__devdaemon/pause`, { method: 'POST', body: JSON.stringify(body) }).then((r) => r.json());
const member = (/** @type {any} */ batch, /** @type {string} */ id) => batch.members.find((/** @type {any} */ m) => m.pane_id === id);
const phaseIs = (/** @type {string} */ phase) => (/** @type {any} */ f) => f.event === 'pause.changed' && f.pause?.phase === phase;
/** @param {string} turn */
const withTurn = (turn) => withPane(defaultTree(), 'p_agent', (p) => ({ ...p, agent: { ...p.agent, turn } }));
let round = 0;
const start = (/** @type {Record<string, unknown>} */ extra = {}) => ask('pause.start', { request_id: `pa-test-${round++}`, ...extra });

describe('graceful pause', () => {
  beforeEach(async () => {
    const held = (await ask('pause.get', {})).result.pause;
    if (held && (held.phase === 'preparing' || held.phase === 'paused')) {
      await ask('pause.resume', { batch_id: held.id });
      if (held.phase === 'paused') await suite.eventWhere(phaseIs('resumed'));
    }
    await script({ unavailable: [], fail_resume: [] });
    suite.daemon.setTree(defaultTree());
  });

  for (const [name, params] of /** @type {[string, Record<string, unknown>][]} */ ([
    ['no request id', {}],
    ['an empty request id', { request_id: '' }],
    ['a request id of 65 characters', { request_id: 'a'.repeat(65) }],
    ['a request id with a blank', { request_id: 'pa 1' }],
    ['another origin', { request_id: 'pa-1', origin: 'cron' }],
    ['a steer that is no boolean', { request_id: 'pa-1', steer: 'yes' }],
  ])) {
    it(`refuses ${name}`, async () => {
      assert.equal((await ask('pause.start', params)).error?.code, 'bad_request');
      assert.equal((await ask('pause.get', {})).result.pause?.phase === 'preparing', false);
    });
  }

  it('holds an idle agent at once, leaves terminals out, and holds new turns until the resume', async () => {
    const { pause } = (await start({ origin: 'update' })).result;
    assert.equal(pause.phase, 'paused');
    assert.equal(pause.barrier, true);
    assert.equal(pause.origin, 'update');
    assert.equal(member(pause, 'p_agent').state, 'paused');
    assert.equal(member(pause, 'p_shell').state, 'unsupported');
    assert.equal(pause.totals.paused, member(pause, 'p_agent') ? pause.members.filter((/** @type {any} */ m) => m.state === 'paused').length : 0);
    assert.deepEqual((await ask('pause.get', {})).result.pause, pause);
    // A second start while it holds is refused; the same request id answers the same batch.
    assert.equal((await start()).error?.code, 'invalid_state');
    assert.equal((await ask('pause.start', { request_id: pause.request_id })).result.pause.id, pause.id);

    const conn = await dial(suite.daemon.base, 'p_agent');
    await conn.next();
    conn.socket.send(JSON.stringify({ type: 'send', text: 'after the pause' }));
    await suite.treeWhere((t) => findPaneInTree(t, 'p_agent')?.agent?.queued?.length === 1);
    assert.equal(findPaneInTree(suite.daemon.tree(), 'p_agent')?.agent.turn, 'idle');

    const resumed = (await ask('pause.resume', { batch_id: pause.id })).result.pause;
    assert.equal(resumed.phase, 'resuming');
    assert.equal(resumed.barrier, false);
    const steps = [];
    for (;;) {
      const f = await suite.eventWhere((e) => e.event === 'pause.changed');
      steps.push(f.pause.totals.resuming ?? 0);
      if (f.pause.phase === 'resumed') break;
    }
    // One member at a time.
    assert.deepEqual(steps, [...steps].sort((a, b) => b - a));
    assert.equal(new Set(steps).size, steps.length);
    // The held message went out once its session was let go.
    assert.deepEqual(findPaneInTree(suite.daemon.tree(), 'p_agent')?.agent.queued, []);
    conn.socket.close();
  });

  it('lets a running turn finish, steered, and pauses it with its note when the turn ends', async () => {
    suite.daemon.setTree(withTurn('running'));
    const { pause } = (await start()).result;
    assert.equal(pause.phase, 'preparing');
    assert.deepEqual({ state: member(pause, 'p_agent').state, steered: member(pause, 'p_agent').steered }, { state: 'finishing', steered: true });
    suite.daemon.setTree(withTurn('idle'));
    const paused = (await suite.eventWhere(phaseIs('paused'))).pause;
    assert.equal(member(paused, 'p_agent').state, 'paused');
    assert.match(member(paused, 'p_agent').checkpoint, /next:/);
    assert.ok(paused.ready_at >= paused.started_at);
  });

  it('a pending permission blocks, and a resume while preparing cancels the batch', async () => {
    suite.daemon.setTree(withTurn('awaiting_permission'));
    const { pause } = (await start({ steer: false })).result;
    assert.equal(pause.phase, 'preparing');
    assert.equal(member(pause, 'p_agent').state, 'blocked');
    assert.equal(member(pause, 'p_agent').blockers[0].kind, 'approval');
    const cancelled = (await ask('pause.resume', { batch_id: pause.id })).result.pause;
    assert.equal(cancelled.phase, 'cancelled');
    assert.equal(cancelled.barrier, false);
    assert.ok(cancelled.ended_at > 0);
    assert.equal((await ask('pause.resume', { batch_id: 'pb_other' })).error?.code, 'not_found');
  });

  it('plays unreachable members, a failed resume and a recovered batch', async () => {
    await script({ unavailable: ['p_agent'] });
    const { pause } = (await start()).result;
    assert.equal(member(pause, 'p_agent').state, 'unavailable');
    await ask('pause.resume', { batch_id: pause.id });
    await suite.eventWhere(phaseIs('resumed'));
    await script({ unavailable: [], fail_resume: ['p_agent'] });
    const second = (await start()).result.pause;
    await ask('pause.resume', { batch_id: second.id });
    const ended = (await suite.eventWhere(phaseIs('resumed'))).pause;
    assert.equal(member(ended, 'p_agent').state, 'failed');
    // A retry resumes the failed member again.
    await script({ fail_resume: [] });
    assert.equal((await ask('pause.resume', { batch_id: ended.id })).result.pause.phase, 'resuming');
    const retried = (await suite.eventWhere(phaseIs('resumed'))).pause;
    assert.equal(member(retried, 'p_agent').state, 'resumed');
    const recovered = (await script({ recovered: true })).pause;
    assert.deepEqual([recovered.phase, recovered.recovered, recovered.members.length], ['paused', true, 0]);
  });
});

describe('an older daemon', () => {
  it('names no pause feature when its hello says otherwise', async () => {
    const old = await startDevDaemon({ port: 0 });
    const fresh = await connect(old.base);
    assert.ok((await fresh.ask(HELLO)).result.features.includes('graceful_pause'));
    fresh.socket.close();
    old.setScript({ helloResult: { features: ['devdaemon'] } });
    const control = await connect(old.base);
    assert.equal((await control.ask(HELLO)).result.features.includes('graceful_pause'), false);
    control.socket.close();
    await old.close();
  });
});
