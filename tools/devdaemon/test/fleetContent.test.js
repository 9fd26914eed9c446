// @ts-check
// The content store of shared skills and plugins: a folder read in chunks and put to another
// member's store is kept only when every file's hash and the content digest match; a wrong offset,
// a busy store and a member that lacks a shared skill answer as a daemon would.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { beforeEach, describe, it } from 'node:test';
import { CONTENT_CHUNK_BYTES, contentDigest } from '../src/fleetContent.js';
import { connect, daemonSuite, HELLO } from './helpers.js';

const suite = daemonSuite();
const { ask } = suite;
const FLEET = `f_${'c'.repeat(32)}`;
const sha = (/** @type {Buffer} */ b) => createHash('sha256').update(b).digest('hex');

describe('the fleet content store', () => {
  beforeEach(() => suite.daemon.setScript({}));

  it('reads a held folder in chunks of at most 524,288 bytes and keeps a put folder on commit', async () => {
    const big = Buffer.alloc(CONTENT_CHUNK_BYTES + 100, 3);
    const digest = suite.daemon.holdContent([
      { path: 'SKILL.md', data: big.toString('base64') },
      { path: 'bin/run', data: Buffer.from('#!/bin/sh\n').toString('base64'), exec: true },
    ]);
    assert.deepEqual((await ask('fleet.content.list', {})).result.items, [{ digest }]);
    const files = (await ask('fleet.content.manifest', { digest })).result.files;
    assert.equal(contentDigest(files), digest);
    const first = (await ask('fleet.content.read', { digest, path: 'SKILL.md', offset: 0 })).result;
    assert.equal(Buffer.from(first.data, 'base64').length, CONTENT_CHUNK_BYTES);
    assert.equal(first.done, false);
    const second = (await ask('fleet.content.read', { digest, path: 'SKILL.md', offset: CONTENT_CHUNK_BYTES })).result;
    assert.deepEqual([Buffer.from(second.data, 'base64').length, second.done], [100, true]);

    // The same folder under a digest this store does not hold yet: a put of its files.
    const other = Buffer.from('other skill');
    const manifest = [{ path: 'SKILL.md', size: other.length, sha256: sha(other), exec: false }];
    const newDigest = contentDigest(manifest);
    const begun = (await ask('fleet.content.put', { op: 'begin', digest: newDigest, files: manifest })).result;
    assert.equal(begun.held, false);
    const wrong = await ask('fleet.content.put', { op: 'chunk', upload: begun.upload, path: 'SKILL.md', offset: 4, data: other.toString('base64') });
    assert.deepEqual([wrong.error?.code, wrong.error?.data?.reason], ['invalid_state', 'wrong_offset']);
    assert.equal((await ask('fleet.content.put', { op: 'chunk', upload: begun.upload, path: 'SKILL.md', offset: 0, data: other.toString('base64') })).type, 'ok');
    assert.deepEqual((await ask('fleet.content.put', { op: 'commit', upload: begun.upload })).result, { held: true });
    assert.ok(suite.daemon.content().some((c) => c.digest === newDigest));
    assert.deepEqual((await ask('fleet.content.put', { op: 'begin', digest: newDigest, files: manifest })).result, { held: true });
  });

  it('refuses a commit whose bytes do not match, and paths outside the folder', async () => {
    const data = Buffer.from('abc');
    const manifest = [{ path: 'a', size: 3, sha256: sha(Buffer.from('xyz')), exec: false }];
    const begun = (await ask('fleet.content.put', { op: 'begin', digest: contentDigest(manifest), files: manifest })).result;
    await ask('fleet.content.put', { op: 'chunk', upload: begun.upload, path: 'a', offset: 0, data: data.toString('base64') });
    const refused = await ask('fleet.content.put', { op: 'commit', upload: begun.upload });
    assert.deepEqual([refused.error?.code, refused.error?.data?.reason], ['invalid_state', 'digest_mismatch']);
    for (const path of ['../x', '/etc/passwd', 'a/./b', 'a\\b', ''])
      assert.equal(
        (await ask('fleet.content.put', { op: 'begin', digest: 'e'.repeat(64), files: [{ path, size: 0, sha256: 'e'.repeat(64), exec: false }] })).error?.code,
        'bad_request',
        path,
      );
    // A manifest that does not make the digest it names is refused at commit too.
    const good = [{ path: 'a', size: 3, sha256: sha(data), exec: false }];
    const misnamed = (await ask('fleet.content.put', { op: 'begin', digest: 'f'.repeat(64), files: good })).result;
    await ask('fleet.content.put', { op: 'chunk', upload: misnamed.upload, path: 'a', offset: 0, data: data.toString('base64') });
    assert.equal((await ask('fleet.content.put', { op: 'commit', upload: misnamed.upload })).error?.data?.reason, 'digest_mismatch');
  });

  it('answers as scripted: a wrong offset, a busy store; and needs the machine scope', async () => {
    const digest = suite.daemon.holdContent([{ path: 'f', data: Buffer.from('hi').toString('base64') }]);
    suite.daemon.setScript({ contentWrongOffset: true, contentBusy: true });
    assert.equal((await ask('fleet.content.read', { digest, path: 'f', offset: 0 })).result.offset, 1);
    const manifest = [{ path: 'g', size: 0, sha256: sha(Buffer.alloc(0)), exec: false }];
    assert.equal((await ask('fleet.content.put', { op: 'begin', digest: contentDigest(manifest), files: manifest })).error?.code, 'busy');
    suite.daemon.setScript({ helloResult: { scopes: ['view'] } });
    const viewer = await connect(suite.daemon.base);
    await viewer.ask(HELLO);
    assert.equal((await viewer.ask({ id: 2, type: 'fleet.content.list' })).error?.code, 'forbidden');
    viewer.socket.close();
  });

  it('reports a shared skill it lacks as content_pending, and as needs_approval once it holds it', async () => {
    const data = Buffer.from('shared');
    const manifest = [{ path: 'SKILL.md', size: data.length, sha256: sha(data), exec: false }];
    const digest = contentDigest(manifest);
    const at = Date.now() - 1000;
    suite.daemon.setFleet({ id: FLEET, fields: { 'cap.skill.review': { value: { digest, size: data.length, files: 1, exec: 0 }, updated_at: at, machine_id: `m_${'a'.repeat(32)}` } } });
    const report = () => suite.daemon.tree().fleet_capabilities?.find((/** @type {any} */ e) => e.key === 'cap.skill.review');
    assert.deepEqual(report(), { key: 'cap.skill.review', name: 'review', kind: 'skill', state: 'content_pending', digest, held: false });
    suite.daemon.holdContent([{ path: 'SKILL.md', data: data.toString('base64') }]);
    assert.deepEqual([report().state, report().held], ['needs_approval', true]);
    suite.daemon.setFleet(null);
  });
});
