// @ts-check
// Requests that change the tree: restart and close a pane, rename and delete a tab; each answers
// and pushes the new tree to every connection, and the HTTP interface lists what was asked.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { findPaneInTree } from '../src/tree.js';
import { daemonSuite, dial, readUntil } from './helpers.js';

const suite = daemonSuite();
const { ask, treeWhere } = suite;

const tabOf = (/** @type {any} */ tree, /** @type {string} */ id) =>
  tree.workspaces.flatMap((/** @type {any} */ w) => w.tabs).find((/** @type {any} */ t) => t.id === id);

describe('requests that change the tree', () => {
  it('reports how a terminal ended, and a restart brings a fresh shell from sequence 1', async () => {
    const first = await dial(suite.daemon.base, 'p_shell');
    assert.equal((await first.next()).kind, 1);
    first.socket.send(Buffer.from('exit 4\r'));
    const ended = await treeWhere((t) => findPaneInTree(t, 'p_shell')?.status === 'exited');
    assert.equal(findPaneInTree(ended, 'p_shell')?.exit_code, 4);

    assert.deepEqual((await ask('pane.restart', { pane_id: 'p_shell' })).result, {});
    const restarted = await treeWhere((t) => findPaneInTree(t, 'p_shell')?.status === 'running');
    assert.ok(!('exit_code' in (findPaneInTree(restarted, 'p_shell') ?? {})));
    await first.closed;

    const fresh = await dial(suite.daemon.base, 'p_shell');
    const snapshot = await fresh.next();
    assert.equal(snapshot.kind, 1);
    fresh.socket.send(Buffer.from("echo AG''AIN\r"));
    const text = await readUntil(fresh, (t) => /AGAIN\r\n/.test(t));
    assert.match(text, /AGAIN/);
    fresh.socket.close();
  });

  it('records the size a resize asks for in the tree', async () => {
    await ask('pane.resize', { pane_id: 'p_notes', cols: 90, rows: 30 });
    const resized = await treeWhere((t) => findPaneInTree(t, 'p_notes')?.cols === 90);
    assert.equal(findPaneInTree(resized, 'p_notes')?.rows, 30);
  });

  it('renames a tab and refuses a bad or unknown one', async () => {
    assert.equal((await ask('tab.rename', { tab_id: 't_notes', name: 'scratch' })).type, 'ok');
    const renamed = await treeWhere((t) => tabOf(t, 't_notes')?.name === 'scratch');
    assert.equal(tabOf(renamed, 't_notes').panes.length, 1);
    for (const [params, code] of /** @type {[Record<string, unknown>, string][]} */ ([
      [{ tab_id: 't_notes', name: 'x'.repeat(201) }, 'bad_request'],
      [{ tab_id: 't_notes', name: 7 }, 'bad_request'],
      [{ name: 'x' }, 'bad_request'],
      [{ tab_id: 't_nobody', name: 'x' }, 'not_found'],
    ])) {
      assert.equal((await ask('tab.rename', params)).error.code, code, JSON.stringify(params));
    }
    assert.equal(tabOf(suite.daemon.tree(), 't_notes').name, 'scratch');
  });

  it('closes a pane: it leaves its tab and its stream ends', async () => {
    const stream = await dial(suite.daemon.base, 'p_notes');
    await stream.next();
    assert.equal((await ask('pane.close', { pane_id: 'p_notes' })).type, 'ok');
    const closed = await treeWhere((t) => findPaneInTree(t, 'p_notes') === null);
    assert.deepEqual(tabOf(closed, 't_notes').panes, []);
    await stream.closed;
    assert.equal((await ask('pane.close', { pane_id: 'p_notes' })).error.code, 'not_found');
    await assert.rejects(dial(suite.daemon.base, 'p_notes'), /404/);
  });

  it('deletes a tab with its panes', async () => {
    const stream = await dial(suite.daemon.base, 'p_agent');
    await stream.next();
    assert.equal((await ask('tab.delete', { tab_id: 't_agent' })).type, 'ok');
    const deleted = await treeWhere((t) => tabOf(t, 't_agent') === undefined);
    assert.equal(findPaneInTree(deleted, 'p_agent'), null);
    await stream.closed;
    assert.equal((await ask('tab.delete', { tab_id: 't_agent' })).error.code, 'not_found');
  });

  it('lists the requests it received over HTTP, without their ids', async () => {
    const log = /** @type {{ type: string, params: Record<string, unknown> }[]} */ (
      await (await fetch(`http://127.0.0.1:${suite.daemon.port}/__devdaemon/requests`)).json()
    );
    assert.deepEqual(
      log.find((r) => r.type === 'pane.resize'),
      { type: 'pane.resize', params: { pane_id: 'p_notes', cols: 90, rows: 30 } },
    );
    assert.deepEqual(log[0], { type: 'pane.restart', params: { pane_id: 'p_shell' } });
  });
});
