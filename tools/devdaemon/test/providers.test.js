// @ts-check
// The fake CLIs and what is asked about them: saved conversations per workspace and vendor,
// a sign-in run in a terminal whose code the CLI records, `provider.resolve` reading it back,
// and the one system workspace.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { findPaneInTree } from '../src/tree.js';
import { daemonSuite, dial, readUntil } from './helpers.js';

const suite = daemonSuite();
const { ask, treeWhere, eventWhere } = suite;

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

  it('updates a CLI: refused while a session works or runs it unasked, then stopped, updated and brought back', async () => {
    const tree = suite.daemon.tree();
    suite.daemon.setTree({ ...tree, cli_latest: { ...tree.cli_latest, claude: { version: '2.2.0', checked_at: 1765900000 } } });
    const before = await dial(suite.daemon.base, 'p_agent');
    const started = (/** @type {any} */ f) => f?.events?.find((/** @type {any} */ e) => e.type === 'session.started');
    assert.equal(started(await before.next()).cli_version, '2.1.0');
    assert.equal((await ask('provider.update', { vendor: 'claude' })).error.code, 'invalid_state');
    assert.equal((await ask('provider.update', { vendor: 'gemini' })).error.code, 'not_found');

    suite.daemon.setScript({ updatePaceMs: 5 });
    assert.deepEqual((await ask('provider.update', { vendor: 'claude', restart_sessions: true })).result, {});
    assert.equal((await ask('provider.update', { vendor: 'codex' })).error.code, 'busy');
    const running = await eventWhere((f) => f.event === 'provider.update' && f.phase === 'running');
    assert.deepEqual([running.vendor, running.stopped], ['claude', 1]);
    const done = await eventWhere((f) => f.event === 'provider.update' && f.phase !== 'running');
    assert.deepEqual([done.phase, done.cli_version, done.resumed], ['finished', '2.2.0', 1]);
    assert.equal(suite.daemon.tree().cli_versions.claude, '2.2.0');
    // The stopped session comes back on the new CLI, in the same conversation.
    let again;
    do again = await before.next();
    while (again?.event?.type !== 'session.started');
    assert.deepEqual([again.event.cli_version, again.event.resumed], ['2.2.0', true]);
    before.socket.close();

    suite.daemon.setScript({ updatePaceMs: 5, providerUpdateFailure: 'npm exited with 1; see ~/.npm/_logs' });
    await ask('provider.update', { vendor: 'codex', restart_sessions: true });
    const failed = await eventWhere((f) => f.event === 'provider.update' && f.phase !== 'running');
    assert.deepEqual([failed.vendor, failed.phase, failed.message], ['codex', 'failed', 'npm exited with 1; see ~/.npm/_logs']);
    suite.daemon.setScript({});
  });

  it('keeps the maintenance record of an update sent with an operation id, ended before its last frame', async () => {
    const tree = suite.daemon.tree();
    suite.daemon.setTree({
      ...tree,
      cli_versions: { ...tree.cli_versions, codex: '0.9.0' },
      cli_latest: { ...tree.cli_latest, codex: { version: '1.0.0', checked_at: 1765900000 } },
    });
    assert.equal((await ask('provider.update', { vendor: 'codex', op_id: 'x'.repeat(65) })).error.code, 'bad_request');
    assert.equal((await ask('provider.update', { vendor: 'codex', op_id: 'bad id' })).error.code, 'bad_request');
    suite.daemon.setScript({ updatePaceMs: 5 });
    await ask('provider.update', { vendor: 'codex', op_id: 'op-1', restart_sessions: true });
    const running = await treeWhere((t) => t.maintenance?.op_id === 'op-1');
    assert.deepEqual([running.maintenance.kind, running.maintenance.vendor, running.maintenance.phase, running.maintenance.from_version], ['provider', 'codex', 'running', '0.9.0']);
    await eventWhere((f) => f.event === 'provider.update' && f.phase === 'finished');
    const record = suite.daemon.tree().maintenance;
    assert.deepEqual([record.phase, record.version], ['done', '1.0.0']);
    assert.ok(record.finished_at >= record.started_at);
    suite.daemon.setScript({});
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
