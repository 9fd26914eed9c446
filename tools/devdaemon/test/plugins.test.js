// @ts-check
// The board plugin: its pane's bundle, the calls its page makes, and its vault's unlock rounds.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { describe, it } from 'node:test';
import { WebSocket } from 'ws';
import { AUDIT_WARNING, MASTER_PASSWORD, bundleFiles } from '../src/plugins.js';
import { daemonSuite } from './helpers.js';

const suite = daemonSuite();
const { ask } = suite;

describe('the board plugin', () => {
  it('answers its pane bundle as files with path, type and base64 data', async () => {
    const { result } = await ask('plugins.pane.bundle', { pane_id: 'p_board' });
    const paths = result.files.map((/** @type {any} */ f) => f.path);
    assert.deepEqual(paths, ['index.html', 'pane.css', 'pane.js']);
    const index = result.files.find((/** @type {any} */ f) => f.path === 'index.html');
    assert.equal(index.type, 'text/html');
    const html = readFileSync(new URL('../src/fixtures/plugin-pane/index.html', import.meta.url), 'utf8');
    assert.equal(Buffer.from(index.data, 'base64').toString('utf8'), html);
    // A daemon told another outside address aims the page at it.
    const script = bundleFiles('http://127.0.0.2:1234').find((f) => f.path === 'pane.js');
    assert.match(Buffer.from(script?.data ?? '', 'base64').toString('utf8'), /const AWAY = "http:\/\/127\.0\.0\.2:1234";/);
  });

  it('refuses panes that are not its own', async () => {
    const cases = [
      [{}, 'bad_request'],
      [{ pane_id: 'p_nope' }, 'not_found'],
      [{ pane_id: 'p_shell' }, 'bad_request'],
    ];
    for (const [params, code] of cases) {
      assert.equal((await ask('plugins.pane.bundle', params)).error?.code, code, JSON.stringify(params));
      assert.equal((await ask('plugins.pane.call', { ...params, method: 'board.echo' })).error?.code, code);
    }
  });

  it('echoes the calls of its page, with an audit warning when asked for one', async () => {
    const echo = await ask('plugins.pane.call', { pane_id: 'p_board', method: 'board.echo', params: { note: 'n' } });
    assert.deepEqual(echo.result, { result: { method: 'board.echo', params: { note: 'n' } } });
    const audited = await ask('plugins.pane.call', { pane_id: 'p_board', method: 'board.audit', params: null });
    assert.deepEqual(audited.result, { result: { method: 'board.audit', params: null }, audit_warning: AUDIT_WARNING });
    const missing = await ask('plugins.pane.call', { pane_id: 'p_board', method: 'board.missing', params: {} });
    assert.equal(missing.error.code, 'not_found');
    assert.equal((await ask('plugins.pane.call', { pane_id: 'p_board' })).error.code, 'bad_request');
  });

  it('asks for the master password until the right one comes, then stays open', async () => {
    const unlock = (/** @type {unknown} */ inputs) => ask('plugins.action', { plugin: 'board', action: 'unlock', inputs });
    const field = { key: 'master', title: 'Board master password', secret: true };
    assert.deepEqual((await unlock({})).result, { result: { kind: 'needs_input', field } });
    const wrong = await unlock({ master: 'guess' });
    assert.deepEqual(wrong.error, { code: 'forbidden', message: 'That is not the board master password.' });
    assert.deepEqual((await unlock({})).result, { result: { kind: 'needs_input', field } });
    assert.equal((await unlock('master')).error.code, 'bad_request');
    assert.equal((await ask('plugins.action', { plugin: 'other', action: 'unlock', inputs: {} })).error.code, 'not_found');
    assert.deepEqual((await unlock({ master: MASTER_PASSWORD })).result, { result: { kind: 'text', message: 'The board is open.' } });
    assert.deepEqual((await unlock({})).result, { result: { kind: 'text', message: 'The board is open.' } });
  });

  it('gives a plugin pane no stream', async () => {
    const socket = new WebSocket(`${suite.daemon.base}/ws/panes/p_board`);
    const status = await new Promise((resolve) => socket.once('unexpected-response', (_req, res) => resolve(res.statusCode)));
    assert.equal(status, 404);
  });
});
