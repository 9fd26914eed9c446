// @ts-check
// Babysit watches: starting one on a driven agent pane, the refusals, pause, resume (renewing
// from a limit), stop, the restart of a session the watch stopped for, the holds that follow
// the pane, a daemon from before cards, and the outside facts POST /__devdaemon/pane merges.
import assert from 'node:assert/strict';
import { beforeEach, describe, it } from 'node:test';
import { defaultTree, findPaneInTree, withPane } from '../src/tree.js';
import { daemonSuite, greeted } from './helpers.js';

const suite = daemonSuite();
const { ask } = suite;
const PR = 'https://github.com/acme/app/pull/12';
const watchOf = (/** @type {string} */ id) => findPaneInTree(suite.daemon.tree(), id)?.watch;

/** @param {Record<string, unknown>} body */
const patch = (body) =>
  fetch(`http://127.0.0.1:${suite.daemon.port}/__devdaemon/pane`, { method: 'POST', body: JSON.stringify(body) });

describe('babysit watches', () => {
  beforeEach(() => {
    suite.daemon.setTree(defaultTree());
    suite.daemon.setScript({});
  });

  it('starts a watch with the machine limits and answers it', async () => {
    const before = Date.now();
    const reply = await ask('pane.watch.set', { pane_id: 'p_agent', pr: PR, card: '#3536' });
    assert.equal(reply.type, 'ok');
    const watch = reply.result.watch;
    assert.deepEqual(watch, watchOf('p_agent'));
    assert.equal(watch.status, 'watching');
    assert.equal(watch.by, 'user');
    assert.deepEqual([watch.pending, watch.wakeups, watch.max_wakeups, watch.max_wakeups_per_hour], [0, 0, 100, 6]);
    assert.deepEqual(watch.pr, { url: PR, state: 'open' });
    assert.equal(watch.card.ref, '#3536');
    assert.match(watch.card.board_url, /^https:\/\//);
    assert.deepEqual(watch.coverage, { pr: 'covered', card: 'covered' });
    assert.deepEqual(watch.held_by, []);
    assert.ok(watch.next_check_at >= before + 180_000);
    assert.ok(watch.expires_at >= before + 24 * 3_600_000);
  });

  for (const [name, params, code] of /** @type {[string, Record<string, unknown>, string][]} */ ([
    ['an issue link', { pane_id: 'p_agent', pr: 'https://github.com/a/b/issues/1' }, 'bad_request'],
    ['a card of letters', { pane_id: 'p_agent', card: 'abc' }, 'bad_request'],
    ['neither target', { pane_id: 'p_agent' }, 'bad_request'],
    ['a terminal', { pane_id: 'p_shell', pr: PR }, 'invalid_state'],
    ['no such pane', { pane_id: 'p_nobody', pr: PR }, 'not_found'],
  ])) {
    it(`refuses ${name} with ${code}`, async () => {
      const reply = await ask('pane.watch.set', params);
      assert.equal(reply.error?.code, code);
      assert.equal(watchOf('p_agent'), undefined);
    });
  }

  it('refuses a device without the agent scope', async () => {
    suite.daemon.setScript({ helloResult: { scopes: ['view', 'workspace'] } });
    const viewer = await greeted(suite.daemon.base);
    try {
      for (const type of ['pane.watch.set', 'pane.watch.pause', 'pane.watch.resume', 'pane.watch.stop']) {
        const reply = await viewer.ask({ id: 2, type, pane_id: 'p_agent', pr: PR });
        assert.equal(reply.error?.code, 'forbidden', type);
      }
    } finally {
      viewer.socket.close();
    }
  });

  it('holds delivery while settled and mid-turn', async () => {
    await ask('pane.watch.set', { pane_id: 'p_agent', pr: PR });
    await ask('pane.settle', { pane_id: 'p_agent', settled: true });
    assert.deepEqual(watchOf('p_agent').held_by, ['settled']);
    await ask('pane.settle', { pane_id: 'p_agent', settled: false });
    suite.daemon.setTree(
      /** @type {any} */ (withPane(suite.daemon.tree(), 'p_agent', (p) => ({ ...p, agent: { ...p.agent, turn: 'running' } }))),
    );
    assert.deepEqual(watchOf('p_agent').held_by, ['busy']);
  });

  it('pauses, resumes, renews from a limit, and stops', async () => {
    assert.equal((await ask('pane.watch.pause', { pane_id: 'p_agent' })).error?.code, 'not_found');
    await ask('pane.watch.set', { pane_id: 'p_agent', pr: PR });
    await ask('pane.watch.pause', { pane_id: 'p_agent' });
    let watch = watchOf('p_agent');
    assert.deepEqual([watch.status, watch.paused_by, watch.next_check_at], ['paused', 'user', undefined]);
    await ask('pane.watch.resume', { pane_id: 'p_agent' });
    watch = watchOf('p_agent');
    assert.deepEqual([watch.status, watch.paused_by], ['watching', undefined]);
    assert.ok(watch.next_check_at > Date.now());

    await patch({ pane_id: 'p_agent', set: { watch: { status: 'attention', reason: 'wakeup_limit', wakeups: 100, expires_at: 5 } } });
    await ask('pane.watch.resume', { pane_id: 'p_agent' });
    watch = watchOf('p_agent');
    assert.deepEqual([watch.status, watch.reason, watch.wakeups], ['watching', undefined, 0]);
    assert.ok(watch.expires_at > Date.now());

    await patch({ pane_id: 'p_agent', set: { watch: { pending: 3 } } });
    await ask('pane.watch.stop', { pane_id: 'p_agent' });
    assert.equal(watchOf('p_agent'), undefined);
  });

  it('brings a stopped session’s watch back on restart, its pending out as one wakeup', async () => {
    await ask('pane.watch.set', { pane_id: 'p_agent', pr: PR });
    await patch({
      pane_id: 'p_agent',
      set: {
        status: 'exited',
        exit_code: 1,
        watch: { status: 'attention', reason: 'session_stopped', pending: 2, coverage: { manual_resume: { reason: 'session_stopped' } } },
      },
    });
    assert.equal((await ask('pane.restart', { pane_id: 'p_agent' })).type, 'ok');
    const watch = watchOf('p_agent');
    assert.deepEqual([watch.status, watch.reason, watch.pending, watch.wakeups], ['watching', undefined, 0, 1]);
    assert.equal(watch.coverage.manual_resume, undefined);
  });

  it('answers a daemon from before cards as one', async () => {
    suite.daemon.setScript({ watchCards: false });
    const alone = await ask('pane.watch.set', { pane_id: 'p_agent', card: '#3536' });
    assert.deepEqual(alone.error, { code: 'bad_request', message: 'pr must be a GitHub pull request link' });
    const both = await ask('pane.watch.set', { pane_id: 'p_agent', pr: PR, card: '#3536' });
    assert.equal(both.result.watch.card, undefined);
    assert.equal(both.result.watch.pr.url, PR);
  });

  it('checks on its pace: the check times move and nothing else', async () => {
    suite.daemon.setScript({ watchPaceMs: 20 });
    await ask('pane.watch.set', { pane_id: 'p_agent', pr: PR });
    const start = watchOf('p_agent');
    const tree = await suite.treeWhere((t) => findPaneInTree(t, 'p_agent')?.watch?.checked_at !== undefined);
    const checked = findPaneInTree(tree, 'p_agent').watch;
    assert.ok(checked.next_check_at > checked.checked_at);
    const { checked_at: _c, next_check_at: _n, ...rest } = checked;
    const { next_check_at: _s, ...startRest } = start;
    assert.deepEqual(rest, startRest);
    await ask('pane.watch.stop', { pane_id: 'p_agent' });
  });

  it('merges outside facts into a pane and refuses a bad patch', async () => {
    assert.equal((await patch({ pane_id: 'p_agent', set: { note: 'n', pr: { url: PR } }, unset: ['pr.url'] })).status, 200);
    const pane = findPaneInTree(suite.daemon.tree(), 'p_agent');
    assert.deepEqual([pane.note, pane.pr], ['n', {}]);
    assert.equal((await patch({ pane_id: 'p_nobody', set: {} })).status, 404);
    assert.equal((await patch({ pane_id: 'p_agent', set: { id: 'x' } })).status, 400);
    assert.equal((await patch({ pane_id: 'p_agent', unset: 'note' })).status, 400);
  });
});
