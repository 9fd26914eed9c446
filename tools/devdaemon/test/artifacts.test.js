// @ts-check
// The development daemon's artifacts: the fixture's record, its checked chunks, the scripted
// faults, page data with its conflicts and limits, rollback and delete with their events.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { describe, it } from 'node:test';
import { FIXTURE_ARTIFACT_ID, MAX_DATA_DOCS } from '../src/artifacts.js';
import { connect, daemonSuite, HELLO } from './helpers.js';

const suite = daemonSuite();
const { ask } = suite;
const ids = { workspace_id: 'w_demo', artifact_id: FIXTURE_ARTIFACT_ID };
const fileAsk = (/** @type {Record<string, unknown>} */ extra) => ask('artifacts.file', { ...ids, version: 2, path: 'index.html', offset: 0, length: 262_144, ...extra });

describe('artifacts on the development daemon', () => {
  it('answers the fixture record and a manifest whose hashes match the chunks', async () => {
    const { result } = await ask('artifacts.get', ids);
    assert.equal(result.artifact.version, 2);
    assert.deepEqual(result.artifact.versions[1].files.map((/** @type {any} */ f) => f.path), ['index.html', 'notes.html']);
    const manifest = (await ask('artifacts.bundle', { ...ids, manifest_only: true })).result;
    const chunk = (await fileAsk({})).result;
    const bytes = Buffer.from(chunk.data, 'base64');
    assert.equal(chunk.eof, true);
    assert.equal(createHash('sha256').update(bytes).digest('hex'), manifest.files[0].sha256);
    assert.equal((await ask('artifacts.bundle', { ...ids, version: 1, manifest_only: true, opened: true })).error, undefined);
    assert.equal((await ask('artifacts.get', ids)).result.artifact.last_opened_version, 1);
  });

  it('refuses what is wrong with both ids, the manifest flag and the chunk bounds', async () => {
    const cases = [
      ['artifacts.get', { workspace_id: 'w_notes', artifact_id: FIXTURE_ARTIFACT_ID }, 'not_found'],
      ['artifacts.get', { ...ids, artifact_id: `art_${'0'.repeat(32)}` }, 'not_found'],
      ['artifacts.bundle', { ...ids }, 'bad_request'],
      ['artifacts.bundle', { ...ids, manifest_only: true, version: 9 }, 'not_found'],
      ['artifacts.file', { ...ids, version: 2, path: 'index.html', offset: 0, length: 0 }, 'bad_request'],
      ['artifacts.file', { ...ids, version: 2, path: 'index.html', offset: 0, length: 262_145 }, 'bad_request'],
      ['artifacts.file', { ...ids, version: 2, path: 'index.html', offset: 10_000_000, length: 10 }, 'bad_request'],
    ];
    for (const [type, params, code] of cases)
      assert.equal((await ask(/** @type {string} */ (type), /** @type {any} */ (params))).error?.code, code, `${type} ${JSON.stringify(params)}`);
  });

  it('bends the next load once for each scripted fault', async () => {
    const daemon = suite.daemon;
    daemon.scriptArtifact({ fault: 'huge_manifest' });
    assert.equal((await ask('artifacts.bundle', { ...ids, manifest_only: true })).result.files.length, 201);
    assert.equal((await ask('artifacts.bundle', { ...ids, manifest_only: true })).result.files.length, 2);
    daemon.scriptArtifact({ fault: 'wrong_path' });
    await ask('artifacts.bundle', { ...ids, manifest_only: true });
    assert.equal((await fileAsk({})).result.path, 'index.html.other');
    daemon.scriptArtifact({ fault: 'corrupt' });
    const honest = Buffer.from((await fileAsk({})).result.data, 'base64');
    await ask('artifacts.bundle', { ...ids, manifest_only: true });
    assert.notDeepEqual(Buffer.from((await fileAsk({})).result.data, 'base64'), honest);
    assert.equal(daemon.scriptArtifact({ fault: 'nonsense' }).status, 400);
  });

  it('keeps page data with revisions, conflicts, limits and a scripted rate limit, telling every write', async () => {
    const add = await ask('artifacts.data.write', { ...ids, ops: [{ op: 'add', collection: 'votes', doc: { n: 1 } }] });
    const id = add.result.results[0].id;
    const event = await suite.eventWhere((f) => f.event === 'artifacts.changed' && Array.isArray(f.data));
    assert.deepEqual(event.data, ['votes']);
    const rows = (await ask('artifacts.data.read', { ...ids, op: 'list', collection: 'votes' })).result.docs;
    assert.deepEqual(rows.map((/** @type {any} */ r) => [r.id, r.rev, r.by.kind]), [[id, 1, 'page']]);
    const stale = await ask('artifacts.data.write', { ...ids, ops: [{ op: 'set', collection: 'votes', id, doc: {}, if_rev: 7 }] });
    assert.equal(stale.error?.code, 'conflict');
    suite.daemon.scriptArtifact({ rate_limited: true });
    const limited = await ask('artifacts.data.write', { ...ids, ops: [{ op: 'add', collection: 'votes', doc: {} }] });
    assert.deepEqual([limited.error?.code, limited.error?.data?.reason], ['invalid_state', 'rate_limited']);
    const many = Array.from({ length: MAX_DATA_DOCS }, () => ({ op: 'add', collection: 'votes', doc: {} }));
    const full = await ask('artifacts.data.write', { ...ids, ops: many });
    assert.deepEqual([full.error?.code, full.error?.data?.reason, full.error?.data?.limit], ['invalid_state', 'artifact_limit', 'data_docs']);
    // A refused batch lands nothing.
    assert.equal((await ask('artifacts.data.read', { ...ids, op: 'list', collection: 'votes' })).result.docs.length, 1);
  });

  it('rolls back as a new version, publishes from the script, and deletes with the pane left in the tree', async () => {
    const rolled = await ask('artifacts.rollback', { ...ids, version: 1 });
    assert.equal(rolled.result.artifact.version, 3);
    assert.equal((await suite.eventWhere((f) => f.event === 'artifacts.changed' && f.version === 3)).artifact_id, FIXTURE_ARTIFACT_ID);
    const published = suite.daemon.scriptArtifact({ workspace_id: 'w_demo', files: [{ path: 'index.html', text: 'x' }], document: 'index.html' });
    assert.deepEqual(published, { status: 200, body: { version: 4 } });
    assert.equal(suite.daemon.scriptArtifact({ files: [{ path: 'a.html', text: 'x' }], document: 'b.html' }).status, 400);
    suite.daemon.scriptArtifact({ account: { linked: true } });
    assert.deepEqual((await ask('artifacts.account', {})).result, { linked: true });
    assert.equal((await ask('artifacts.delete', ids)).error, undefined);
    assert.equal((await suite.eventWhere((f) => f.event === 'artifacts.changed' && f.deleted === true)).artifact_id, FIXTURE_ARTIFACT_ID);
    assert.equal((await ask('artifacts.get', ids)).error?.code, 'not_found');
    const report = suite.daemon.tree().workspaces[0].tabs.find((/** @type {any} */ t) => t.id === 't_report');
    assert.equal(report.panes[0].artifact.id, FIXTURE_ARTIFACT_ID);
  });

  it('offers page data in its hello, unless a script says otherwise', async () => {
    const fresh = await connect(suite.daemon.base);
    assert.ok((await fresh.ask(HELLO)).result.features.includes('artifact_data'));
    fresh.close?.();
    suite.daemon.setScript({ helloResult: { features: ['devdaemon'] } });
    const off = await connect(suite.daemon.base);
    assert.equal((await off.ask(HELLO)).result.features.includes('artifact_data'), false);
    off.close?.();
    suite.daemon.setScript({});
  });
});
