// @ts-check
// The MCP actions against a real daemon: copy with its credential fields and both stamps,
// approve with the shown entry, sign-in through the loopback page, sign out, switch off and on.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { daemonSuite } from './helpers.js';

const suite = daemonSuite();
const { ask } = suite;

/** @param {string} vendor @param {string} [workspace] */
async function stateOf(vendor, workspace) {
  const reply = await ask('extensions.mcp.status', { vendor, ...(workspace !== undefined ? { workspace_id: workspace } : {}) });
  return Object.fromEntries(reply.result.servers.map((/** @type {any} */ r) => [r.name, r.state]));
}

describe('extensions.mcp.preview and .copy', () => {
  it('previews a server with its credential fields masked, then copies only the included ones', async () => {
    const preview = (await ask('extensions.mcp.preview', { from: 'claude', to: 'codex', scope: 'user', name: 'docs' })).result;
    assert.deepEqual(preview.fields.map((/** @type {any} */ f) => [f.id, f.kind, f.name]), [
      ['header:Authorization', 'header', 'Authorization'],
      ['header:X-Api-Key', 'header', 'X-Api-Key'],
    ]);
    for (const f of preview.fields) assert.ok(f.masked.endsWith('••••') && !JSON.stringify(preview.server).includes(f.masked.slice(0, 4) + 'x'));
    assert.ok(!JSON.stringify(preview).includes('4417c2a9'), 'no credential value in the preview');
    assert.deepEqual(preview.dropped, [{ field: 'oauth', why: 'Codex signs in to servers on its own' }]);
    assert.equal(preview.collision, false);
    assert.deepEqual(preview.server, { url: 'https://docs.example/mcp' });

    const copied = (await ask('extensions.mcp.copy', { from: 'claude', to: 'codex', scope: 'user', name: 'docs', include: ['header:X-Api-Key'], replace: false, source_rev: preview.source_rev, dest_rev: preview.dest_rev })).result;
    assert.equal(copied.written, true);
    assert.ok(copied.dest_rev.modified_at > preview.dest_rev.modified_at);
    const list = (await ask('extensions.list', {})).result;
    const codex = list.scopes[0].codex.mcp.find((/** @type {any} */ s) => s.name === 'docs');
    assert.deepEqual(codex.header_names, ['X-Api-Key']);
    assert.equal((await stateOf('codex')).docs, 'connected');

    // A second copy with the old preview's stamps is refused; a fresh preview finds the collision.
    const stale = await ask('extensions.mcp.copy', { from: 'claude', to: 'codex', scope: 'user', name: 'docs', include: [], replace: true, source_rev: preview.source_rev, dest_rev: preview.dest_rev });
    assert.equal(stale.error?.code, 'conflict');
    const again = (await ask('extensions.mcp.preview', { from: 'claude', to: 'codex', scope: 'user', name: 'docs' })).result;
    assert.equal(again.collision, true);
    const unasked = await ask('extensions.mcp.copy', { from: 'claude', to: 'codex', scope: 'user', name: 'docs', include: [], replace: false, source_rev: again.source_rev, dest_rev: again.dest_rev });
    assert.equal(unasked.error?.code, 'conflict', 'a collision needs replace');
  });

  it('refuses a change made by hand since the preview', async () => {
    const preview = (await ask('extensions.mcp.preview', { from: 'claude', to: 'codex', scope: 'user', name: 'files' })).result;
    suite.daemon.setScript({ mcpFileChange: { vendor: 'codex' } });
    suite.daemon.setScript({});
    const copy = await ask('extensions.mcp.copy', { from: 'claude', to: 'codex', scope: 'user', name: 'files', include: [], replace: preview.collision, source_rev: preview.source_rev, dest_rev: preview.dest_rev });
    assert.equal(copy.error?.code, 'conflict');
  });

  it('refuses what cannot be copied, with the reasons the client words', async () => {
    const cases = [
      [{ from: 'claude', to: 'codex', scope: 'user', name: 'events' }, 'bad_request', 'source MCP entry: Codex does not run servers over SSE'],
      [{ from: 'claude', to: 'codex', scope: 'user', name: 'broken' }, 'bad_request', 'source MCP entry: the entry could not be read'],
      [{ from: 'claude', to: 'codex', scope: 'user', name: 'nope' }, 'not_found', null],
      [{ from: 'claude', to: 'claude', scope: 'user', name: 'docs' }, 'bad_request', null],
      [{ from: 'claude', to: 'codex', scope: 'workspace', name: 'docs' }, 'bad_request', null],
    ];
    for (const [params, code, message] of cases) {
      const reply = await ask('extensions.mcp.preview', /** @type {any} */ (params));
      assert.equal(reply.error?.code, code, JSON.stringify(params));
      if (message !== null) assert.equal(reply.error?.message, message);
    }
    const preview = (await ask('extensions.mcp.preview', { from: 'codex', to: 'claude', scope: 'user', name: 'search' })).result;
    const base = { from: 'codex', to: 'claude', scope: 'user', name: 'search', replace: false, source_rev: preview.source_rev, dest_rev: preview.dest_rev };
    assert.equal((await ask('extensions.mcp.copy', { ...base, include: ['env:NOPE'] })).error?.code, 'bad_request');
    assert.equal((await ask('extensions.mcp.copy', { ...base, include: [], dest_rev: { size: -1.5 } })).error?.code, 'bad_request');
    assert.equal((await ask('extensions.mcp.copy', { ...base, include: [] })).result?.written, true);
    assert.ok((await ask('extensions.list', {})).result.scopes[0].mcp.some((/** @type {any} */ s) => s.name === 'search'));
  });
});

describe('extensions.mcp.approve', () => {
  it('approves the folder server exactly as shown; a changed entry is a conflict', async () => {
    assert.equal((await stateOf('claude', 'w_demo')).db, 'pending');
    const shown = { transport: 'stdio', command: 'db-mcp', env_names: ['DATABASE_URL'] };
    suite.daemon.setScript({ mcpFolderEntry: { command: 'db-mcp-v2' } });
    const moved = await ask('extensions.mcp.approve', { vendor: 'claude', workspace_id: 'w_demo', name: 'db', expect: shown });
    assert.equal(moved.error?.code, 'conflict');
    assert.equal((await stateOf('claude', 'w_demo')).db, 'pending');
    suite.daemon.setScript({ mcpFolderEntry: { command: 'db-mcp' }, mcpTrusted: false });
    assert.deepEqual((await ask('extensions.mcp.approve', { vendor: 'claude', workspace_id: 'w_demo', name: 'db', expect: shown })).result, { trusted: false });
    assert.equal((await stateOf('claude', 'w_demo')).db, 'pending', 'an untrusted folder keeps it waiting');
    suite.daemon.setScript({});
    assert.deepEqual((await ask('extensions.mcp.approve', { vendor: 'claude', workspace_id: 'w_demo', name: 'db', expect: shown })).result, { trusted: true });
    assert.equal((await stateOf('claude', 'w_demo')).db, 'connected');
    for (const [params, code] of [
      [{ vendor: 'claude', workspace_id: 'w_demo', name: 'other', expect: shown }, 'not_found'],
      [{ vendor: 'claude', workspace_id: 'w_demo', name: 'db' }, 'bad_request'],
      [{ vendor: 'codex', workspace_id: 'w_demo', name: 'db', expect: shown }, 'bad_request'],
      [{ vendor: 'claude', name: 'db', expect: shown }, 'bad_request'],
    ])
      assert.equal((await ask('extensions.mcp.approve', /** @type {any} */ (params))).error?.code, code, JSON.stringify(params));
  });
});

describe('extensions.mcp.login', () => {
  it('signs in when the authorize page is visited, and signs out again', async () => {
    assert.equal((await stateOf('claude')).docs, 'needs_auth');
    const { authorize_url: url } = (await ask('extensions.mcp.login', { vendor: 'claude', name: 'docs' })).result;
    assert.match(url, /^http:\/\/127\.0\.0\.1:\d+\/__devdaemon\/mcp\/authorize\?session=[0-9a-f]+$/);
    assert.equal((await ask('extensions.mcp.login.state', { vendor: 'claude', name: 'docs' })).result.state, 'waiting');
    const page = await fetch(url);
    assert.equal(page.status, 200);
    assert.equal((await ask('extensions.mcp.login.state', { vendor: 'claude', name: 'docs' })).result.state, 'signed_in');
    assert.equal((await stateOf('claude')).docs, 'connected');
    assert.equal((await fetch(url)).status, 404, 'a used address signs nothing in');

    assert.deepEqual((await ask('extensions.mcp.logout', { vendor: 'claude', name: 'docs' })).result, {});
    assert.equal((await stateOf('claude')).docs, 'needs_auth');
    assert.equal((await ask('extensions.mcp.logout', { vendor: 'claude', name: 'docs' })).error?.code, 'not_found');
  });

  it('finishes with the pasted callback of this sign-in only, and forgets a cancelled one', async () => {
    const { authorize_url: url } = (await ask('extensions.mcp.login', { vendor: 'claude', name: 'docs' })).result;
    const token = new URL(url).searchParams.get('session');
    for (const redirect of ['not a url', `http://evil.example/callback?code=1&state=${token}`, 'http://localhost:49152/callback?code=1&state=wrong'])
      assert.equal((await ask('extensions.mcp.login.finish', { vendor: 'claude', name: 'docs', redirect_url: redirect })).error?.code, 'bad_request', redirect);
    const done = await ask('extensions.mcp.login.finish', { vendor: 'claude', name: 'docs', redirect_url: `http://localhost:49152/callback?code=abc&state=${token}` });
    assert.equal(done.result?.state, 'signed_in');
    await ask('extensions.mcp.logout', { vendor: 'claude', name: 'docs' });

    await ask('extensions.mcp.login', { vendor: 'claude', name: 'docs' });
    assert.equal((await fetch(`${suite.daemon.base.replace('ws:', 'http:')}/__devdaemon/mcp/sign-ins`).then((r) => r.json())).length, 1);
    assert.deepEqual((await ask('extensions.mcp.login.cancel', { vendor: 'claude', name: 'docs' })).result, {});
    assert.equal((await ask('extensions.mcp.login.state', { vendor: 'claude', name: 'docs' })).error?.code, 'not_found');
    assert.equal((await ask('extensions.mcp.login', { vendor: 'claude', name: 'files' })).error?.code, 'bad_request', 'a local server has no sign-in');
  });
});

describe('extensions.mcp.set_enabled', () => {
  it('switches a server off and on for the machine, per CLI', async () => {
    assert.equal((await stateOf('claude')).events, 'disabled');
    await ask('extensions.mcp.set_enabled', { vendor: 'claude', name: 'events', enabled: true });
    assert.equal((await stateOf('claude')).events, 'connected');
    await ask('extensions.mcp.set_enabled', { vendor: 'codex', name: 'search', enabled: false });
    const codex = (await ask('extensions.mcp.status', { vendor: 'codex' })).result.servers.find((/** @type {any} */ r) => r.name === 'search');
    assert.deepEqual([codex.state, codex.off], ['disabled', 'machine']);
    for (const [params, code] of [
      [{ vendor: 'claude', name: 'nope', enabled: false }, 'not_found'],
      [{ vendor: 'claude', name: 'events', enabled: 'yes' }, 'bad_request'],
      [{ vendor: 'gemini', name: 'events', enabled: true }, 'bad_request'],
    ])
      assert.equal((await ask('extensions.mcp.set_enabled', /** @type {any} */ (params))).error?.code, code, JSON.stringify(params));
  });
});
