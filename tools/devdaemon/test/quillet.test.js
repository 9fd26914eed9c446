// @ts-check
// The Quillet board on the development daemon: projects only while signed in, a link made and
// removed by "workspace.update", and refreshes that write each linked workspace's block.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { daemonSuite } from './helpers.js';

const suite = daemonSuite();
const { ask, treeWhere } = suite;
const block = (/** @type {any} */ tree, /** @type {string} */ id) => tree.workspaces.find((/** @type {any} */ w) => w.id === id)?.quillet;

describe('the Quillet board', () => {
  it('lists projects only while signed in', async () => {
    assert.deepEqual((await ask('quillet.projects', {})).result.projects.map((/** @type {any} */ p) => p.slug), ['notes', 'ops']);
    suite.daemon.setTree({ ...suite.daemon.tree(), quillet: { status: 'signed_out' } });
    assert.equal((await ask('quillet.projects', {})).error.code, 'invalid_state');
    assert.equal((await ask('quillet.refresh', {})).error.code, 'invalid_state');
    suite.daemon.setTree({ ...suite.daemon.tree(), quillet: { status: 'signed_in' } });
  });

  it('links with no counts yet, refreshes from the script, keeps old counts on a failed read, and unlinks', async () => {
    await ask('workspace.update', { workspace_id: 'w_demo', quillet_project: 'ops' });
    assert.deepEqual(block(await treeWhere((t) => block(t, 'w_demo') !== undefined), 'w_demo'), { project: 'ops', board_url: 'https://quillet.example/b/ops', status: 'ok' });
    suite.daemon.setScript({ quillet: { ops: { unassigned: 5, mine: 2 }, notes: { status: 'failed' } } });
    const notesBefore = block(suite.daemon.tree(), 'w_notes');
    assert.deepEqual((await ask('quillet.refresh', {})).result, {});
    const read = await treeWhere((t) => block(t, 'w_demo')?.unassigned === 5);
    assert.equal(block(read, 'w_demo').mine, 2);
    assert.ok(Number.isSafeInteger(block(read, 'w_demo').checked_at) && block(read, 'w_demo').checked_at < Date.now() / 100);
    assert.deepEqual(block(read, 'w_notes'), { ...notesBefore, status: 'failed' });
    // Read moments ago with the same answers: a second refresh changes nothing.
    const held = suite.daemon.tree();
    await ask('quillet.refresh', {});
    assert.equal(suite.daemon.tree(), held);
    await ask('workspace.update', { workspace_id: 'w_demo', quillet_project: '' });
    await treeWhere((t) => block(t, 'w_demo') === undefined);
    suite.daemon.setScript({});
  });
});
