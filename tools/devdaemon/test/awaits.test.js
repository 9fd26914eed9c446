// @ts-check
// Sessions waiting on each other: attaching a sub-session and its refusals, resolving, detaching
// and releasing, scripted child reports, blocking until another session settles, and notes.
import assert from 'node:assert/strict';
import { beforeEach, describe, it } from 'node:test';
import { defaultTree, findPaneInTree, withPane } from '../src/tree.js';
import { daemonSuite } from './helpers.js';

const suite = daemonSuite();
const { ask } = suite;
const paneOf = (/** @type {string} */ id) => findPaneInTree(suite.daemon.tree(), id);

/** The demo tree with a third driven session, "docs". */
function tree() {
  const t = defaultTree();
  const docs = { id: 'p_docs', kind: 'agent', title: 'claude', status: 'running', settled: false, snoozed_until: 0, agent: { vendor: 'claude', turn: 'idle' } };
  t.workspaces[1].tabs.push({ id: 't_docs', name: 'docs', panes: [docs] });
  return t;
}

/** @param {Record<string, unknown>} body */
const report = (body) =>
  fetch(`http://127.0.0.1:${suite.daemon.port}/__devdaemon/report`, { method: 'POST', body: JSON.stringify(body) });

describe('awaits', () => {
  beforeEach(() => suite.daemon.setTree(tree()));

  it('attaches a sub-session, holding once the turn is over', async () => {
    assert.equal((await ask('pane.await.attach', { pane_id: 'p_agent', target_pane_id: 'p_review' })).type, 'ok');
    assert.deepEqual(paneOf('p_agent')?.awaiting, {
      state: 'holding',
      children: [{ pane_id: 'p_review', title: 'review', status: 'running', attempt: 1, attached: true }],
    });
    assert.equal(paneOf('p_review')?.awaited_by, 'p_agent');
  });

  it('holds only pending while the parent is mid-turn', async () => {
    suite.daemon.setTree(/** @type {any} */ (withPane(tree(), 'p_agent', (p) => ({ ...p, agent: { ...p.agent, turn: 'running' } }))));
    await ask('pane.await.attach', { pane_id: 'p_agent', target_pane_id: 'p_review' });
    assert.equal(paneOf('p_agent')?.awaiting.state, 'pending');
  });

  it('refuses a target already awaited, one not running, and a cycle naming its path', async () => {
    await ask('pane.await.attach', { pane_id: 'p_agent', target_pane_id: 'p_review' });
    assert.equal((await ask('pane.await.attach', { pane_id: 'p_docs', target_pane_id: 'p_review' })).error.code, 'conflict');
    const cycle = await ask('pane.await.attach', { pane_id: 'p_review', target_pane_id: 'p_agent' });
    assert.equal(cycle.error.code, 'invalid_state');
    assert.match(cycle.error.message, /review → agent|agent → review/);
    suite.daemon.setTree(/** @type {any} */ (withPane(suite.daemon.tree(), 'p_docs', (p) => ({ ...p, status: 'exited' }))));
    assert.equal((await ask('pane.await.attach', { pane_id: 'p_agent', target_pane_id: 'p_docs' })).error.code, 'invalid_state');
    assert.equal((await ask('pane.await.attach', { pane_id: 'p_agent', target_pane_id: 'p_shell' })).error.code, 'invalid_state');
  });

  it('a report, a correction, a mark by the person, detach and release', async () => {
    await ask('pane.await.attach', { pane_id: 'p_agent', target_pane_id: 'p_review' });
    assert.equal((await report({ pane_id: 'p_review', status: 'failed' })).status, 200);
    assert.equal((await report({ pane_id: 'p_review', status: 'done', correct: true })).status, 200);
    const r = paneOf('p_review')?.report;
    assert.deepEqual([r.status, r.attempt, r.delivery, r.history.map((/** @type {any} */ h) => h.status)], ['done', 1, 'resume', ['failed']]);
    assert.equal(paneOf('p_agent')?.awaiting.children[0].status, 'done');
    assert.equal((await ask('pane.await.resolve', { pane_id: 'p_review', status: 'bogus' })).error.code, 'bad_request');
    await ask('pane.await.resolve', { pane_id: 'p_review', status: 'failed' });
    assert.deepEqual(paneOf('p_agent')?.awaiting.children[0].by, 'person');
    await ask('pane.await.detach', { pane_id: 'p_review' });
    assert.equal(paneOf('p_agent')?.awaiting, undefined);
    assert.equal(paneOf('p_review')?.awaited_by, undefined);
    await ask('pane.await.attach', { pane_id: 'p_agent', target_pane_id: 'p_docs' });
    suite.daemon.setTree(/** @type {any} */ (withPane(suite.daemon.tree(), 'p_agent', (p) => ({ ...p, status: 'exited' }))));
    assert.equal((await ask('pane.await.release', { pane_id: 'p_agent' })).error.code, 'invalid_state');
    suite.daemon.setTree(/** @type {any} */ (withPane(suite.daemon.tree(), 'p_agent', (p) => ({ ...p, status: 'running' }))));
    assert.equal((await ask('pane.await.release', { pane_id: 'p_agent' })).type, 'ok');
    assert.equal(paneOf('p_agent')?.awaiting, undefined);
    assert.equal(paneOf('p_docs')?.awaited_by, undefined);
  });
});

describe('blocks', () => {
  beforeEach(() => suite.daemon.setTree(tree()));

  it('blocks until the target settles', async () => {
    assert.deepEqual((await ask('pane.block.add', { pane_id: 'p_agent', target_pane_id: 'p_review' })).result, {});
    assert.deepEqual(paneOf('p_agent')?.block_hold, { remaining: 1 });
    assert.deepEqual(paneOf('p_review')?.blocks, ['p_agent']);
    await ask('pane.settle', { pane_id: 'p_review', settled: true });
    assert.equal(paneOf('p_agent')?.block_hold, undefined);
    assert.equal(paneOf('p_agent')?.blocked_by[0].state, 'released');
  });

  it('a settled target holds nothing', async () => {
    suite.daemon.setTree(/** @type {any} */ (withPane(tree(), 'p_review', (p) => ({ ...p, settled: true }))));
    assert.deepEqual((await ask('pane.block.add', { pane_id: 'p_agent', target_pane_id: 'p_review' })).result, { settled: true });
    assert.equal(paneOf('p_agent')?.block_hold, undefined);
  });

  it('refuses a sub-session and a cycle through a pending blocker', async () => {
    await ask('pane.await.attach', { pane_id: 'p_agent', target_pane_id: 'p_review' });
    assert.equal((await ask('pane.block.add', { pane_id: 'p_agent', target_pane_id: 'p_review' })).error.code, 'invalid_state');
    await ask('pane.block.add', { pane_id: 'p_docs', target_pane_id: 'p_agent' });
    const loop = await ask('pane.block.add', { pane_id: 'p_review', target_pane_id: 'p_docs' });
    assert.equal(loop.error.code, 'invalid_state');
    assert.match(loop.error.message, /cycle/);
  });
});

describe('retention', () => {
  beforeEach(() => suite.daemon.setTree(tree()));

  it('a settled pane carries the machine plan, and loses it when unsettled', async () => {
    const before = Date.now();
    await ask('pane.settle', { pane_id: 'p_review', settled: true });
    const plan = paneOf('p_review')?.retention;
    assert.equal(plan.action, 'archive');
    assert.ok(plan.due_at >= before + 7 * 86_400_000);
    await ask('pane.settle', { pane_id: 'p_review', settled: false });
    assert.equal(paneOf('p_review')?.retention, undefined);
    const failed = withPane(tree(), 'p_review', (p) => ({ ...p, status: 'exited', exit_code: 1 }));
    suite.daemon.setTree(/** @type {any} */ ({ ...failed, settings: { ...failed?.settings, settled_retention: { days: 1, action: 'delete' } } }));
    await ask('pane.settle', { pane_id: 'p_review', settled: true });
    assert.deepEqual(paneOf('p_review')?.retention, { action: 'delete', reason: 'failure' });
  });
});

describe('notes', () => {
  beforeEach(() => suite.daemon.setTree(tree()));

  it('sets, trims, bounds and removes a note', async () => {
    const emoji = '🙂'.repeat(2000);
    assert.equal((await ask('pane.note.set', { pane_id: 'p_agent', text: `${emoji}  \n` })).type, 'ok');
    assert.equal(paneOf('p_agent')?.note, emoji);
    assert.equal((await ask('pane.note.set', { pane_id: 'p_agent', text: 'x'.repeat(2001) })).error.code, 'bad_request');
    assert.equal((await ask('pane.note.set', { pane_id: 'p_agent', text: '   ' })).type, 'ok');
    assert.equal(paneOf('p_agent')?.note, undefined);
  });
});
