// @ts-check
// The development daemon's artifact account: the two link flows, the confirmation bound to the
// approved name, unlinking, orphaned uploads, the one-time sign-in link and the machine scope.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { daemonSuite, greeted } from './helpers.js';

const suite = daemonSuite();
const { ask } = suite;
const CODE = /^[BCDFGHJKLMNPQRSTVWXZ]{4}-[BCDFGHJKLMNPQRSTVWXZ]{4}$/;

describe('the artifact account on the development daemon', () => {
  it('links with a device code, waits for the confirmation of the approved name, then unlinks', async () => {
    assert.deepEqual((await ask('artifacts.account', {})).result, { linked: false });
    const started = (await ask('artifacts.account.link', { mode: 'device_code' })).result;
    assert.equal(started.flow.kind, 'device_code');
    assert.equal(started.flow.url, 'https://artifacts.tarvo.dev/link');
    assert.match(started.flow.code, CODE);
    await suite.eventWhere((f) => f.event === 'artifacts.account.changed');
    assert.equal((await ask('artifacts.account.link', { mode: 'device_code' })).result.flow.kind, 'device_code');
    assert.equal(suite.daemon.scriptArtifact({ account: { approve: 'Ada' } }).status, 200);
    const pending = (await ask('artifacts.account', {})).result;
    assert.deepEqual(pending, { linked: false, pending_confirmation: { account_name: 'Ada' } });
    assert.equal((await ask('artifacts.account.confirm', { accept: true, account_name: 'Eve' })).error?.code, 'invalid_state');
    assert.deepEqual((await ask('artifacts.account.confirm', { accept: true, account_name: 'Ada' })).result, { linked: true, account_name: 'Ada' });
    assert.equal((await ask('artifacts.account.link', { mode: 'loopback' })).error?.code, 'invalid_state');
    assert.match((await ask('artifacts.account.web_login', {})).result.url, /^https:\/\/artifacts\.tarvo\.dev\/session\/once#[0-9a-f]{32}$/);
    assert.deepEqual((await ask('artifacts.account.unlink', { delete_uploads: true })).result, { linked: false });
    assert.equal((await ask('artifacts.account.unlink', {})).error?.code, 'invalid_state');
    assert.equal((await ask('artifacts.account.web_login', {})).error?.code, 'invalid_state');
  });

  it('a declined confirmation stays unlinked; a loopback flow carries a port while scripted to', async () => {
    await ask('artifacts.account.link', { mode: 'loopback' });
    suite.daemon.scriptArtifact({ account: { approve: 'Mallory' } });
    assert.deepEqual((await ask('artifacts.account.confirm', { accept: false })).result, { linked: false });
    suite.daemon.scriptArtifact({ account: { refuse_flow: true } });
    const flow = (await ask('artifacts.account.link', { mode: 'loopback' })).result.flow;
    assert.match(flow.url, /^https:\/\/artifacts\.tarvo\.dev:8443\/link\/approve\?state=[0-9a-f]{24}$/);
    suite.daemon.scriptArtifact({ account: { refuse_flow: false, linked: false } });
  });

  it('refuses a bad mode, a confirm without an answer, and bad scripts', async () => {
    assert.equal((await ask('artifacts.account.link', { mode: 'qr' })).error?.code, 'bad_request');
    assert.equal((await ask('artifacts.account.confirm', { accept: 'yes' })).error?.code, 'bad_request');
    assert.equal((await ask('artifacts.account.confirm', { accept: true, account_name: 'x' })).error?.code, 'invalid_state');
    assert.equal(suite.daemon.scriptArtifact({ account: { approve: 'x' } }).status, 409);
    assert.equal(suite.daemon.scriptArtifact({ account: { orphaned_uploads: -1 } }).status, 400);
    assert.equal(suite.daemon.scriptArtifact({ account: { web_login: 'sometimes' } }).status, 400);
  });

  it('counts orphaned uploads until dismissed, and answers the scripted sign-in failures', async () => {
    suite.daemon.scriptArtifact({ account: { linked: true, account_name: 'Ada', orphaned_uploads: 3 } });
    assert.equal((await ask('artifacts.account', {})).result.orphaned_uploads, 3);
    assert.deepEqual((await ask('artifacts.account.dismiss_orphaned', {})).result, { linked: true, account_name: 'Ada' });
    for (const [mode, code] of [['rate_limited', 'rate_limited'], ['down', 'unavailable'], ['unknown', 'bad_request']]) {
      suite.daemon.scriptArtifact({ account: { web_login: mode } });
      assert.equal((await ask('artifacts.account.web_login', {})).error?.code, code, mode);
    }
    suite.daemon.scriptArtifact({ account: { web_login: 'foreign_host' } });
    assert.match((await ask('artifacts.account.web_login', {})).result.url, /^https:\/\/sign-in\.example\//);
    suite.daemon.scriptArtifact({ account: { web_login: 'ok', linked: false } });
  });

  it('a device without the machine scope reads only the link, the name and the error, and moves nothing', async () => {
    suite.daemon.scriptArtifact({ account: { orphaned_uploads: 2, error: 'upload quota reached' } });
    suite.daemon.setScript({ helloResult: { scopes: ['view', 'agent'] } });
    const c = await greeted(suite.daemon.base);
    assert.deepEqual((await c.ask({ id: 2, type: 'artifacts.account' })).result, { linked: false, error: 'upload quota reached' });
    for (const [id, type] of [[3, 'artifacts.account.link'], [4, 'artifacts.account.dismiss_orphaned'], [5, 'artifacts.account.unlink']])
      assert.equal((await c.ask({ id, type, mode: 'device_code' })).error?.code, 'forbidden', String(type));
    c.socket.close();
    suite.daemon.setScript({});
  });
});
