// @ts-check
// Session and pane requests: who drives a terminal, pane and workspace names, settle and snooze,
// deleting a saved conversation and moving panes between tabs; each changes the tree and pushes it, or is refused.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { findPaneInTree } from '../src/tree.js';
import { connect, daemonSuite, dial, HELLO } from './helpers.js';

const suite = daemonSuite();
const { ask, treeWhere } = suite;

/** Asks each request and checks its refusal code. @param {[string, Record<string, unknown>, string][]} cases */
async function refusals(cases) {
  for (const [type, params, code] of cases) {
    const answer = await ask(type, params);
    assert.equal(answer.error?.code, code, `${type} ${JSON.stringify(params)}: ${JSON.stringify(answer)}`);
  }
}

const driverOf = (/** @type {string} */ id) => findPaneInTree(suite.daemon.tree(), id)?.driver;

describe('session and pane requests', () => {
  it('hands a taken-over terminal back as a new spell, takes it over again and releases it', async () => {
    assert.equal(driverOf('p_build')?.state, 'human');
    await refusals([
      ['pane.takeover', { pane_id: 'p_build' }, 'invalid_state'],
      ['pane.handback', { pane_id: 'p_agent' }, 'invalid_state'],
      ['pane.handback', { pane_id: 'p_nobody' }, 'not_found'],
      ['pane.handback', {}, 'bad_request'],
    ]);
    const earlier = driverOf('p_build')?.since;
    assert.equal((await ask('pane.handback', { pane_id: 'p_build' })).type, 'ok');
    const handed = await treeWhere((t) => findPaneInTree(t, 'p_build')?.driver?.state === 'agent');
    const driver = findPaneInTree(handed, 'p_build')?.driver;
    assert.equal(driver.agent_pane, 'p_agent');
    assert.notEqual(driver.since, earlier);
    assert.ok(!('note' in driver));
    await refusals([['pane.handback', { pane_id: 'p_build' }, 'invalid_state']]);

    assert.equal((await ask('pane.takeover', { pane_id: 'p_build' })).type, 'ok');
    assert.equal(driverOf('p_build')?.state, 'human');
    assert.equal((await ask('pane.release', { pane_id: 'p_build' })).type, 'ok');
    await treeWhere((t) => findPaneInTree(t, 'p_build')?.driver === undefined);
    await refusals([['pane.release', { pane_id: 'p_build' }, 'invalid_state']]);
  });

  it('renames panes and workspaces within the name rules', async () => {
    assert.equal((await ask('pane.rename', { pane_id: 'p_shell', title: 'server' })).type, 'ok');
    assert.equal((await ask('workspace.rename', { workspace_id: 'w_notes', name: 'journal' })).type, 'ok');
    const renamed = await treeWhere((t) => t.workspaces.some((/** @type {any} */ w) => w.name === 'journal'));
    assert.equal(findPaneInTree(renamed, 'p_shell')?.title, 'server');
    await refusals([
      ['pane.rename', { pane_id: 'p_shell', title: 'x'.repeat(201) }, 'bad_request'],
      ['pane.rename', { pane_id: 'p_nobody', title: 'x' }, 'not_found'],
      ['workspace.rename', { workspace_id: 'w_notes', name: '  ' }, 'bad_request'],
      ['workspace.rename', { workspace_id: 'w_nobody', name: 'x' }, 'not_found'],
    ]);
    // 200 emoji are 200 characters, however many UTF-16 units they take.
    assert.equal((await ask('pane.rename', { pane_id: 'p_shell', title: '🙂'.repeat(200) })).type, 'ok');
  });

  it('settles, snoozes until a time and wakes on unsettle', async () => {
    const until = Date.now() + 3_600_000;
    assert.equal((await ask('pane.snooze', { pane_id: 'p_notes', until })).type, 'ok');
    let pane = findPaneInTree(suite.daemon.tree(), 'p_notes');
    assert.deepEqual([pane?.settled, pane?.snoozed_until], [true, until]);
    assert.equal((await ask('pane.settle', { pane_id: 'p_notes', settled: false })).type, 'ok');
    pane = findPaneInTree(suite.daemon.tree(), 'p_notes');
    assert.deepEqual([pane?.settled, pane?.snoozed_until], [false, 0]);
    await refusals([
      ['pane.settle', { pane_id: 'p_notes', settled: 'yes' }, 'bad_request'],
      ['pane.snooze', { pane_id: 'p_notes', until: Date.now() - 1 }, 'bad_request'],
      ['pane.snooze', { pane_id: 'p_notes', until: Date.now() + 400 * 86_400_000 }, 'bad_request'],
      ['pane.snooze', { pane_id: 'p_nobody', until }, 'not_found'],
    ]);
  });

  it('deletes a saved conversation only once its pane is archived, and only once', async () => {
    const target = { workspace_id: 'w_notes', vendor: 'codex', session_id: 'codex-s-1' };
    await refusals([
      ['agent.session.delete', { ...target }, 'bad_request'],
      ['agent.session.delete', { ...target, confirm: true }, 'invalid_state'],
      ['agent.session.delete', { ...target, vendor: 'claude', confirm: true }, 'unsupported_vendor'],
      ['agent.session.delete', { ...target, workspace_id: 'w_nobody', confirm: true }, 'not_found'],
    ]);
    assert.equal((await ask('tab.delete', { tab_id: 't_review' })).type, 'ok');
    assert.deepEqual((await ask('agent.session.delete', { ...target, confirm: true })).result, { deleted: true });
    await refusals([['agent.session.delete', { ...target, confirm: true }, 'not_found']]);
  });

  it('moves panes into another tab one at a time; the emptied tab goes', async () => {
    await refusals([
      ['pane.move', { tab_id: 't_shell' }, 'bad_request'],
      ['pane.move', { pane_id: 'p_build' }, 'bad_request'],
      ['pane.move', { pane_id: 'p_nobody', tab_id: 't_shell' }, 'not_found'],
      ['pane.move', { pane_id: 'p_build', tab_id: 't_nobody' }, 'not_found'],
      ['pane.move', { pane_id: 'p_build', tab_id: 't_agent' }, 'invalid_state'],
    ]);
    const tabOf = (/** @type {any} */ tree, /** @type {string} */ id) =>
      tree.workspaces.flatMap((/** @type {any} */ w) => w.tabs).find((/** @type {any} */ t) => t.id === id);
    const ids = (/** @type {any} */ tab) => tab?.panes.map((/** @type {any} */ p) => p.id);
    assert.equal((await ask('pane.move', { pane_id: 'p_agent', tab_id: 't_shell' })).type, 'ok');
    const first = await treeWhere((t) => ids(tabOf(t, 't_shell')).length === 2);
    assert.deepEqual(ids(tabOf(first, 't_shell')), ['p_shell', 'p_agent']);
    assert.deepEqual(ids(tabOf(first, 't_agent')), ['p_build']);
    // The moved pane is the same pane: its agent record goes with it.
    assert.equal(findPaneInTree(first, 'p_agent')?.agent?.session_id, 's-dev-1');
    assert.equal((await ask('pane.move', { pane_id: 'p_build', tab_id: 't_shell' })).type, 'ok');
    const second = await treeWhere((t) => tabOf(t, 't_agent') === undefined);
    assert.deepEqual(ids(tabOf(second, 't_shell')), ['p_shell', 'p_agent', 'p_build']);
  });

  it('reports the scopes its script gives the hello', async () => {
    suite.daemon.setScript({ helloResult: { scopes: ['view', 'terminal'] } });
    const c = await connect(suite.daemon.base);
    const hello = await c.ask(HELLO);
    assert.deepEqual(hello.result.scopes, ['view', 'terminal']);
    c.socket.close();
    suite.daemon.setScript({});
  });

  it('deletes a workspace with its sessions: their streams end and it is gone from the tree', async () => {
    const stream = await dial(suite.daemon.base, 'p_notes');
    await stream.next();
    assert.equal((await ask('workspace.delete', { workspace_id: 'w_notes' })).type, 'ok');
    const after = await treeWhere((t) => !t.workspaces.some((/** @type {any} */ w) => w.id === 'w_notes'));
    assert.equal(findPaneInTree(after, 'p_notes'), null);
    await stream.closed;
    await refusals([
      ['workspace.delete', { workspace_id: 'w_notes' }, 'not_found'],
      ['workspace.delete', {}, 'bad_request'],
    ]);
  });
});
