// @ts-check
// The inbox requests: a visit marks an exited pane's exit seen, a snooze wakes at its time and
// pushes the tree, and a finished turn raises the reply counter; a worktree is removed with its
// panes; wrong requests are refused with the daemon's codes.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { findPaneInTree } from '../src/tree.js';
import { attentionHandlers, cancelWakes } from '../src/attention.js';
import { defaultTree, withPane } from '../src/tree.js';
import { daemonSuite, dial } from './helpers.js';

const suite = daemonSuite();
const { ask, treeWhere } = suite;

const paneOf = (/** @type {any} */ tree, /** @type {string} */ id) => findPaneInTree(tree, id);

describe('inbox requests', () => {
  it('a visit marks only an exited pane seen and leaves settling alone', async () => {
    const tree = suite.daemon.tree();
    suite.daemon.setTree(
      /** @type {any} */ (withPane(tree, 'p_notes', (p) => ({ ...p, status: 'exited', exit_code: 1 }))),
    );
    assert.equal((await ask('pane.settle', { pane_id: 'p_notes' })).type, 'ok');
    assert.equal((await ask('pane.settle', { pane_id: 'p_shell' })).type, 'ok');
    const after = suite.daemon.tree();
    assert.deepEqual([paneOf(after, 'p_notes').exit_seen, paneOf(after, 'p_notes').settled], [true, false]);
    assert.equal(paneOf(after, 'p_shell').exit_seen, undefined);
    const refused = await ask('pane.settle', { pane_id: 'p_nobody' });
    assert.equal(refused.error?.code, 'not_found');
  });

  it('a snooze wakes at its time: the pane is unsettled and the tree pushed', (t) => {
    t.mock.timers.enable({ apis: ['setTimeout', 'Date'], now: 1_000_000 });
    /** @type {any[]} */
    const pushed = [];
    const ctx = /** @type {any} */ ({ tree: defaultTree(), setTree(/** @type {any} */ tree) { ctx.tree = tree; pushed.push(tree); } });
    attentionHandlers['pane.snooze']?.({ pane_id: 'p_shell', until: 1_000_150 }, ctx);
    t.mock.timers.tick(149);
    assert.equal(paneOf(ctx.tree, 'p_shell').settled, true);
    t.mock.timers.tick(1);
    assert.deepEqual([paneOf(ctx.tree, 'p_shell').settled, paneOf(ctx.tree, 'p_shell').snoozed_until], [false, 0]);
    assert.equal(pushed.length, 2);
  });

  it('an unsettle cancels the wake, so a later snooze is not cut short', (t) => {
    // The handlers on a tree of their own, under the test's clock.
    t.mock.timers.enable({ apis: ['setTimeout', 'Date'], now: 1_000_000 });
    const ctx = /** @type {any} */ ({ tree: defaultTree(), setTree(/** @type {any} */ tree) { ctx.tree = tree; } });
    const run = (/** @type {string} */ type, /** @type {Record<string, unknown>} */ params) => attentionHandlers[type]?.(params, ctx);
    run('pane.snooze', { pane_id: 'p_shell', until: 1_000_100 });
    run('pane.settle', { pane_id: 'p_shell', settled: false });
    run('pane.snooze', { pane_id: 'p_shell', until: 1_000_000 + 3_600_000 });
    t.mock.timers.tick(200);
    assert.deepEqual([paneOf(ctx.tree, 'p_shell').settled, paneOf(ctx.tree, 'p_shell').snoozed_until], [true, 4_600_000]);
    t.mock.timers.tick(3_600_000);
    assert.deepEqual([paneOf(ctx.tree, 'p_shell').settled, paneOf(ctx.tree, 'p_shell').snoozed_until], [false, 0]);
    cancelWakes(ctx);
  });

  it('every finished turn raises the reply counter', async () => {
    const before = paneOf(suite.daemon.tree(), 'p_agent').agent.incoming_seq ?? 0;
    suite.daemon.playAgent({ pane_id: 'p_agent', steps: 1, interval_ms: 0 });
    const done = await treeWhere((t) => (paneOf(t, 'p_agent').agent.incoming_seq ?? 0) > before);
    assert.equal(paneOf(done, 'p_agent').agent.incoming_seq, before + 1);
    assert.equal(paneOf(done, 'p_agent').agent.turn, 'idle');
  });

  it('the reply to a message sent between turns raises it too, once the reply is done', async () => {
    const before = paneOf(suite.daemon.tree(), 'p_agent').agent.incoming_seq ?? 0;
    const conn = await dial(suite.daemon.base, 'p_agent');
    await conn.next();
    conn.socket.send(JSON.stringify({ type: 'steer', text: 'and now?', images: [], ref: 'r9' }));
    const done = await treeWhere((t) => (paneOf(t, 'p_agent').agent.incoming_seq ?? 0) > before);
    assert.equal(paneOf(done, 'p_agent').agent.incoming_seq, before + 1);
    assert.equal(paneOf(done, 'p_agent').agent.turn, 'idle');
    conn.socket.close();
  });
});

describe('closing requests', () => {
  it('removes a worktree: the panes working in it close and its record goes', async () => {
    for (const [params, code] of /** @type {[Record<string, unknown>, string][]} */ ([
      [{ pane_id: 'p_shell' }, 'invalid_state'],
      [{ pane_id: 'p_nobody' }, 'not_found'],
      [{}, 'bad_request'],
    ])) {
      const answer = await ask('worktree.remove', params);
      assert.equal(answer.error?.code, code, JSON.stringify(params));
    }
    const answer = await ask('worktree.remove', { pane_id: 'p_build' });
    assert.deepEqual(answer.result, { closed: ['p_build'] });
    const tree = suite.daemon.tree();
    assert.equal(paneOf(tree, 'p_build'), null);
    assert.ok(paneOf(tree, 'p_agent'));
    const left = tree.workspaces[0].worktrees.map((/** @type {any} */ w) => w.id);
    assert.ok(!left.includes('wt_feat_x'));
    assert.deepEqual(left, ['wt_vendor', 'wt_kept', 'wt_shared', 'wt_stuck', 'wt_done', 'wt_old']);
  });
});
