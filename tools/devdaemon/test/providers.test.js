// @ts-check
// The fake CLIs and what is asked about them: saved conversations per workspace and vendor,
// a sign-in run in a terminal whose code the CLI records, `provider.resolve` reading it back,
// and the one system workspace.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { findPaneInTree } from '../src/panes.js';
import { daemonSuite, dial, readUntil } from './helpers.js';

const suite = daemonSuite();
const { ask, treeWhere } = suite;

describe('agent CLIs on the development daemon', () => {
  it('lists saved conversations per workspace and vendor, naming the pane that holds one', async () => {
    const demo = await ask('agent.sessions', { workspace_id: 'w_demo', vendor: 'claude' });
    const rows = demo.result.sessions;
    assert.deepEqual(
      rows.map((/** @type {any} */ r) => [r.session_id, r.pane_id ?? null]),
      [['s-dev-1', 'p_agent'], ['c-login-page', null], ['c-release-notes', null]],
    );
    assert.ok(rows.every((/** @type {any} */ r) => Number.isFinite(r.updated_at) && r.updated_at > 0));
    const notes = await ask('agent.sessions', { workspace_id: 'w_notes', vendor: 'codex' });
    assert.equal(notes.result.sessions[0].pane_id, 'p_review');
    assert.equal((await ask('agent.sessions', { workspace_id: 'w_notes', vendor: 'claude' })).result.truncated, true);
    for (const [params, code] of /** @type {[Record<string, unknown>, string][]} */ ([
      [{ workspace_id: 'w_gone', vendor: 'claude' }, 'not_found'],
      [{ workspace_id: 'w_demo' }, 'bad_request'],
    ])) {
      assert.equal((await ask('agent.sessions', params)).error.code, code);
    }
  });

  it('keeps one system workspace: a repeat answers the same one', async () => {
    const first = await ask('workspace.create', { name: 'Machine tasks', system: true });
    const again = await ask('workspace.create', { name: 'Machine tasks', system: true });
    assert.deepEqual(again.result, first.result);
    assert.equal(first.result.workspace.system, true);
  });

  it('signs the fake CLI in through its terminal, and provider.resolve reads the login back', async () => {
    suite.daemon.setTree({ ...suite.daemon.tree(), catalog: { ...suite.daemon.tree().catalog, claude: { ...suite.daemon.tree().catalog.claude, auth: { signed_in: false } } } });
    await ask('provider.resolve', { vendor: 'claude' });
    assert.equal(suite.daemon.tree().catalog.claude.auth.signed_in, false);
    const cli = suite.daemon.tree().catalog.claude.command.resolved;
    assert.match(cli, /devdaemon\/bin\/claude$/);

    const workspace = (await ask('workspace.create', { name: 'Machine tasks', system: true })).result.workspace.id;
    const tab = (await ask('tab.create', { workspace_id: workspace, name: 'claude sign in' })).result.tab.id;
    const pane = (await ask('pane.create', { tab_id: tab, kind: 'terminal', command: [cli, 'auth', 'login'] })).result.pane.id;
    // Trees pushed before the pane was made are still queued: read up to the one holding it, so
    // the wait for its end below cannot be met by an older tree.
    await treeWhere((t) => findPaneInTree(t, pane) !== null);
    const stream = await dial(suite.daemon.base, pane);
    await readUntil(stream, (t) => t.includes('Paste the code here:'));
    stream.socket.send(Buffer.from('abc-123\r'));
    // A clean end takes the pane out and keeps its tab.
    await treeWhere((t) => findPaneInTree(t, pane) === null);
    await ask('provider.resolve', { vendor: 'claude' });
    assert.equal(suite.daemon.tree().catalog.claude.auth.signed_in, true);
    stream.socket.close();
  });

  it('reports a CLI it cannot find as missing, with its installer', async () => {
    suite.daemon.setScript({ missingClis: ['codex'] });
    await ask('provider.resolve', {});
    const { codex, claude } = suite.daemon.tree().catalog;
    assert.equal(codex.command.missing, true);
    assert.ok(codex.command.install.text.length > 0);
    assert.equal(claude.command.missing, false);
    suite.daemon.setScript({});
    assert.equal((await ask('provider.resolve', { vendor: 'no way' })).error.code, 'bad_request');
  });
});
