// @ts-check
// Handoffs: a write from an idle session goes "writing" then "ready" with a text naming the
// branch; the refusals while busy; a scripted failure; get, set within its bounds, and continue
// opening a new Claude session from the text.
import assert from 'node:assert/strict';
import { beforeEach, describe, it } from 'node:test';
import { defaultTree, findPaneInTree, withPane } from '../src/tree.js';
import { daemonSuite } from './helpers.js';

const suite = daemonSuite();
const { ask } = suite;
const handoffOf = () => findPaneInTree(suite.daemon.tree(), 'p_agent')?.handoff;
const until = async (/** @type {() => boolean} */ done) => {
  while (!done()) await new Promise((r) => setTimeout(r, 10));
};

describe('handoffs', () => {
  beforeEach(() => {
    suite.daemon.setTree(defaultTree());
    suite.daemon.setScript({ handoffPaceMs: 20 });
  });

  it('writes one, reads it, saves an edit and continues in a new session', async () => {
    assert.equal((await ask('pane.handoff.write', { pane_id: 'p_agent', prompt: 'Write a handoff' })).type, 'ok');
    assert.equal(handoffOf().state, 'writing');
    await until(() => handoffOf().state === 'ready');
    const got = await ask('pane.handoff.get', { pane_id: 'p_agent' });
    assert.match(got.result.text, /Work continues on main/);
    assert.equal(handoffOf().bytes, Buffer.byteLength(got.result.text));
    assert.equal((await ask('pane.handoff.set', { pane_id: 'p_agent', text: 'é' })).type, 'ok');
    assert.equal(handoffOf().bytes, 2);
    assert.equal((await ask('pane.handoff.set', { pane_id: 'p_agent', text: '' })).error?.code, 'bad_request');
    assert.equal((await ask('pane.handoff.set', { pane_id: 'p_agent', text: 'x'.repeat(32_769) })).error?.code, 'bad_request');
    const continued = await ask('pane.handoff.continue', { pane_id: 'p_agent' });
    assert.equal(continued.type, 'ok');
    const { pane_id: paneId, tab_id: tabId } = continued.result;
    assert.equal(handoffOf().continued_in, paneId);
    const demo = suite.daemon.tree().workspaces.find((/** @type {any} */ w) => w.tabs.some((/** @type {any} */ t) => t.id === tabId));
    assert.equal(demo.id, suite.daemon.tree().workspaces[0].id);
    assert.equal(findPaneInTree(suite.daemon.tree(), paneId)?.agent?.vendor, 'claude');
  });

  it('refuses a busy session and a codex one, and fails when scripted', async () => {
    suite.daemon.setTree(/** @type {any} */ (withPane(defaultTree(), 'p_agent', (p) => ({ ...p, agent: { ...p.agent, queued: [{ id: 'q1' }] } }))));
    assert.equal((await ask('pane.handoff.write', { pane_id: 'p_agent', prompt: 'x' })).error?.code, 'invalid_state');
    assert.equal((await ask('pane.handoff.write', { pane_id: 'p_review', prompt: 'x' })).error?.code, 'invalid_state');
    suite.daemon.setTree(defaultTree());
    suite.daemon.setScript({ handoffPaceMs: 0, handoffFailure: true });
    await ask('pane.handoff.write', { pane_id: 'p_agent', prompt: 'x' });
    await until(() => handoffOf().state === 'failed');
    assert.equal((await ask('pane.handoff.get', { pane_id: 'p_agent' })).error?.code, 'not_found');
  });
});
