// @ts-check
// Moving work between places: a tab moved with its panes still running and the move's refusals;
// the uncommitted-work read from the script; WIP pushes; the portable handoff naming the branch,
// and what an older daemon answers; the start and clean-up an older daemon gives; the preview of
// what a mint would stamp.
import assert from 'node:assert/strict';
import { beforeEach, describe, it } from 'node:test';
import { defaultTree, findPaneInTree } from '../src/tree.js';
import { connect, daemonSuite, HELLO } from './helpers.js';

const suite = daemonSuite();
const { ask } = suite;
const workspaceOfTab = (/** @type {string} */ tabId) =>
  suite.daemon.tree().workspaces.find((/** @type {any} */ w) => w.tabs.some((/** @type {any} */ t) => t.id === tabId))?.id;

describe('moving and continuing', () => {
  beforeEach(() => {
    suite.daemon.setTree(defaultTree());
    suite.daemon.setScript({});
  });

  it('moves a tab with its panes running, and refuses what cannot move', async () => {
    assert.equal((await ask('tab.move', { tab_id: 't_agent', workspace_id: 'w_notes' })).type, 'ok');
    assert.equal(workspaceOfTab('t_agent'), 'w_notes');
    assert.equal(findPaneInTree(suite.daemon.tree(), 'p_agent')?.status, 'running');
    for (const [params, code] of /** @type {const} */ ([
      [{ tab_id: 't_nope', workspace_id: 'w_demo' }, 'not_found'],
      [{ tab_id: 't_agent', workspace_id: 'w_nope' }, 'not_found'],
      [{ tab_id: 't_agent', workspace_id: 'w_notes' }, 'invalid_state'],
    ]))
      assert.equal((await ask('tab.move', params)).error?.code, code, JSON.stringify(params));
    suite.daemon.setScript({ helloResult: { scopes: ['view', 'agent'] } });
    const viewer = await connect(suite.daemon.base);
    await viewer.ask(HELLO);
    const refused = await viewer.ask({ id: 2, type: 'tab.move', tab_id: 't_agent', workspace_id: 'w_demo' });
    assert.equal(refused.error?.code, 'forbidden');
    viewer.socket.close();
  });

  it('reads the changes from the script, or refuses as an older daemon', async () => {
    const changes = { branch: 'main', upstream: 'origin/main', changed: ['a.ts'], untracked: [], stays: [] };
    suite.daemon.setScript({ paneChanges: changes });
    assert.deepEqual((await ask('pane.changes', { pane_id: 'p_agent' })).result, changes);
    suite.daemon.setScript({ paneChangesUnsupported: true });
    assert.match((await ask('pane.changes', { pane_id: 'p_agent' })).error?.message ?? '', /unknown request type/);
  });

  it('pushes only wip/ branches, answering the branch pushed', async () => {
    assert.equal((await ask('pane.wip.push', { pane_id: 'p_agent', branch: 'wip/fix' })).result.branch, 'wip/fix');
    assert.equal((await ask('pane.wip.push', { pane_id: 'p_agent', branch: 'fix' })).error?.code, 'bad_request');
    suite.daemon.setScript({ wipPushedAs: 'wip/fix-2' });
    assert.equal((await ask('pane.wip.push', { pane_id: 'p_agent', branch: 'wip/fix' })).result.branch, 'wip/fix-2');
    suite.daemon.setScript({ wipPushRefusal: 'the remote refused the push' });
    assert.equal((await ask('pane.wip.push', { pane_id: 'p_agent', branch: 'wip/fix' })).error?.message, 'the remote refused the push');
  });

  it('answers a portable handoff that names the branch, unless scripted as older', async () => {
    assert.equal((await ask('pane.handoff.ensure', { pane_id: 'p_agent' })).type, 'ok');
    assert.equal(typeof findPaneInTree(suite.daemon.tree(), 'p_agent')?.handoff?.marked_at, 'number');
    const portable = (await ask('pane.handoff.get', { pane_id: 'p_agent', portable: true, branch: 'wip/fix' })).result;
    assert.equal(portable.portable, true);
    assert.match(portable.text, /wip\/fix/);
    suite.daemon.setScript({ handoffIgnoresBranch: true });
    assert.doesNotMatch((await ask('pane.handoff.get', { pane_id: 'p_agent', portable: true, branch: 'wip/fix' })).result.text, /wip\/fix/);
    suite.daemon.setScript({ plainHandoff: true });
    assert.equal((await ask('pane.handoff.get', { pane_id: 'p_agent', portable: true })).result.portable, undefined);
  });

  it('an older start queues no first message and an older clean-up is refused', async () => {
    suite.daemon.setScript({ olderStart: true, tabDeleteRefusal: 'not now' });
    const tab = (await ask('tab.create', { workspace_id: 'w_demo', name: 'x' })).result.tab.id;
    const pane = await ask('pane.create', { tab_id: tab, kind: 'agent', agent: { vendor: 'claude' }, first_message: 'hello' });
    assert.equal(pane.type, 'ok');
    assert.equal(pane.result.first_message, undefined);
    assert.equal((await ask('tab.delete', { tab_id: tab })).error?.message, 'not now');
  });

  it('previews what a mint would stamp, its permissions only with the machine scope', async () => {
    suite.daemon.setScript({ previewExtraField: 'mystery.field' });
    const full = (await ask('workspace.project.preview', { workspace_id: 'w_demo' })).result;
    assert.equal(full.fields.name.value, 'demo');
    assert.deepEqual([full.fields['mystery.field'].value, full.unstamped], ['on', []]);
    suite.daemon.setScript({ helloResult: { scopes: ['view', 'workspace'] } });
    const limited = await connect(suite.daemon.base);
    await limited.ask(HELLO);
    const hidden = await limited.ask({ id: 2, type: 'workspace.project.preview', workspace_id: 'w_demo' });
    assert.deepEqual(hidden.result.unstamped, ['permissions']);
    assert.equal((await limited.ask({ id: 3, type: 'workspace.project.preview', workspace_id: 'w_notes' })).error?.code, 'invalid_state');
    limited.socket.close();
  });
});

describe('a join held back by a newer stamp', () => {
  it('takes nothing of the first join, then joins on the next', async () => {
    suite.daemon.setTree(defaultTree());
    suite.daemon.setScript({ holdNewerStamp: true });
    const project = { id: `p_${'c'.repeat(32)}`, fields: { name: { value: 'demo', updated_at: 5, machine_id: `m_${'d'.repeat(32)}` } } };
    const first = (await ask('workspace.project.set', { workspace_id: 'w_demo', project })).result;
    assert.deepEqual(first.accepted, { name: false });
    assert.equal(suite.daemon.tree().workspaces.find((/** @type {any} */ w) => w.id === 'w_demo').project, undefined);
    await ask('workspace.project.set', { workspace_id: 'w_demo', project });
    assert.equal(suite.daemon.tree().workspaces.find((/** @type {any} */ w) => w.id === 'w_demo').project?.id, project.id);
  });
});
