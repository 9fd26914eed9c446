// @ts-check
// Card queues: create starts owners up to the ceiling in the queue's workspace, a stale revision
// is "conflict" with the current queue, an order must name every live card once, approving a
// proposal and stopping and deleting an ended queue, each change raising the revision.
import assert from 'node:assert/strict';
import { beforeEach, describe, it } from 'node:test';
import { defaultTree, findPaneInTree } from '../src/tree.js';
import { daemonSuite } from './helpers.js';

const suite = daemonSuite();
const { ask } = suite;
const NEW = { workspace_id: 'w_demo', title: 'Parser fixes', cards: ['#1', '#2', '#3'], ceiling: 2, spawn: { vendor: 'claude' } };
const play = (/** @type {Record<string, unknown>} */ body) =>
  fetch(`http://127.0.0.1:${suite.daemon.port}/__devdaemon/queue`, { method: 'POST', body: JSON.stringify(body) });

describe('card queues', () => {
  beforeEach(() => suite.daemon.setTree(defaultTree()));

  it('creates a queue and starts owners up to the ceiling, named after their cards', async () => {
    const { result } = await ask('queue.create', NEW);
    const { queue } = result;
    assert.deepEqual(queue.cards.map((/** @type {any} */ c) => c.state), ['working', 'working', 'queued']);
    const owner = queue.cards[0];
    const demo = suite.daemon.tree().workspaces.find((/** @type {any} */ w) => w.id === 'w_demo');
    const tab = demo.tabs.find((/** @type {any} */ t) => t.id === owner.owner_tab_id);
    assert.equal(tab.name, '#1');
    assert.equal(findPaneInTree(suite.daemon.tree(), owner.owner_pane_id)?.agent?.vendor, 'claude');
    assert.deepEqual(suite.daemon.tree().card_queues, [queue]);
  });

  for (const [name, params] of /** @type {[string, Record<string, unknown>][]} */ ([
    ['an empty title', { ...NEW, title: ' ' }],
    ['a bad reference', { ...NEW, cards: ['12'] }],
    ['a ceiling of 9', { ...NEW, ceiling: 9 }],
    ['another vendor', { ...NEW, spawn: { vendor: 'gemini' } }],
    ['a long note', { ...NEW, note: 'é'.repeat(2049) }],
  ])) {
    it(`refuses ${name}`, async () => {
      assert.equal((await ask('queue.create', params)).error?.code, 'bad_request');
    });
  }

  it('refuses a stale revision with the current queue, and an order that misses a card', async () => {
    const { queue } = (await ask('queue.create', NEW)).result;
    const stale = await ask('queue.update', { queue_id: queue.id, revision: queue.revision - 1, ceiling: 3 });
    assert.equal(stale.error?.code, 'conflict');
    assert.deepEqual(stale.error?.data?.queue, queue);
    const bad = await ask('queue.update', { queue_id: queue.id, revision: queue.revision, order: ['#1', '#2'] });
    assert.equal(bad.error?.code, 'bad_request');
    const moved = await ask('queue.update', { queue_id: queue.id, revision: queue.revision, order: ['#3', '#1', '#2'] });
    assert.deepEqual(moved.result.queue.cards.map((/** @type {any} */ c) => c.ref), ['#3', '#1', '#2']);
    assert.equal(moved.result.queue.revision, queue.revision + 1);
  });

  it('approves a proposal, stops, and deletes only once ended', async () => {
    const { queue } = (await ask('queue.create', { ...NEW, ceiling: 3 })).result;
    await play({ queue_id: queue.id, propose: '#9' });
    let now = suite.daemon.tree().card_queues[0];
    assert.equal(now.cards.at(-1).state, 'proposed');
    const approved = await ask('queue.update', { queue_id: queue.id, revision: now.revision, approve: ['#9'] });
    assert.equal(approved.result.queue.cards.at(-1).state, 'queued');
    assert.equal((await ask('queue.delete', { queue_id: queue.id })).error?.code, 'invalid_state');
    assert.equal((await ask('queue.stop', { queue_id: queue.id })).result.queue.status, 'stopped');
    assert.equal((await ask('queue.delete', { queue_id: queue.id })).type, 'ok');
    now = suite.daemon.tree().card_queues;
    assert.deepEqual(now, []);
  });
});
